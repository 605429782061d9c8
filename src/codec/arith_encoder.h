// Arithmetic encoder (Witten, Neal and Cleary, with bits to follow) over a
// 17-bit code space whose upper end is exclusive. Bits are packed most
// significant first into the state's I/O buffer, which goes to the file
// whenever a completed byte finds it full, and once more at the flush.
#pragma once

#include "codec_state.h"

namespace velm::codec {

// All return 1, or -5 when a write of the buffer fails.
// Puts one bit of the stream, as is, after those coded so far.
int32_t putBit(CodecState* state, int32_t bit);
int32_t encodeSymbol(CodecState* state, FrequencyModel* model, int32_t symbol);
// Codes a ModeSymbol in the context of the two modes before it.
int32_t encodeMode(CodecState* state, int32_t symbol);
// Ends the code after the last symbol and writes what is left in the buffer.
int32_t flushEncoder(CodecState* state);

}  // namespace velm::codec
