#include "arith_decoder.h"

#include "codec_results.h"
#include "coder_constants.h"
#include "exact_division.h"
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

// getBits, with the common case inline: the bits are all in bitByte.
inline int32_t takeBits(CodecState* state, int32_t count, uint32_t* bits) {
    const uint32_t mask = state->bitMask;
    const int32_t avail = mask != 0 ? __builtin_ctz(mask) : 0;
    if (count > avail) return getBits(state, count, bits);
    *bits = (static_cast<uint32_t>(state->bitByte) >> (avail - count)) & ((1u << count) - 1);
    state->bitMask = static_cast<uint8_t>(mask >> count);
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
    // Renormalise in one go. The decoder tests in another order than the
    // encoder (with low >= 0x8000 and high <= 0x10000 it takes a quarter off
    // where the encoder only doubles, running 0x10000 below it until a
    // later step removes the offset), but it takes the same number of steps
    // and ends with the encoder's low and high; and each step doubles
    // value - low and adds the next bit. So: count the encoder's steps
    // (output steps while the top bits of low and high - 1 agree, then
    // middle steps), move low and high as it does, and take that many bits.
    uint32_t lo = low + lower;
    uint32_t top = low + upper - 1;
    const uint32_t below = state->value - lo;  // value - low, doubled by each step
    const uint32_t shared = (lo ^ top) & (CODE_TOP - 1);
    const int32_t outputSteps = shared == 0 ? 17 : __builtin_clz(shared) - 15;
    if (outputSteps > 0) {
        lo = (lo << outputSteps) & (CODE_TOP - 1);
        top = ((top << outputSteps) | ((1u << outputSteps) - 1)) & (CODE_TOP - 1);
    }
    const uint32_t middle = (lo & ~top) & 0xFFFF;
    const int32_t middleSteps = __builtin_clz(~(middle << 16));
    if (middleSteps > 0) {
        lo = (lo << middleSteps) & 0xFFFF;
        top = CODE_HALF | ((top << middleSteps) & 0xFFFF) | ((1u << middleSteps) - 1);
    }
    const int32_t steps = outputSteps + middleSteps;  // at most 33
    uint64_t inside = below;
    if (steps > 0) {
        uint32_t bits = 0;
        const int32_t first = steps > 32 ? steps - 32 : 0;
        if (first > 0) {
            const int32_t r = getBits(state, first, &bits);
            if (r != CODEC_OK) return r;
            inside = (inside << first) | bits;
        }
        const int32_t r = takeBits(state, steps - first, &bits);
        if (r != CODEC_OK) return r;
        inside = (inside << (steps - first)) | bits;
    }
    state->low = lo;
    state->high = top + 1;
    state->value = lo + static_cast<uint32_t>(inside);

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
