#include "arith_decoder.h"

#include "codec_results.h"
#include "coder_constants.h"
#include "decoder_registers.h"
#include "velm/kernel.h"

namespace velm::codec {

namespace {

// The next buffer from the file, once the window and the buffer are both
// used up. A read may give any count from 1 to ioCapacity; end of file (0),
// an error (-1) and a count the buffer cannot hold are no data.
int32_t readFromFile(CodecState* state, DecoderRegisters* r) {
    const int32_t n = kernelRead(state->file, state->ioBuffer, state->ioCapacity);
    if (n <= 0 || static_cast<uint32_t>(n) > state->ioCapacity) return FLT_READ_FAILED;
    state->ioFill = static_cast<uint32_t>(n);
    state->ioPos = 0;
    r->next = state->ioBuffer;
    r->end = state->ioBuffer + n;
    // Nothing of the last buffer is left below the offset.
    r->window &= ~uint64_t(0) << WINDOW_OFFSET_SHIFT;
    return FLT_SUCCESS;
}

}  // namespace

void storeFailedDecoder(CodecState* state, const DecoderRegisters* before) {
    state->low = before->low;
    state->high = before->high;
    state->value = before->low + windowOffset(before);
    storeModeHistory(state, before->modes);
    state->ioPos = state->ioFill;
    state->ioFill = 0;
    state->bitMask = 0;
}

int32_t takeBitsFromFile(CodecState* state, DecoderRegisters* r, int32_t steps) {
    VELM_CODEC_ASSERT(steps >= 1 && steps <= 17);
    while (steps > 0) {
        if (r->count == 0) {
            topUpDecoder(r);
            if (r->count == 0) {
                // The window holds no unread bit, so every byte in it after
                // the read comes from the new buffer.
                const int32_t result = readFromFile(state, r);
                if (result != FLT_SUCCESS) return result;
                topUpDecoder(r);
            }
        }
        const int32_t take = steps < r->count ? steps : r->count;
        r->window <<= take;
        r->count -= take;
        steps -= take;
    }
    return FLT_SUCCESS;
}

int32_t startDecoder(CodecState* state) {
    // The first 17 bits become the value: with low 0, its offset, shifted
    // in from an empty window as seventeen steps would.
    DecoderRegisters r;
    loadDecoder(state, &r);
    const DecoderRegisters before = r;
    const int32_t result = takeBitsFromFile(state, &r, 17);
    if (result != FLT_SUCCESS) {
        storeFailedDecoder(state, &before);
        return result;
    }
    storeDecoder(state, &r);
    return FLT_SUCCESS;
}

int32_t decodeSymbol(CodecState* state, FrequencyModel* model, int32_t* symbol) {
    DecoderRegisters r;
    loadDecoder(state, &r);
    const int32_t result = model->symbolCount == MODE_SYMBOL_COUNT
                               ? decodeWith<MODE_ALPHABET>(state, &r, model, symbol)
                               : decodeWith<RUN_ALPHABET>(state, &r, model, symbol);
    if (result == FLT_SUCCESS) storeDecoder(state, &r);
    return result;
}

int32_t decodeMode(CodecState* state, int32_t* symbol) {
    DecoderRegisters r;
    loadDecoder(state, &r);
    const int32_t result = decodeModeWith(state, &r, symbol);
    if (result == FLT_SUCCESS) storeDecoder(state, &r);
    return result;
}

}  // namespace velm::codec
