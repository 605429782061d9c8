// Row encoder: codes one packed 1-bit row against the previous one in pass,
// vertical and horizontal modes, horizontal runs split into make-up and
// terminating lengths, every symbol handed to the arithmetic encoder.
//
// Packed row: (width + 7) / 8 bytes, pixel p is bit 7 - p % 8 of byte
// p / 8; bits at positions width and beyond are never looked at.
#pragma once

#include "codec_state.h"

#include <array>
#include <cstdint>

namespace velm::codec {

constexpr std::array<uint8_t, 256> makeHighRunTable(bool ones) {
    std::array<uint8_t, 256> table{};
    for (int x = 0; x < 256; ++x) {
        uint8_t n = 0;
        for (int bit = 7; bit >= 0 && (((x >> bit) & 1) != 0) == ones; --bit) ++n;
        table[x] = n;
    }
    return table;
}

// Consecutive 1 bits (highOnesTable) or 0 bits (highZerosTable) of a byte,
// counted from bit 7 down.
inline constexpr std::array<uint8_t, 256> highOnesTable = makeHighRunTable(true);
inline constexpr std::array<uint8_t, 256> highZerosTable = makeHighRunTable(false);

// The first position p in [start, end) whose pixel is not `colour`; end if
// there is none; start when start >= end. Reads only the bytes of
// [start, end).
int32_t nextChange(const uint8_t* row, int32_t start, int32_t end, int32_t colour);

// Codes a run length n >= 0 with one run model: make-ups of 2560 while
// n >= 2624, then one shorter make-up if n >= 64, then the terminating
// length.
int32_t encodeRun(CodecState* state, FrequencyModel* model, int32_t n);

// Codes the row against state->refRow and then copies it there. 1, or the
// failure of a write (-5), after which the reference row is unchanged.
int32_t encodeRow(CodecState* state, const uint8_t* row);

}  // namespace velm::codec
