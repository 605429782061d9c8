/*
 * Builds the record that both coding directions work on, sets its starting values and frees it.
 * Creation comes first, then one of the two start functions, then coding, and destruction last. A
 * creation that fails midway undoes its own allocations and leaves the caller nothing to free.
 */
#include "codec_state.h"

#include "arith_decoder.h"
#include "codec_results.h"
#include "coder_constants.h"
#include "change_list.h"
#include "module_memory.h"

#include <cstring>

namespace velm::codec {

int32_t createCodecState(CodecState** out, int32_t file, uint32_t width, uint32_t ioCapacity) {
    *out = nullptr;
    if (width > CODEC_MAX_WIDTH) return FLT_OUT_OF_MEMORY;

    auto* state = static_cast<CodecState*>(VELM_ALLOC(sizeof(CodecState), 1));
    if (!state) return FLT_OUT_OF_MEMORY;
    // The failure path relies on this zeroing: a null ioBuffer or a symbolCount of 0 marks what
    // was never set up.
    std::memset(state, 0, sizeof *state);
    state->width = static_cast<int32_t>(width);
    state->file = file;
    state->rowBytes = static_cast<int32_t>((width + 7) / 8);
    state->ioCapacity = ioCapacity;
    state->changeCapacity = changeListCapacity(width);
    state->wideRowLoops = -1;

    state->ioBuffer = static_cast<uint8_t*>(VELM_ALLOC(ioCapacity, 1));
    if (!state->ioBuffer) goto failed;

    for (int32_t m = 0; m < MODE_MODEL_COUNT; ++m)
        if (initModel(&state->models[m], MODE_SYMBOL_COUNT) != FLT_SUCCESS) goto failed;
    if (initModel(&state->models[RUN_MODEL_COLOUR1], RUN_SYMBOL_COUNT) != FLT_SUCCESS) goto failed;
    if (initModel(&state->models[RUN_MODEL_COLOUR0], RUN_SYMBOL_COUNT) != FLT_SUCCESS) goto failed;

    // With low zeroed above, the interval starts as the whole code space.
    state->high = CODE_TOP;
    state->mode = MODE_VERTICAL_0;
    state->prevMode = MODE_VERTICAL_0;
    *out = state;
    return FLT_SUCCESS;

failed:
    if (state->ioBuffer) VELM_FREE(state->ioBuffer);
    for (int32_t m = 0; m < MODEL_COUNT; ++m)
        if (state->models[m].symbolCount != 0) releaseModel(&state->models[m]);
    VELM_FREE(state);
    return FLT_OUT_OF_MEMORY;
}

int32_t startEncoding(CodecState* state) {
    state->bitMask = 0x80;
    return FLT_SUCCESS;
}

int32_t startDecoding(CodecState* state) {
    // The driver must set refChanges before this call for its list to be seeded; null skips that.
    if (state->refChanges) seedChangeList(state->refChanges);
    return startDecoder(state);
}

// Takes only a fully created state, as it releases all models without checking symbolCount.
void destroyCodecState(CodecState* state) {
    for (int32_t m = 0; m < MODEL_COUNT; ++m) releaseModel(&state->models[m]);
    VELM_FREE(state->ioBuffer);
    VELM_FREE(state);
}

}  // namespace velm::codec
