// The host's inner steps that the tests and the benchmarks drive on their
// own. Not part of the library's interface: a test program gets them from
// the test-only library velm_host_testing, compiled from the same sources.
#pragma once

#include <cstdint>
#include <string>

namespace velm {

// A path as the null-terminated UTF-16 name the kernel takes: UTF-8 as its
// UTF-16, each byte that is not part of valid UTF-8 as U+DC80..U+DCFF.
std::u16string toUtf16(const std::string& utf8);

// Runs a row through a RunRow record (as the module delivers it) into a
// packed row of the width. False when the record does not fit the width.
bool runRowToPacked(const uint8_t* runRow, uint32_t width, uint8_t* packed);

}  // namespace velm
