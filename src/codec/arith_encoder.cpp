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

}  // namespace

int32_t putBit(CodecState* state, int32_t bit) {
    const uint8_t m = state->bitMask;
    if (bit != 0) state->bitByte |= m;
    state->bitMask = static_cast<uint8_t>(m >> 1);
    if (m >= 2) return CODEC_OK;
    return storeByte(state);
}

int32_t emitBit(CodecState* state, int32_t bit) {
    int32_t r = putBit(state, bit);
    if (r != CODEC_OK) return r;
    while (state->pendingBits > 0) {
        r = putBit(state, 1 - bit);
        if (r != CODEC_OK) return r;
        state->pendingBits -= 1;
    }
    return CODEC_OK;
}

namespace {

// Puts the low `count` bits of `bits` (0..32), the highest first, filling
// the byte under assembly as far as it has room each time; the same bytes
// as putBit one bit at a time.
inline int32_t putBits(CodecState* state, uint32_t bits, int32_t count) {
    while (count > 0) {
        const uint8_t m = state->bitMask;
        const int32_t room = __builtin_ctz(m) + 1;  // 8 for 0x80, 1 for 0x01
        const int32_t take = count < room ? count : room;
        const uint32_t chunk = (bits >> (count - take)) & ((1u << take) - 1);
        state->bitByte = static_cast<uint8_t>(state->bitByte | (chunk << (room - take)));
        count -= take;
        if (take < room) {
            state->bitMask = static_cast<uint8_t>(m >> take);
            return CODEC_OK;
        }
        state->bitMask = 0;
        const int32_t r = storeByte(state);
        if (r != CODEC_OK) return r;
    }
    return CODEC_OK;
}

// One bit, then the owed bits as its opposite, then the rest of `bits`.
inline int32_t emitBits(CodecState* state, uint32_t bits, int32_t count) {
    const int32_t first = static_cast<int32_t>((bits >> (count - 1)) & 1);
    int32_t r = putBits(state, static_cast<uint32_t>(first), 1);
    const uint32_t owed = first ? 0u : ~0u;
    while (r == CODEC_OK && state->pendingBits > 0) {
        const int32_t n = state->pendingBits < 32 ? state->pendingBits : 32;
        r = putBits(state, owed >> (32 - n), n);
        if (r == CODEC_OK) state->pendingBits -= n;
    }
    if (r != CODEC_OK) return r;
    return putBits(state, bits, count - 1);
}

}  // namespace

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

    // Renormalise in two batches, exactly the steps the tests would take one
    // at a time. While the top bits (of 17) of low and high - 1 agree, the
    // step is an output one (high <= half, or low >= half): as many as they
    // share leading bits, each sending out that bit. Then, while low is in
    // the second quarter and high - 1 in the third, the step is a middle one
    // that owes a bit. After a middle step neither output step can follow,
    // so nothing else is left.
    uint32_t top = high - 1;
    const uint32_t shared = (low ^ top) & (CODE_TOP - 1);
    const int32_t outputSteps = shared == 0 ? 17 : __builtin_clz(shared) - 15;
    if (outputSteps > 0) {
        const int32_t r = emitBits(state, low >> (17 - outputSteps), outputSteps);
        low = (low << outputSteps) & (CODE_TOP - 1);
        top = ((top << outputSteps) | ((1u << outputSteps) - 1)) & (CODE_TOP - 1);
        if (r != CODEC_OK) {
            state->low = low;
            state->high = top + 1;
            return r;
        }
    }
    const uint32_t middle = (low & ~top) & 0xFFFF;  // bit 15 of low set, of high - 1 clear, and on down
    const int32_t middleSteps = __builtin_clz(~(middle << 16));
    if (middleSteps > 0) {
        state->pendingBits += middleSteps;
        low = (low << middleSteps) & 0xFFFF;
        top = CODE_HALF | ((top << middleSteps) & 0xFFFF) | ((1u << middleSteps) - 1);
    }
    state->low = low;
    state->high = top + 1;

    if (model->symbolCount == MODE_SYMBOL_COUNT) updateModelOf<MODE_SYMBOL_COUNT>(model, k);
    else updateModelOf<0>(model, k);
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
