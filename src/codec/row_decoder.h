// Row decoder: reads the mode and run symbols of one row, rebuilds the row
// as a change list against the previous row's list, and writes it for the
// host as a RunRow.
//
// RunRow (little-endian): int32 count, then count uint16 runs alternating
// colour 0, colour 1, ..., starting with colour 0 and ending with the
// colour-0 run that reaches the row end; together they cover the width.
// Runs over 65535 are written as 65535, 0 pairs and the remainder. It never
// needs more than 2 x width + 8 bytes.
#pragma once

#include "codec_state.h"

#include <cstdint>

namespace velm::codec {

// Bytes a RunRow of this width can take.
constexpr uint32_t runRowCapacity(uint32_t width) { return 2 * width + 8; }

// Decodes the next row into runRow (runRowCapacity(width) bytes) and makes
// its list the reference for the next row. 1, or -7 when the data ends or
// cannot be read; then runRow and the reference list are left as they were.
//
// A stream the encoder never makes still decodes to a well-formed row:
// positions are held within a0..width, runs are clipped to the row end and
// empty spans dropped; state->rowDamage says which of that happened. A row
// that takes more symbols than any row of its width can, or a step that
// moves nothing, fails with -7 at once (DAMAGE_NO_PROGRESS in rowDamage), so
// that the work of a row is bounded by its width. On any failure rowDamage
// holds what the row showed before it.
int32_t decodeRow(CodecState* state, uint8_t* runRow);

// Writes the RunRow of a finished change list.
void buildRunRow(const int32_t* list, int32_t width, uint8_t* runRow);

}  // namespace velm::codec
