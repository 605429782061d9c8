#include "arith_decoder.h"

#include "codec_results.h"
#include "coder_constants.h"
#include "exact_division.h"
#include "velm/kernel.h"

namespace velm::codec {

namespace {

// The mask has run out: the next byte, refilling the buffer first when it
// is used up. Returns the byte's first bit.
[[gnu::noinline]] int32_t nextByte(CodecState* state) {
    if (state->ioPos >= state->ioFill) {
        const int32_t n = kernelRead(state->file, state->ioBuffer, state->ioCapacity);
        // Besides end of file (0) and error (-1), a count the buffer
        // cannot hold is no data either: it must never become a fill.
        if (n <= 0 || static_cast<uint32_t>(n) > state->ioCapacity) {
            state->ioFill = 0;
            return CODEC_READ_FAILED;
        }
        state->ioFill = static_cast<uint32_t>(n);
        state->ioPos = 0;
    }
    state->bitByte = state->ioBuffer[state->ioPos++];
    state->bitMask = 0x80;
    return state->bitByte >> 7;
}

inline int32_t getBitInline(CodecState* state) {
    const uint8_t m = static_cast<uint8_t>(state->bitMask >> 1);
    state->bitMask = m;
    if (m == 0) return nextByte(state);
    return (state->bitByte & m) != 0 ? 1 : 0;
}

}  // namespace

int32_t getBit(CodecState* state) { return getBitInline(state); }

int32_t startDecoder(CodecState* state) {
    for (int32_t i = 0; i < 17; ++i) {
        const int32_t bit = getBitInline(state);
        if (bit < 0) return bit;
        state->value = 2 * state->value + static_cast<uint32_t>(bit);
    }
    return CODEC_OK;
}

int32_t decodeSymbol(CodecState* state, FrequencyModel* model, int32_t* symbol) {
    const uint32_t* const cumFreq = model->cumFreq;
    const uint32_t low = state->low;
    const uint32_t range = state->high - low;
    const uint32_t total = cumFreq[0];
    const int32_t n = model->symbolCount;

    // The symbol's index k is the one whose part of the interval holds the
    // value: floor(cumFreq[k] x range / total) <= value - low <
    // floor(cumFreq[k-1] x range / total). Since range exceeds total these
    // bounds fall strictly with k, and the k is the same as the one the
    // target count ((value - low + 1) x total - 1) / range finds by
    // cumFreq[k] <= target < cumFreq[k-1]. Frequent symbols sit at the low
    // indices, so the bounds are tried from index 1 on; past a few, the
    // target count is bisected instead.
    const uint32_t offset = state->value - low;
    uint32_t upper = range;  // the bound of cumFreq[0], the total
    uint32_t lower = 0;
    int32_t k = 1;
    for (;; ++k) {
        lower = divideByTotal(cumFreq[k] * range, total);
        if (offset >= lower) break;
        upper = lower;
        if (k == 4 && n > 8) {
            const uint32_t target = ((offset + 1) * total - 1) / range;
            int32_t lo = k + 1, hi = n;
            while (lo < hi) {
                const int32_t mid = (lo + hi) / 2;
                if (cumFreq[mid] <= target) hi = mid;
                else lo = mid + 1;
            }
            k = lo;
            upper = divideByTotal(cumFreq[k - 1] * range, total);
            lower = divideByTotal(cumFreq[k] * range, total);
            break;
        }
    }
    uint32_t high = low + upper;
    uint32_t lo = low + lower;
    uint32_t value = state->value;

    // The tests run in another order than the encoder's: with low >= 0x8000
    // and high <= 0x10000 this side subtracts a quarter where the encoder
    // only doubles, which leaves the registers 0x10000 below the encoder's
    // until a later step removes the offset; the step counts agree.
    for (;;) {
        if (lo >= CODE_HALF) {
            value -= CODE_HALF;
            lo -= CODE_HALF;
            high -= CODE_HALF;
        } else if (lo >= CODE_FIRST_QUARTER && high <= CODE_THIRD_QUARTER) {
            value -= CODE_FIRST_QUARTER;
            lo -= CODE_FIRST_QUARTER;
            high -= CODE_FIRST_QUARTER;
        } else if (high > CODE_HALF) {
            break;
        }
        high = 2 * high;
        lo = 2 * lo;
        const int32_t bit = getBitInline(state);
        if (bit < 0) {
            state->low = lo;
            state->high = high;
            state->value = value;
            return bit;
        }
        value = 2 * value + static_cast<uint32_t>(bit);
    }
    state->low = lo;
    state->high = high;
    state->value = value;

    *symbol = model->indexToSymbol[k];
    updateModel(model, k);
    return CODEC_OK;
}

int32_t decodeMode(CodecState* state, int32_t* symbol) {
    const int32_t r = decodeSymbol(state, &state->models[state->mode + 9 * state->prevMode], symbol);
    if (r != CODEC_OK) return r;
    state->prevMode = state->mode;
    state->mode = *symbol;
    return CODEC_OK;
}

}  // namespace velm::codec
