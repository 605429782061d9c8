#include "arith_decoder.h"

#include "codec_results.h"
#include "coder_constants.h"
#include "decoder_registers.h"
#include "velm/kernel.h"

namespace velm::codec {

namespace {

// The next buffer from the file, once the reservoir and the buffer are both
// used up. A read may give any count from 1 to ioCapacity; end of file (0),
// an error (-1) and a count the buffer cannot hold are no data. On failure
// the state keeps the registers and the position of before the read.
int32_t readFromFile(CodecState* state, DecoderRegisters* r) {
    const int32_t n = kernelRead(state->file, state->ioBuffer, state->ioCapacity);
    if (n <= 0 || static_cast<uint32_t>(n) > state->ioCapacity) {
        state->low = r->low;
        state->high = r->high;
        state->value = r->value;
        storeModeHistory(state, r->modes);
        state->ioPos = static_cast<uint32_t>(r->next - state->ioBuffer);
        state->ioFill = 0;
        state->bitMask = 0;
        return FLT_READ_FAILED;
    }
    state->ioFill = static_cast<uint32_t>(n);
    state->ioPos = 0;
    r->next = state->ioBuffer;
    r->end = state->ioBuffer + n;
    r->bits = 0;  // nothing of the last buffer is left in it
    return FLT_SUCCESS;
}

}  // namespace

int32_t takeBitsFromFile(CodecState* state, DecoderRegisters* r, int32_t count, uint64_t* bits) {
    VELM_CODEC_ASSERT(count >= 1 && count <= 17);
    uint64_t got = 0;
    while (count > 0) {
        if (r->count == 0) {
            topUpDecoder(r);
            if (r->count == 0) {
                // The reservoir is empty, so every byte in it after the read
                // comes from the new buffer.
                const int32_t result = readFromFile(state, r);
                if (result != FLT_SUCCESS) return result;
                topUpDecoder(r);
            }
        }
        const int32_t take = count < r->count ? count : r->count;
        got = (got << take) | (r->bits >> (64 - take));
        r->bits <<= take;
        r->count -= take;
        count -= take;
    }
    *bits = got;
    return FLT_SUCCESS;
}

int32_t startDecoder(CodecState* state) {
    DecoderRegisters r;
    loadDecoder(state, &r);
    uint64_t bits;
    const int32_t result = takeBitsFromFile(state, &r, 17, &bits);
    if (result != FLT_SUCCESS) return result;
    r.value = (r.value << 17) + static_cast<uint32_t>(bits);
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
