// Exact division by a model total (1..32767) without a divide instruction.
// Where the compiler has 128-bit products: 2a times the total's rounded-up
// 2^63 / d from a constant table, whose high 64 bits are the quotient: exact
// for every a < 2^32 since 2a x (m x d - 2^63) < 2^33 x d < 2^64. Elsewhere: a
// multiply by the 32-bit floor((2^32 - 1) / d), which puts the estimate at
// q or q - 1, and one correction step. The coder's products of a range and
// a count stay below 2^32.
#pragma once

#include "frequency_model.h"

#include <array>
#include <cstdint>

namespace velm::codec {

inline constexpr std::array<uint32_t, MAX_TOTAL + 1> narrowReciprocals = [] {
    std::array<uint32_t, MAX_TOTAL + 1> table{};
    for (uint32_t d = 1; d <= MAX_TOTAL; ++d) table[d] = 0xFFFFFFFFu / d;
    return table;
}();

// floor(a / d) for a < 2^32 and 1 <= d <= MAX_TOTAL.
inline uint32_t divideByTotalNarrow(uint32_t a, uint32_t d) {
    uint32_t q = static_cast<uint32_t>((static_cast<uint64_t>(a) * narrowReciprocals[d]) >> 32);
    if (a - q * d >= d) ++q;
    return q;
}

#if defined(__SIZEOF_INT128__)

inline constexpr std::array<uint64_t, MAX_TOTAL + 1> wideReciprocals = [] {
    std::array<uint64_t, MAX_TOTAL + 1> table{};
    for (uint64_t d = 1; d <= MAX_TOTAL; ++d) table[d] = ((uint64_t(1) << 63) + d - 1) / d;
    return table;
}();

// The quotient is the high word of the product, so no shift follows the
// multiply; doubling a instead of scaling the reciprocal by 2^64 keeps the
// reciprocal of 1 within 64 bits.
inline uint32_t divideByTotalWide(uint32_t a, uint32_t d) {
    return static_cast<uint32_t>((static_cast<unsigned __int128>(uint64_t(a) << 1) * wideReciprocals[d]) >> 64);
}

inline uint32_t divideByTotal(uint32_t a, uint32_t d) { return divideByTotalWide(a, d); }

#else

inline uint32_t divideByTotal(uint32_t a, uint32_t d) { return divideByTotalNarrow(a, d); }

#endif

}  // namespace velm::codec
