// The arithmetic coder's 17-bit code space and the mode alphabet's names.
#pragma once

#include <cstdint>

namespace velm::codec {

constexpr uint32_t CODE_TOP = 0x20000;  // exclusive upper end of the code space
constexpr uint32_t CODE_HALF = 0x10000;
constexpr uint32_t CODE_FIRST_QUARTER = 0x8000;
constexpr uint32_t CODE_THIRD_QUARTER = 0x18000;

// ModeSymbol: 0 horizontal, 1..7 vertical with a1 - b1 = 4 - symbol, 8 pass.
constexpr int32_t MODE_HORIZONTAL = 0;
constexpr int32_t MODE_VERTICAL_0 = 4;
constexpr int32_t MODE_PASS = 8;

// RunSymbol: 0..63 terminate a run with that length, 64..103 add
// (symbol - 63) x 64 and the run goes on.
constexpr int32_t RUN_MAKEUP_FIRST = 64;
constexpr int32_t RUN_MAKEUP_LONGEST = 103;  // 2560, the only one repeated

}  // namespace velm::codec
