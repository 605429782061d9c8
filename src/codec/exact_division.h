// Exact division by a model total (1..32767) without a divide instruction:
// a multiply by the total's 32-bit reciprocal from a constant table, then
// one correction step. For a < 2^32 the table's floor((2^32 - 1) / d) puts
// the estimate at q or q - 1, never above, so one test makes it exact. The
// coder's products of a range and a count stay below 2^32.
#pragma once

#include "frequency_model.h"

#include <array>
#include <cstdint>

namespace velm::codec {

inline constexpr std::array<uint32_t, MAX_TOTAL + 1> totalReciprocals = [] {
    std::array<uint32_t, MAX_TOTAL + 1> table{};
    for (uint32_t d = 1; d <= MAX_TOTAL; ++d) table[d] = 0xFFFFFFFFu / d;
    return table;
}();

// floor(a / d) for a < 2^32 and 1 <= d <= MAX_TOTAL.
inline uint32_t divideByTotal(uint32_t a, uint32_t d) {
    uint32_t q = static_cast<uint32_t>((static_cast<uint64_t>(a) * totalReciprocals[d]) >> 32);
    if (a - q * d >= d) ++q;
    return q;
}

}  // namespace velm::codec
