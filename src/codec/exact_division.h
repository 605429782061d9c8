// A bound of a symbol's share, floor(count x range / total), for totals of
// 1..MAX_TOTAL, ranges of at most CODE_TOP and counts below the total.
//
// Where a 64-bit product is one instruction: the count times the total's
// rounded-up 2^47 / total, a "scale" that depends only on the model and so
// is ready before the range is, then one multiply by the range and a shift.
// With m = ceil(2^47 / T) = (2^47 + e) / T, 0 <= e < T, the product over
// 2^47 is c R / T + c R e / (T 2^47); the second term is below 1 / T since
// c, e < 2^15 and R <= 2^17, and the first is at most 1 / T below the next
// integer, so the floor is exact. c m < 2^47 and R <= 2^17 keep the product
// below 2^64. A count equal to the total (the top of index 1's share) is the
// range itself, which callers take directly.
//
// Elsewhere (the 32-bit x86 build), the divide instruction, exact as it is.
#pragma once

#include "frequency_model.h"

#include <array>
#include <cstdint>

namespace velm::codec {

#if UINTPTR_MAX > 0xFFFFFFFFu || defined(__wasm__)

constexpr int32_t SHARE_SCALE_SHIFT = 47;

inline constexpr std::array<uint64_t, MAX_TOTAL + 1> totalScales = [] {
    std::array<uint64_t, MAX_TOTAL + 1> table{};
    for (uint64_t d = 1; d <= MAX_TOTAL; ++d) table[d] = ((uint64_t(1) << SHARE_SCALE_SHIFT) + d - 1) / d;
    return table;
}();

// count < total. The count's scale needs only the model, so the processor
// has it by the time the range arrives; the range then meets one multiply.
inline uint32_t shareBelowTotal(uint32_t count, uint32_t range, uint32_t total) {
    const uint64_t scale = uint64_t(count) * totalScales[total];
    return static_cast<uint32_t>((uint64_t(range) * scale) >> SHARE_SCALE_SHIFT);
}

#else

inline uint32_t shareBelowTotal(uint32_t count, uint32_t range, uint32_t total) { return count * range / total; }

#endif

}  // namespace velm::codec
