#include "arith_decoder.h"

#include "codec_results.h"
#include "coder_constants.h"
#include "decoder_registers.h"
#include "velm/kernel.h"

namespace velm::codec {

namespace {

// The next `count` bits (0..32), the first on top, in *bits; 1 or -7. The
// buffer is refilled when it is used up; a refill takes any count from 1 up
// to ioCapacity. bitMask marks the bit taken last (0: none left in bitByte).
int32_t getBits(CodecState* state, int32_t count, uint32_t* bits) {
    uint32_t result = 0;
    uint32_t mask = state->bitMask;
    uint32_t byte = state->bitByte;
    while (count > 0) {
        int32_t avail = mask != 0 ? __builtin_ctz(mask) : 0;
        if (avail == 0) {
            if (state->ioPos >= state->ioFill) {
                const int32_t n = kernelRead(state->file, state->ioBuffer, state->ioCapacity);
                // Besides end of file (0) and error (-1), a count the buffer
                // cannot hold is no data either: it must never become a fill.
                if (n <= 0 || static_cast<uint32_t>(n) > state->ioCapacity) {
                    state->ioFill = 0;
                    state->bitMask = 0;
                    return CODEC_READ_FAILED;
                }
                state->ioFill = static_cast<uint32_t>(n);
                state->ioPos = 0;
            }
            byte = state->ioBuffer[state->ioPos++];
            mask = 0x100;
            avail = 8;
        }
        const int32_t take = count < avail ? count : avail;
        result = (take == 32 ? 0 : result << take) | ((byte >> (avail - take)) & ((1u << take) - 1));
        mask >>= take;
        count -= take;
    }
    state->bitMask = static_cast<uint8_t>(mask);
    state->bitByte = static_cast<uint8_t>(byte);
    *bits = result;
    return CODEC_OK;
}

}  // namespace

int32_t getBit(CodecState* state) {
    uint32_t bit;
    const int32_t r = getBits(state, 1, &bit);
    return r == CODEC_OK ? static_cast<int32_t>(bit) : r;
}

int32_t startDecoder(CodecState* state) {
    uint32_t bits;
    const int32_t r = getBits(state, 17, &bits);
    if (r != CODEC_OK) return r;
    state->value = (state->value << 17) + bits;
    return CODEC_OK;
}

int32_t takeBitsFromFile(CodecState* state, DecoderRegisters* r, int32_t count, uint64_t* bits) {
    storeDecoder(state, r);
    uint32_t head = 0, tail = 0;
    const int32_t first = count > 32 ? count - 32 : 0;
    if (first > 0) {
        const int32_t result = getBits(state, first, &head);
        if (result != CODEC_OK) return result;
    }
    const int32_t result = getBits(state, count - first, &tail);
    if (result != CODEC_OK) return result;
    *bits = (static_cast<uint64_t>(head) << (count - first)) | tail;
    loadDecoder(state, r);
    return CODEC_OK;
}

int32_t decodeSymbol(CodecState* state, FrequencyModel* model, int32_t* symbol) {
    DecoderRegisters r;
    loadDecoder(state, &r);
    const int32_t result = model->symbolCount == MODE_SYMBOL_COUNT
                               ? decodeWith<MODE_SYMBOL_COUNT>(state, &r, model, symbol)
                               : decodeWith<0>(state, &r, model, symbol);
    if (result == CODEC_OK) storeDecoder(state, &r);
    return result;
}

int32_t decodeMode(CodecState* state, int32_t* symbol) {
    DecoderRegisters r;
    loadDecoder(state, &r);
    const int32_t result = decodeModeWith(state, &r, symbol);
    if (result == CODEC_OK) storeDecoder(state, &r);
    return result;
}

}  // namespace velm::codec
