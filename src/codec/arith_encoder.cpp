#include "arith_encoder.h"

#include "codec_results.h"
#include "coder_constants.h"
#include "exact_division.h"
#include "velm/kernel.h"

namespace velm::codec {

namespace {

int32_t writeBuffer(CodecState* state) {
    const int32_t written = kernelWrite(state->file, state->ioBuffer, state->ioPos);
    if (written < 0 || static_cast<uint32_t>(written) != state->ioPos) return CODEC_WRITE_FAILED;
    state->ioPos = 0;
    return CODEC_OK;
}

}  // namespace

namespace {

// The byte in bitByte is complete: into the buffer, which is first written
// out when it is full. A full buffer waits until another byte needs the room,
// so every write during coding is exactly ioCapacity bytes.
[[gnu::noinline]] int32_t storeByte(CodecState* state) {
    if (state->ioPos >= state->ioCapacity && state->ioPos != 0) {
        const int32_t r = writeBuffer(state);
        if (r != CODEC_OK) return r;
    }
    state->ioBuffer[state->ioPos++] = state->bitByte;
    state->bitByte = 0;
    state->bitMask = 0x80;
    return CODEC_OK;
}

inline int32_t putBitInline(CodecState* state, int32_t bit) {
    const uint8_t m = state->bitMask;
    if (bit != 0) state->bitByte |= m;
    state->bitMask = static_cast<uint8_t>(m >> 1);
    if (m >= 2) return CODEC_OK;
    return storeByte(state);
}

inline int32_t emitBitInline(CodecState* state, int32_t bit) {
    int32_t r = putBitInline(state, bit);
    if (r != CODEC_OK) return r;
    while (state->pendingBits > 0) {
        r = putBitInline(state, 1 - bit);
        if (r != CODEC_OK) return r;
        state->pendingBits -= 1;
    }
    return CODEC_OK;
}

}  // namespace

int32_t putBit(CodecState* state, int32_t bit) { return putBitInline(state, bit); }

int32_t emitBit(CodecState* state, int32_t bit) { return emitBitInline(state, bit); }

int32_t encodeSymbol(CodecState* state, FrequencyModel* model, int32_t symbol) {
    const int32_t k = model->symbolToIndex[symbol];
    uint32_t low = state->low;
    uint32_t high = state->high;
    const uint32_t range = high - low;
    const uint32_t total = model->cumFreq[0];
    // Products reach 0x20000 x 32767, beyond the signed range: unsigned.
    // At index 1 the upper count is the total itself, so high stays where it
    // is: (total x range) / total = range.
    if (k != 1) high = low + divideByTotal(model->cumFreq[k - 1] * range, total);
    low = low + divideByTotal(model->cumFreq[k] * range, total);

    // The registers live in locals here; the state sees them again before
    // anything else can look.
    for (;;) {
        int32_t bit;
        if (high <= CODE_HALF) {
            bit = 0;
            low = 2 * low;
            high = 2 * high;
        } else if (low >= CODE_HALF) {
            bit = 1;
            low = 2 * (low - CODE_HALF);
            high = 2 * (high - CODE_HALF);
        } else if (low >= CODE_FIRST_QUARTER && high <= CODE_THIRD_QUARTER) {
            state->pendingBits += 1;
            low = 2 * (low - CODE_FIRST_QUARTER);
            high = 2 * (high - CODE_FIRST_QUARTER);
            continue;
        } else {
            break;
        }
        const int32_t r = emitBitInline(state, bit);
        if (r != CODEC_OK) {
            state->low = low;
            state->high = high;
            return r;
        }
    }
    state->low = low;
    state->high = high;

    updateModel(model, k);
    return CODEC_OK;
}

int32_t encodeMode(CodecState* state, int32_t symbol) {
    const int32_t r = encodeSymbol(state, &state->models[state->mode + 9 * state->prevMode], symbol);
    if (r != CODEC_OK) return r;
    state->prevMode = state->mode;
    state->mode = symbol;
    return CODEC_OK;
}

int32_t flushEncoder(CodecState* state) {
    // Two bits (b and at least one 1 - b) pick 0x8000 or 0x10000, which lies
    // inside the final interval; the zeros behind them give the decoder the
    // 15 bits of look-ahead it still reads.
    state->pendingBits += 1;
    int32_t r = emitBit(state, state->low >= CODE_FIRST_QUARTER ? 1 : 0);
    if (r != CODEC_OK) return r;
    for (int32_t i = 0; i < 22; ++i) {
        r = putBit(state, 0);
        if (r != CODEC_OK) return r;
    }
    if (state->ioPos != 0) return writeBuffer(state);
    return CODEC_OK;
}

}  // namespace velm::codec
