// The per-file record of the codec: file, I/O buffer, row geometry, the 83
// adaptive models and the coder registers. One record type serves both
// directions; the code runs as one stream over the whole image, so nothing
// here is reset between rows.
#pragma once

#include "change_list.h"
#include "codec_results.h"
#include "frequency_model.h"
#include "wide_instructions.h"

#include <cstdint>

namespace velm::codec {

// One mode model per (prevMode, mode) pair, at mode + 9 x prevMode.
constexpr int32_t MODE_MODEL_COUNT = MODE_SYMBOL_COUNT * MODE_SYMBOL_COUNT;
constexpr int32_t RUN_MODEL_COLOUR0 = 81;  // lengths of runs of bit value 0
constexpr int32_t RUN_MODEL_COLOUR1 = 82;  // lengths of runs of bit value 1
constexpr int32_t MODEL_COUNT = 83;
static_assert(RUN_MODEL_COLOUR0 == MODE_MODEL_COUNT && MODEL_COUNT == MODE_MODEL_COUNT + 2);

// Widest row the codec carries, which the module's header gives its hosts.
// Positions must stay below the change lists' end sentinel and every size
// derived from the width must fit in 32 bits; wider rows are refused when
// the state is created.
// The widest row the coder carries; the module states it as FLT_MAX_WIDTH.
constexpr uint32_t CODEC_MAX_WIDTH = 0x0FFFFFFFu;
static_assert(CODEC_MAX_WIDTH < uint32_t(CHANGE_END_SENTINEL));

// Ways in which a decoded row showed that its stream is not one the encoder
// makes (decoding goes on, with positions held inside the row).
constexpr uint32_t DAMAGE_VERTICAL_BACKWARDS = 0x1;  // a1 not right of a0
constexpr uint32_t DAMAGE_ROW_OVERRUN = 0x2;         // a1 past the row end
constexpr uint32_t DAMAGE_RUN_CLIPPED = 0x4;         // a horizontal run past the row end
constexpr uint32_t DAMAGE_SPAN_DROPPED = 0x8;        // an empty span the encoder never makes
// The row took more symbols than any row of its width can, or a step moved
// nothing; decoding stops there (decodeRow fails with -7).
constexpr uint32_t DAMAGE_NO_PROGRESS = 0x10;

struct CodecState {
    int32_t file;
    uint32_t ioCapacity;
    uint8_t* refRowStorage;  // saving: guard byte + reference row (driver's block)
    uint8_t* refRow;         // saving: the previous packed row
    int32_t* refChanges;     // loading: change list of the previous row (driver's block)
    int32_t* curChanges;     // loading: change list being built (driver's block)
    uint8_t* ioBuffer;
    uint32_t ioPos;
    uint32_t ioFill;
    int32_t width;
    int32_t rowBytes;
    FrequencyModel models[MODEL_COUNT];
    int32_t mode;
    int32_t prevMode;
    uint32_t low;
    uint32_t high;
    uint32_t value;
    int32_t pendingBits;
    uint8_t bitByte;
    uint8_t bitMask;
    // Entries in each change list; the load driver allocates this many.
    uint32_t changeCapacity;
    // DAMAGE_* bits of the last decoded row.
    uint32_t rowDamage;
    // Which build the row loops run: 1 the one for wider instructions, 0
    // the plain one, -1 (from creation) not yet asked: the plain one.
    int32_t wideRowLoops;
    // Changes coded so far (modes when saving, list entries when loading).
    uint32_t codedChanges;
};

// The two ModeSymbols coded last, which pick the model of the next. Both
// directions keep it among their registers during a call and in the state's
// mode and prevMode between calls; both start from two vertical-0 modes.
// Held as model addresses, so that the next model is at hand rather than
// computed from the two symbols for every mode: the model of the next
// ModeSymbol, models[mode + 9 x prevMode], and the row of nine contexts
// that follow mode, models[9 x mode], in which the model after the next
// symbol s is entry s.
struct ModeHistory {
    FrequencyModel* model;
    FrequencyModel* following;
};

inline FrequencyModel* modeModel(ModeHistory h) { return h.model; }

inline void pushMode(CodecState* state, ModeHistory* h, int32_t symbol) {
    h->model = h->following + symbol;
    h->following = &state->models[MODE_SYMBOL_COUNT * symbol];
}

inline ModeHistory loadModeHistory(CodecState* state) {
    return {&state->models[state->mode + MODE_SYMBOL_COUNT * state->prevMode],
            &state->models[MODE_SYMBOL_COUNT * state->mode]};
}

inline void storeModeHistory(CodecState* state, ModeHistory h) {
    const int32_t context = static_cast<int32_t>(h.model - state->models);
    state->mode = context % MODE_SYMBOL_COUNT;
    state->prevMode = context / MODE_SYMBOL_COUNT;
}

// Asking the processor costs microseconds, under a hypervisor more than a
// small page takes to code, so the row loops ask only once this much has
// been coded (some tens of microseconds of work).
constexpr uint32_t CHANGES_BEFORE_ASKING = 1024;

// Settles which build the row loops run, once enough has been coded.
inline void chooseRowLoops(CodecState* state) {
    if (state->codedChanges >= CHANGES_BEFORE_ASKING) state->wideRowLoops = probeWideInstructions();
}

// 1 and the new record in *out, or -1 (out of memory, or a width beyond
// CODEC_MAX_WIDTH, refused before anything is allocated) with *out null.
int32_t createCodecState(CodecState** out, int32_t file, uint32_t width, uint32_t ioCapacity);

// Releases the models, the I/O buffer and the record; not the driver's blocks.
void destroyCodecState(CodecState* state);

// Each direction starts on a fresh state, once, before its first symbol.
// Saving: the stream's first bit goes to the top of its first byte. 1.
int32_t startEncoding(CodecState* state);
// Loading: the reference change list (where the caller has given the row
// decoder its lists) becomes a row without colour-1 pixels, and the first
// 17 bits of the stream are read. 1, or -7 when they cannot be.
int32_t startDecoding(CodecState* state);

}  // namespace velm::codec
