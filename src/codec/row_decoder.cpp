#include "row_decoder.h"

#include "decoder_registers.h"
#include "change_list.h"
#include "codec_results.h"
#include "coder_constants.h"
#include "wide_instructions.h"

#include <algorithm>

namespace velm::codec {

namespace {

// A run longer than any row: sums stop growing here and cannot overflow.
constexpr uint32_t RUN_SUM_LIMIT = 0x40000000;
// readRun's answer when the row has used up its symbols (never a result the
// row decoder passes on as it is).
constexpr int32_t ROW_OUT_OF_SYMBOLS = 0;

// The row being built: where its next entry goes, and how far entries may
// go. What only the rare cases need (the list's start, the row width, the
// damage seen) stays in the state, read from there when they arise, so
// that the row loop holds two values for the row rather than five.
struct RowBuilder {
    int32_t* write;            // next entry
    const int32_t* spanLimit;  // a new span's first entry must lie below this
};

// Appends a span of colour-1 pixels, joining it to the previous one when
// they touch.
inline void recordSpan(CodecState* state, RowBuilder& row, int32_t start, int32_t end) {
    if (row.write[-1] == start) {
        row.write[-1] = end;
        return;
    }
    if (start == end) {
        // The encoder's only empty span is (width, width), which ends a row
        // whose last horizontal run reached the end in colour 0. Elsewhere,
        // or where its two extra runs would not fit the RunRow, drop it.
        if (start < state->width || row.write - state->curChanges > state->width) {
            state->rowDamage |= DAMAGE_SPAN_DROPPED;
            return;
        }
    }
    if (row.write >= row.spanLimit) {  // unreachable while spans stay distinct
        state->rowDamage |= DAMAGE_SPAN_DROPPED;
        return;
    }
    row.write[0] = start;
    row.write[1] = end;
    row.write += 2;
}

// The most symbols that any row of the width takes in a stream the encoder
// makes. Every mode moves a0 right by at least one pixel (vertical and pass
// modes to a changing element right of it, horizontal mode by its two runs,
// the second of which is never empty before the row end), and a0 runs from
// -1 to width: at most width + 1 modes. Each of them is at most a
// horizontal mode with two terminating run symbols: 2 x (width + 1) more.
// Make-up symbols add at least 64 pixels each to runs that together stay
// within the row: width / 64 more. A row that takes more is damage; this
// bounds the work of any row by its width, where a stream that decodes to
// steps that move nothing would otherwise hold the decoder for as long as
// its data lasts.
constexpr uint32_t rowSymbolLimit(uint32_t width) { return 3 * (width + 1) + width / 64; }

// Ends a row that cannot go on: the damage seen so far stays readable.
inline int32_t failRow(CodecState* state, uint32_t damage, int32_t result) {
    state->rowDamage |= damage;
    return result;
}

inline int32_t readRun(CodecState* state, DecoderRegisters* coder, FrequencyModel* model, uint32_t* symbolsLeft,
                       uint32_t* run) {
    uint32_t sum = 0;
    for (;;) {
        if (*symbolsLeft == 0) return ROW_OUT_OF_SYMBOLS;
        --*symbolsLeft;
        int32_t s;
        const int32_t r = decodeWith<RUN_ALPHABET>(state, coder, model, &s);
        if (r != FLT_SUCCESS) return r;
        if (s < RUN_MAKEUP_FIRST) {
            sum += static_cast<uint32_t>(s);
            break;
        }
        sum += static_cast<uint32_t>(s - 63) * 64;
        if (sum > RUN_SUM_LIMIT) sum = RUN_SUM_LIMIT;
    }
    *run = sum;
    return FLT_SUCCESS;
}

// The first reference entry right of a0 that changes to the opposite of
// `colour` (b1); the entry after it is b2.
//
// The search starts at the scan position, the entry of the last b1 or b2,
// and a0 has moved from there by a vertical mode's few pixels or onto b2:
// the answer is nearly always the scan entry or one of the two after it.
// Those are counted without a branch that depends on the positions, which
// a search entry by entry takes a different way each time; where the answer
// lies elsewhere (after a horizontal mode, or where changes crowd within
// three pixels) the steps entry by entry find it.
inline int32_t findB1(const int32_t* ref, int32_t scan, int32_t a0, int32_t colour) {
    int32_t i;
    if (ref[scan - 1] <= a0) [[likely]] {
        // Entries ascend, so the ones at or left of a0 come first. The
        // scan entry is at most the second end sentinel while the row goes
        // on, so the entry after it is still in the list.
        i = scan + (ref[scan] <= a0 ? 1 : 0) + (ref[scan + 1] <= a0 ? 1 : 0);
        while (ref[i] <= a0) ++i;  // the end sentinels stop this
    } else {
        i = scan - 1;
        while (ref[i] > a0) --i;  // the head sentinel stops this
        do ++i;
        while (ref[i] <= a0);
    }
    // A change to colour 1 sits at an odd entry, one to colour 0 at an even
    // one: b1 is the entry reached or the one after it.
    return i + ((i & 1) ^ (colour == 0 ? 1 : 0));
}

inline uint8_t* putWord(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    return p + 2;
}

inline uint8_t* putRun(uint8_t* p, uint32_t run, uint32_t& words) {
    while (run > 65535) {
        p = putWord(p, 65535);
        p = putWord(p, 0);
        words += 2;
        run -= 65535;
    }
    ++words;
    return putWord(p, run);
}

}  // namespace

void buildRunRow(const int32_t* list, int32_t width, uint8_t* runRow) {
    uint8_t* p = runRow + 4;
    uint32_t words = 0;
    p = putRun(p, static_cast<uint32_t>(std::min(list[1], width)), words);
    for (int32_t k = 1; list[k] < CHANGE_END_SENTINEL; ++k)
        p = putRun(p, static_cast<uint32_t>(std::min(list[k + 1], width) - list[k]), words);
    runRow[0] = static_cast<uint8_t>(words);
    runRow[1] = static_cast<uint8_t>(words >> 8);
    runRow[2] = static_cast<uint8_t>(words >> 16);
    runRow[3] = static_cast<uint8_t>(words >> 24);
}

namespace {

// The loop itself, inlined into both builds.
[[gnu::always_inline]] inline int32_t decodeRowBody(CodecState* state, uint8_t* runRow) {
    const int32_t width = state->width;
    const int32_t* const ref = state->refChanges;
    int32_t* const list = state->curChanges;
    list[0] = CHANGE_HEAD_SENTINEL;
    // A span's two entries and the three end sentinels must fit: a span
    // starts at an entry below capacity - 4.
    RowBuilder row{list + 1, list + state->changeCapacity - 4};
    state->rowDamage = 0;
    int32_t scan = 1;
    int32_t a0 = -1;  // the imaginary pixel before position 0
    int32_t colour = 0;
    // On a failure the coder has already given its registers back.
    DecoderRegisters coder;
    loadDecoder(state, &coder);

    uint32_t symbolsLeft = rowSymbolLimit(static_cast<uint32_t>(width));
    do {
        if (symbolsLeft == 0) return failRow(state, DAMAGE_NO_PROGRESS, FLT_READ_FAILED);
        --symbolsLeft;
        int32_t m;
        int32_t r = decodeModeWith(state, &coder, &m);
        if (r != FLT_SUCCESS) return failRow(state, 0, r);

        if (m == MODE_HORIZONTAL) {
            uint32_t run1, run2;
            r = readRun(state, &coder, &state->models[RUN_MODEL_COLOUR0 + colour], &symbolsLeft, &run1);
            if (r == FLT_SUCCESS)
                r = readRun(state, &coder, &state->models[RUN_MODEL_COLOUR1 - colour], &symbolsLeft, &run2);
            if (r == ROW_OUT_OF_SYMBOLS) return failRow(state, DAMAGE_NO_PROGRESS, FLT_READ_FAILED);
            if (r != FLT_SUCCESS) return failRow(state, 0, r);
            const int32_t start = std::max(a0, 0);
            const uint32_t room1 = static_cast<uint32_t>(width - start);
            if (run1 > room1) { run1 = room1; state->rowDamage |= DAMAGE_RUN_CLIPPED; }
            const int32_t a1 = start + static_cast<int32_t>(run1);
            const uint32_t room2 = static_cast<uint32_t>(width - a1);
            if (run2 > room2) { run2 = room2; state->rowDamage |= DAMAGE_RUN_CLIPPED; }
            const int32_t a2 = a1 + static_cast<int32_t>(run2);
            // Two empty runs past the row start move nothing, which no
            // stream of the encoder's does: refused at once.
            if (a2 == a0) return failRow(state, DAMAGE_NO_PROGRESS, FLT_READ_FAILED);
            if (colour != 0) recordSpan(state, row, start, a1);
            else recordSpan(state, row, a1, a2);
            a0 = a2;
        } else if (m == MODE_PASS) {
            const int32_t i = findB1(ref, scan, a0, colour);
            scan = i + 1;
            const int32_t b2 = std::min(ref[i + 1], width);
            if (colour != 0) recordSpan(state, row, std::max(a0, 0), b2);
            a0 = b2;
        } else {
            const int32_t i = findB1(ref, scan, a0, colour);
            scan = i;
            int32_t a1 = std::min(ref[i], width) + 4 - m;
            // The encoder's a1 lies right of a0 (at 0 or right at the row
            // start) and within the row; hold a damaged one there too.
            const int32_t floor = std::max(a0, 0);
            if (a1 < floor || (a1 == a0 && a0 >= 0)) {
                state->rowDamage |= DAMAGE_VERTICAL_BACKWARDS;
                a1 = std::max(a1, floor);
            } else if (a1 > width) {
                state->rowDamage |= DAMAGE_ROW_OVERRUN;
                a1 = width;
            }
            if (colour != 0) recordSpan(state, row, floor, a1);
            colour ^= 1;
            a0 = a1;
        }
    } while (a0 < width);

    row.write[0] = CHANGE_END_SENTINEL;
    row.write[1] = CHANGE_END_SENTINEL;
    row.write[2] = CHANGE_END_SENTINEL;
    int32_t* const built = state->curChanges;
    buildRunRow(built, width, runRow);

    storeDecoder(state, &coder);
    state->codedChanges += static_cast<uint32_t>(row.write - built);
    state->curChanges = state->refChanges;
    state->refChanges = built;
    return FLT_SUCCESS;
}

#if VELM_WIDE_ROW_LOOPS
VELM_WIDE_TARGET int32_t decodeRowWide(CodecState* state, uint8_t* runRow) { return decodeRowBody(state, runRow); }
#endif

}  // namespace

int32_t decodeRow(CodecState* state, uint8_t* runRow) {
#if VELM_WIDE_ROW_LOOPS
    if (state->wideRowLoops > 0) return decodeRowWide(state, runRow);
    if (state->wideRowLoops < 0) chooseRowLoops(state);
#endif
    return decodeRowBody(state, runRow);
}

}  // namespace velm::codec
