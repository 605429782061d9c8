// The arithmetic decoder: its registers, which a call keeps in machine
// registers (the row decoder for a whole row), and the per-symbol step on
// them, inline. The state holds the registers between calls: loadDecoder
// takes them at the start of a call and storeDecoder gives them back at its
// end, with ioPos, bitByte and bitMask saying how far the input has been
// taken (bitMask marks the last bit taken of bitByte). The file is read only
// when a bit is needed and the buffer is used up.
//
// The code value is kept as its offset from low, at the top of a 64-bit
// window whose lower bits are the stream's next bits, filled from the I/O
// buffer a word at a time: a renormalisation step doubles the offset and
// brings in the next bit, which is the window shifted by one. So taking a
// symbol's bits is one shift, and the value register and the reservoir of
// input bits are one.
#pragma once

#include "byte_order.h"
#include "codec_results.h"
#include "codec_state.h"
#include "coder_constants.h"
#include "coder_interval.h"
#include "frequency_model.h"

#include <cstdint>
#include <cstring>

namespace velm::codec {

// The offset (value - low, below CODE_TOP) takes the window's top 17 bits.
constexpr int32_t WINDOW_OFFSET_SHIFT = 64 - 17;
// Unread bits the window holds at most: one fewer than fit below the
// offset, so that a word shifted in below them is never shifted by 64.
constexpr int32_t WINDOW_MAX_UNREAD = WINDOW_OFFSET_SHIFT - 1;

struct DecoderRegisters {
    uint32_t low;
    uint32_t high;
    uint64_t window;      // value - low on top, then `count` unread bits, first on top
    int32_t count;        // unread bits in the window (0..WINDOW_MAX_UNREAD); below them, the same bits again or zeros
    const uint8_t* next;  // first byte of the buffer not yet in the window
    const uint8_t* end;   // end of the bytes the last read gave
    ModeHistory modes;
};

inline uint32_t windowOffset(const DecoderRegisters* r) { return static_cast<uint32_t>(r->window >> WINDOW_OFFSET_SHIFT); }

inline void loadDecoder(CodecState* state, DecoderRegisters* r) {
    r->low = state->low;
    r->high = state->high;
    r->modes = loadModeHistory(state);
    // bitMask marks the bit taken last, so the bits below it are unread.
    const uint32_t mask = state->bitMask;
    r->count = mask != 0 ? __builtin_ctz(mask) : 0;
    const uint64_t unread = r->count != 0 ? static_cast<uint64_t>(state->bitByte & (mask - 1)) : 0;
    r->window = (static_cast<uint64_t>(state->value - state->low) << WINDOW_OFFSET_SHIFT) |
                (unread << (WINDOW_OFFSET_SHIFT - r->count));
    r->next = state->ioBuffer + state->ioPos;
    r->end = state->ioBuffer + state->ioFill;
}

// Every byte in the window came from the current buffer (it is never
// refilled while bits remain from the last), so its unread whole bytes can
// be given back to ioPos.
inline void storeDecoder(CodecState* state, const DecoderRegisters* r) {
    state->low = r->low;
    state->high = r->high;
    state->value = r->low + windowOffset(r);
    storeModeHistory(state, r->modes);
    const uint32_t pos = static_cast<uint32_t>(r->next - state->ioBuffer) - static_cast<uint32_t>(r->count >> 3);
    const int32_t partial = r->count & 7;
    state->ioPos = pos;
    if (pos > 0) {
        state->bitByte = state->ioBuffer[pos - 1];
        // A used-up byte leaves the mask at 1; 0 only before the first byte.
        state->bitMask = static_cast<uint8_t>(1u << partial);
    }
}

// Tops the window up from the buffer, never from the file: at least 39
// unread bits after it while the buffer has 8 bytes left.
inline void topUpDecoder(DecoderRegisters* r) {
    if (r->end - r->next >= 8) [[likely]] {
        // The word's bits past the whole bytes taken land below count, where
        // the next top-up puts the same bits again.
        r->window |= loadBigEndian64(r->next) >> (17 + r->count);
        const int32_t taken = (WINDOW_MAX_UNREAD - r->count) >> 3;
        r->next += taken;
        r->count += taken * 8;
    } else {
        while (r->count <= WINDOW_MAX_UNREAD - 8 && r->next < r->end) {
            r->window |= static_cast<uint64_t>(*r->next++) << (WINDOW_OFFSET_SHIFT - 8 - r->count);
            r->count += 8;
        }
    }
}

// Shifts `steps` (1..17) bits into the offset, more than the window may
// hold: what it holds, then, each time it and the buffer are used up, the
// next read of the file. 1, or -7 when the data ends or cannot be read.
int32_t takeBitsFromFile(CodecState* state, DecoderRegisters* r, int32_t steps);

// After a failed read: the registers of before the symbol, the buffer given
// up. Nothing is decoded after a failure.
void storeFailedDecoder(CodecState* state, const DecoderRegisters* before);

// Index (1..n) of the symbol whose part of [low, high) holds value, with
// that part's bounds as offsets from low. The bounds are floor(cumFreq[k] x
// range / total) <= value - low < floor(cumFreq[k-1] x range / total).
// Since range exceeds total they fall strictly with k, and the k is the one
// that the target count ((value - low + 1) x total - 1) / range finds by
// cumFreq[k] <= target < cumFreq[k-1].
template <Alphabet A>
inline int32_t findSymbolIndex(const FrequencyModel* model, uint32_t range, uint32_t offset, uint32_t* lower,
                               uint32_t* upper) {
    const uint32_t* const cumFreq = model->cumFreq;
    const uint32_t total = cumFreq[0];
    // Index 1 holds the most frequent symbol: its bound alone decides the
    // common case.
    VELM_CODEC_ASSERT(offset < range);
    const uint32_t first = shareBound(cumFreq[1], range, total);
    if (offset >= first) {
        *lower = first;
        *upper = range;
        return 1;
    }
    // cumFreq[j] > target exactly when cumFreq[j] x range > (offset + 1) x
    // total - 1, both below 2^32: the search compares products and never
    // divides by the range.
    const uint32_t bar = (offset + 1) * total - 1;
    int32_t k;
    if constexpr (A == MODE_ALPHABET) {
        // The counts above the target, four lanes at a time.
        const CountLanes ranges = {range, range, range, range};
        const CountLanes bars = {bar, bar, bar, bar};
        const CountLanes none = {0, 0, 0, 0};
        const CountLanes above =
            none - (loadLanes(cumFreq + 1) * ranges > bars) - (loadLanes(cumFreq + 5) * ranges > bars);
        k = 1 + static_cast<int32_t>(sumLanes(above));
    } else {
        // Symbols are kept by falling count, so the one coded usually lies
        // near the front: when it is among the first sixteen, the bounds
        // above the target there are counted four lanes at a time.
        // cumFreq[1] > target, as index 1 was ruled out.
        if (model->symbolCount > 16 && cumFreq[16] * range <= bar) {
            const CountLanes ranges = {range, range, range, range};
            const CountLanes bars = {bar, bar, bar, bar};
            const CountLanes none = {0, 0, 0, 0};
            const CountLanes above =
                none - (loadLanes(cumFreq + 1) * ranges > bars) - (loadLanes(cumFreq + 5) * ranges > bars) -
                (loadLanes(cumFreq + 9) * ranges > bars) - (loadLanes(cumFreq + 13) * ranges > bars);
            k = 1 + static_cast<int32_t>(sumLanes(above));
            *upper = shareBound(cumFreq[k - 1], range, total);
            *lower = shareBound(cumFreq[k], range, total);
            return k;
        }
        // Bisection: cumFreq[base] > target >= cumFreq[base + len].
        int32_t base = 1;
        int32_t len = model->symbolCount - 1;
        while (len > 1) {
            const int32_t half = len >> 1;
            base = cumFreq[base + half] * range > bar ? base + half : base;
            len -= half;
        }
        k = base + 1;
    }
    *upper = shareBound(cumFreq[k - 1], range, total);
    *lower = shareBound(cumFreq[k], range, total);
    return k;
}

// Decodes one symbol with a model of alphabet A (RUN_ALPHABET: also any
// other size). 1 with the symbol in *symbol, or -7 when the data ends.
template <Alphabet A>
inline int32_t decodeWith(CodecState* state, DecoderRegisters* r, FrequencyModel* model, int32_t* symbol) {
    topUpDecoder(r);
    const uint32_t range = r->high - r->low;
    const uint32_t offset = windowOffset(r);
    uint32_t lower, upper;
    const int32_t k = findSymbolIndex<A>(model, range, offset, &lower, &upper);

    // Renormalise in one go. The decoder's one-at-a-time loop tests in
    // another order than the encoder's (with low >= 0x8000 and high <=
    // 0x10000 it takes a quarter off where the encoder only doubles, running
    // 0x10000 below it until a later step removes the offset), but it takes
    // the same number of steps and ends with the encoder's low and high; and
    // each step doubles value - low and adds the next bit. So: the
    // encoder's steps, and that many bits shifted into the offset.
    VELM_CODEC_ASSERT(offset < range);
    VELM_CODEC_ASSERT(r->count >= 0 && r->count <= WINDOW_MAX_UNREAD);
    const Renormalised n = renormalise(r->low + lower, r->low + upper - 1);
    const int32_t steps = n.outputSteps + n.middleSteps;
    // The offset from the symbol's lower bound, below its width, so that
    // the steps shift out only zeros.
    const uint64_t window = r->window - (static_cast<uint64_t>(lower) << WINDOW_OFFSET_SHIFT);
    if (steps <= r->count) [[likely]] {
        r->window = window << steps;
        r->count -= steps;
    } else {
        const DecoderRegisters before = *r;
        r->window = window;
        const int32_t result = takeBitsFromFile(state, r, steps);
        if (result != FLT_SUCCESS) {
            storeFailedDecoder(state, &before);
            return result;
        }
    }
    r->low = n.low;
    r->high = n.top + 1;

    *symbol = model->indexToSymbol[k];
    if (k == 1) updateFirstOfModel(model);
    else updateModelOf<A>(model, k);
    return FLT_SUCCESS;
}

// A ModeSymbol in the context of the two modes before it, which it then
// shifts. 1 or -7.
inline int32_t decodeModeWith(CodecState* state, DecoderRegisters* r, int32_t* symbol) {
    const int32_t result = decodeWith<MODE_ALPHABET>(state, r, modeModel(r->modes), symbol);
    if (result != FLT_SUCCESS) return result;
    pushMode(state, &r->modes, *symbol);
    return FLT_SUCCESS;
}

}  // namespace velm::codec
