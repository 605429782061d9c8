/*
 * Turns symbols and single bits into a packed bit stream and writes it to the file a buffer at a
 * time. Each entry point loads the coder registers from the state, works on that local copy and
 * stores it back, so the code carries on from one call to the next. flushEncoder comes last, since
 * it is what writes out a partly filled buffer.
 */
#include "arith_encoder.h"

#include "codec_results.h"
#include "coder_constants.h"
#include "encoder_registers.h"
#include "velm/kernel.h"

namespace velm::codec {

namespace {

// A short write counts as a failure, and ioPos returns to 0 only once every byte is out.
int32_t writeBuffer(CodecState* state) {
    const int32_t written = kernelWrite(state->file, state->ioBuffer, state->ioPos);
    if (written < 0 || static_cast<uint32_t>(written) != state->ioPos) return FLT_WRITE_FAILED;
    state->ioPos = 0;
    return FLT_SUCCESS;
}

}  // namespace

int32_t storeBytesNearEnd(CodecState* state, EncoderRegisters* r) {
    while (r->accBits >= 8) {
        if (r->out == r->limit && state->ioCapacity != 0) {
            // writeBuffer takes its length from ioPos, not from r->out.
            state->ioPos = state->ioCapacity;
            const int32_t result = writeBuffer(state);
            if (result != FLT_SUCCESS) return result;
            r->out = state->ioBuffer;
        }
        *r->out++ = static_cast<uint8_t>(r->acc >> (r->accBits - 8));
        r->accBits -= 8;
    }
    return FLT_SUCCESS;
}

namespace {

// bits must have nothing set above its lowest count bits, or the OR would alter bits already
// queued.
inline int32_t appendBits(CodecState* state, EncoderRegisters* r, uint32_t bits, int32_t count) {
    r->acc = (r->acc << count) | bits;
    r->accBits += count;
    return storeWholeBytes(state, r);
}

}  // namespace

int32_t putBit(CodecState* state, int32_t bit) {
    EncoderRegisters r;
    loadEncoder(state, &r);
    const int32_t result = appendBits(state, &r, bit != 0 ? 1u : 0u, 1);
    storeEncoder(state, &r);
    return result;
}

// Owed bits go between the first output bit and the rest: sent 101 with 2 pending gives 1, 00, 01.
// outputSteps must be at least 1.
int32_t emitManyOwed(CodecState* state, EncoderRegisters* r, uint32_t sent, int32_t outputSteps) {
    const uint32_t first = (sent >> (outputSteps - 1)) & 1;
    int32_t result = appendBits(state, r, first, 1);
    const uint32_t opposite = first != 0 ? 0u : ~0u;
    while (result == FLT_SUCCESS && r->pending > 0) {
        const int32_t n = r->pending < 32 ? r->pending : 32;
        // n is 1 to 32, so the shift stays below 32; 40 owed bits go as 32, then 8.
        result = appendBits(state, r, opposite >> (32 - n), n);
        if (result == FLT_SUCCESS) r->pending -= n;
    }
    if (result != FLT_SUCCESS) return result;
    return appendBits(state, r, sent & ((1u << (outputSteps - 1)) - 1), outputSteps - 1);
}

int32_t encodeSymbol(CodecState* state, FrequencyModel* model, int32_t symbol) {
    EncoderRegisters r;
    loadEncoder(state, &r);
    const int32_t result = model->symbolCount == MODE_SYMBOL_COUNT
                               ? encodeWith<MODE_ALPHABET>(state, &r, model, symbol)
                               : encodeWith<RUN_ALPHABET>(state, &r, model, symbol);
    // Unlike putBit, this stores the registers only after success.
    if (result == FLT_SUCCESS) storeEncoder(state, &r);
    return result;
}

int32_t encodeMode(CodecState* state, int32_t symbol) {
    EncoderRegisters r;
    loadEncoder(state, &r);
    const int32_t result = encodeModeWith(state, &r, symbol);
    if (result == FLT_SUCCESS) storeEncoder(state, &r);
    return result;
}

int32_t flushEncoder(CodecState* state) {
    // Two bits (b and at least one 1 - b) pick 0x8000 or 0x10000, which lies
    // inside the final interval; the zeros behind them give the decoder the
    // 15 bits of look-ahead it still reads.
    EncoderRegisters r;
    loadEncoder(state, &r);
    r.pending += 1;
    int32_t result = emitManyOwed(state, &r, r.low >= CODE_FIRST_QUARTER ? 1u : 0u, 1);
    // Up to 7 bits can stay behind as an incomplete byte, so 22 zeros still deliver those 15.
    if (result == FLT_SUCCESS) result = appendBits(state, &r, 0, 22);
    storeEncoder(state, &r);
    if (result != FLT_SUCCESS) return result;
    if (state->ioPos != 0) return writeBuffer(state);
    return FLT_SUCCESS;
}

}  // namespace velm::codec
