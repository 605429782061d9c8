// The interval arithmetic of one coder step, shared by the encoder and the
// decoder: the bounds of a symbol's share of the interval, and the
// renormalisation that follows, counted in one go.
#pragma once

#include "codec_checks.h"
#include "coder_constants.h"
#include "exact_division.h"
#include "frequency_model.h"

#include <cstdint>

namespace velm::codec {

// Both helpers are always inlined: left to its heuristics, GCC inlines less
// of the row encoder's loop with them and encoding takes about a tenth
// longer (interleaved runs).

// floor(count x range / total), the offset from low of a bound of a
// symbol's share, for a count below the total (the bound of the total
// itself is the range). The range always exceeds the total (it is above a
// quarter after renormalisation, 0x8000 > MAX_TOTAL), so every share is at
// least 1 wide.
[[gnu::always_inline]] inline uint32_t shareBound(uint32_t count, uint32_t range, uint32_t total) {
    VELM_CODEC_ASSERT(total >= 1 && total <= MAX_TOTAL && count < total);
    VELM_CODEC_ASSERT(range > total && range <= CODE_TOP);
    return shareBelowTotal(count, range, total);
}

struct Renormalised {
    uint32_t low;         // the interval after it: low ...
    uint32_t top;         // ... to top = high - 1, both included
    uint32_t sent;        // the output steps' bits, first on top
    int32_t outputSteps;  // 0..17
    int32_t middleSteps;  // 0..16; the steps in all are at most 17
};

// The renormalisation of the interval [low, top] (top = high - 1) that a
// symbol's share leaves, in one go, exactly the steps that the one-at-a-time
// loop takes: while high <= half or low >= half (an output step, which
// sends the top bit that low and top share), or else while low >= a quarter
// and high <= three quarters (a middle step, which owes a bit), double the
// interval, after taking off the half or the quarter.
//
// Output steps: as long as the top bits (of 17) of low and top agree, the
// interval lies in one half; so there are as many as they share leading
// bits, and those bits are what they send. After them low is below half and
// top at or above it (or low is 0 and top is at the top, after 17).
// Middle steps: low in the second quarter and top in the third means bit 15
// of low is 1 and bit 15 of top 0 (their bit 16 being 0 and 1); each step
// shifts the next bits up, so there are as many as low's and top's bits
// below bit 16 are 1 and 0 from bit 15 down. A middle step leaves low below
// half and top at or above it again, so no output step can follow one.
//
// Each step doubles the interval's width, which is at least 1 before
// (shareBound) and at most CODE_TOP after: at most 17 steps, each one bit
// of the stream, and top stays below 2^17 and low below half.
[[gnu::always_inline]] inline Renormalised renormalise(uint32_t low, uint32_t top) {
    VELM_CODEC_ASSERT(low <= top && top < CODE_TOP);
    Renormalised n;
    // The bit below the 17, put in by the | 0x4000, stops the count at 17.
    n.outputSteps = __builtin_clz((((low ^ top) & (CODE_TOP - 1)) << 15) | 0x4000);
    n.sent = low >> (17 - n.outputSteps);
    // The middle steps count the bits after the output steps' in which low
    // has 1 and top 0 (below the bit where they first differ, which is 0 in
    // low and 1 in top, and which the output steps leave at bit 16). The
    // ones the output steps shift into top lie below those bits, so the
    // count can be taken on the pair as it was; both steps are then one
    // shift of each register.
    const uint32_t middle = ((low & ~top) << n.outputSteps) & 0xFFFF;
    n.middleSteps = __builtin_clz(~(middle << 16));
    const int32_t steps = n.outputSteps + n.middleSteps;
    n.low = (low << steps) & 0xFFFF;
    n.top = CODE_HALF | (((top << steps) | ((1u << steps) - 1)) & 0xFFFF);
    // Where the loop stops: no output step (low < half <= top) and no
    // middle one (low below a quarter or high above three quarters).
    VELM_CODEC_ASSERT(n.outputSteps + n.middleSteps <= 17);
    VELM_CODEC_ASSERT(n.low < CODE_HALF && n.top >= CODE_HALF && n.top < CODE_TOP);
    VELM_CODEC_ASSERT(n.low < CODE_FIRST_QUARTER || n.top >= CODE_THIRD_QUARTER);
    return n;
}

}  // namespace velm::codec
