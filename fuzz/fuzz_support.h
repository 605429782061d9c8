// What the fuzz targets share: inputs as files for the module, and checks
// that abort on the first violation so that the fuzzer records it.
#pragma once

#include "velm/filter.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace velm::fuzz {

// A file of this process holding the bytes (in memory-backed storage where
// the machine has it). Overwritten by the next call with the same slot.
std::string writeInput(const uint8_t* data, size_t size, const char* slot);
std::u16string utf16(const std::string& path);

// Aborts unless the RunRow is sound for the width: odd count, runs that
// alternate from colour 0 and sum to the width, within 2 x width + 8 bytes.
void checkRunRow(const uint8_t* runRow, uint32_t width);
// Aborts unless the kernel holds no block and no handle.
void checkKernelClean();

// Pulls little-endian values off the front of an input.
struct Input {
    const uint8_t* data;
    size_t size;
    uint32_t take(int bytes);
};

}  // namespace velm::fuzz
