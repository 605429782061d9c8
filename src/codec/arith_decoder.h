// Arithmetic decoder, the inverse of the encoder: 17 bits of the stream in
// `value`, the symbol found by bisection of the cumulative counts, and the
// same interval and model updates as the encoder. The input has no end
// marker; running out of it is a failure.
#pragma once

#include "codec_state.h"

namespace velm::codec {

// Loads the first 17 bits. 1 or -7.
int32_t startDecoder(CodecState* state);
// 1 with the symbol in *symbol, or -7.
int32_t decodeSymbol(CodecState* state, FrequencyModel* model, int32_t* symbol);
// Decodes a ModeSymbol in the context of the two modes before it. 1 or -7.
int32_t decodeMode(CodecState* state, int32_t* symbol);

}  // namespace velm::codec
