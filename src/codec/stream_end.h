// Where a decoded stream ends, by the encoder's flush. After its last symbol
// the encoder has output c code bits; its flush adds 22 zero bits, of which
// the completed bytes reach the file, so the stream is (c + 22) / 8 bytes
// long. The decoder takes 17 bits to start and one per renormalisation
// step, c + 15 in all once every symbol is decoded, and so never needs a
// byte the encoder did not write.
#pragma once

#include "codec_state.h"

#include <cstdint>

namespace velm::codec {

constexpr uint32_t DECODER_LOOKAHEAD_BITS = 15;  // taken beyond the code bits
constexpr uint32_t FLUSH_ZERO_BITS = 22;         // put behind them by the flush

struct StreamEnd {
    uint64_t bitsConsumed;  // taken by the decoder from the stream's start
    uint64_t codeBits;      // c: the bits the encoder output before its zeros
    uint64_t streamBytes;   // the stream's length that its flush makes
};

// For a decoder whose reads have delivered `bytesFetched` bytes of the
// stream so far, after its last symbol.
inline StreamEnd decoderStreamEnd(const CodecState* state, uint64_t bytesFetched) {
    // Bytes still in the buffer were fetched but not taken; bitMask marks
    // the last bit taken of the current byte, the bits below it are not.
    const uint64_t bytesTaken = bytesFetched - (state->ioFill - state->ioPos);
    uint32_t untaken = 0;
    for (uint32_t m = state->bitMask; m > 1; m >>= 1) ++untaken;
    StreamEnd end;
    end.bitsConsumed = bytesTaken * 8 - untaken;
    end.codeBits = end.bitsConsumed - DECODER_LOOKAHEAD_BITS;
    end.streamBytes = (end.codeBits + FLUSH_ZERO_BITS) / 8;
    return end;
}

// Whether the bits the decoder took beyond the code, and the rest of the
// byte it stands in, are the zeros the flush leaves. They are the last 15
// bits taken, which are the low bits of `value` (the coder only ever takes
// multiples of 0x8000 off it), and the bits below bitMask. Past that byte
// the flush wrote nothing, so these are all the stream's bits after the
// code.
inline bool decoderTailIsClear(const CodecState* state) {
    const uint32_t lookahead = state->value & ((1u << DECODER_LOOKAHEAD_BITS) - 1);
    const uint32_t rest = state->bitMask != 0 ? state->bitByte & (state->bitMask - 1u) : 0;
    return lookahead == 0 && rest == 0;
}

}  // namespace velm::codec
