// Division by a model total (1..MAX_TOTAL), the quotient of a share's
// bound, for a < 2^32. Where the compiler has 128-bit products: 2a times
// the total's rounded-up 2^63 / d from a constant table, whose high 64 bits
// are the quotient, exact for every a < 2^32 since 2a x (m x d - 2^63) <
// 2^33 x d < 2^64; no shift follows the multiply, and doubling a instead of
// scaling the reciprocal by 2^64 keeps the reciprocal of 1 within 64 bits.
// Elsewhere (the 32-bit builds), the divide instruction.
//
// In interleaved runs of the sample pages the table makes encoding about
// 2.5 % faster than the instruction (0.98-0.99 against 1.01 of G4's time,
// ten rounds each) and decoding no faster; a table of 32-bit reciprocals
// with a correction step, which 32-bit builds could use, is slower than
// either (encode 1.04, decode 1.94).
#pragma once

#include "frequency_model.h"

#include <array>
#include <cstdint>

namespace velm::codec {

#if defined(__SIZEOF_INT128__)

inline constexpr std::array<uint64_t, MAX_TOTAL + 1> totalReciprocals = [] {
    std::array<uint64_t, MAX_TOTAL + 1> table{};
    for (uint64_t d = 1; d <= MAX_TOTAL; ++d) table[d] = ((uint64_t(1) << 63) + d - 1) / d;
    return table;
}();

inline uint32_t divideByTotal(uint32_t a, uint32_t d) {
    return static_cast<uint32_t>((static_cast<unsigned __int128>(uint64_t(a) << 1) * totalReciprocals[d]) >> 64);
}

#else

inline uint32_t divideByTotal(uint32_t a, uint32_t d) { return a / d; }

#endif

}  // namespace velm::codec
