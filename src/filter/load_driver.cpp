// fltLoad: a file of the format, decoded row by row into the host's bitmap.
#include "codec_state.h"
#include "container_header.h"
#include "drivers.h"
#include "module_memory.h"
#include "row_decoder.h"
#include "stream_end.h"

namespace velm::filter {

using namespace velm::codec;

// The width the module's interface states is the one its coder carries.
static_assert(FLT_MAX_WIDTH == CODEC_MAX_WIDTH, "velm/filter.h's FLT_MAX_WIDTH is the codec's limit");

namespace {

constexpr int32_t LOAD_OPEN_FLAGS = KERNEL_OPEN_READ_ONLY;
constexpr int32_t LOAD_OPEN_MODE = KERNEL_MODE_READ;

}  // namespace

int32_t loadFile(LoadRequest* request) {
    if (request->fileName == nullptr) return FLT_NO_FILE_NAME;
    const int32_t file = kernelOpen(request->fileName, LOAD_OPEN_FLAGS, LOAD_OPEN_MODE);
    if (file == -1) return FLT_OPEN_FAILED;

    BitmapDesc* const bitmap = request->bitmap;
    const ImageInfo* const info = request->imageInfo;
    uint8_t colours[8] = {};
    CodecState* state = nullptr;
    uint8_t* runRowBuffer = nullptr;

    // Every failure from here on, and the end of a load, leave through
    // `done`, which gives back what was taken in the reverse order and
    // closes the file. What was never taken is still null: the state until
    // createCodecState succeeds, a list that was not allocated (the state
    // comes cleared), the row buffer before its allocation.
    int32_t result = readLoadHeader(file, colours);
    if (result != FLT_SUCCESS) goto done;

    // Also refuses widths the codec cannot carry, before any allocation.
    result = createCodecState(&state, file, bitmap->width, request->ioBufferSize);
    if (result != FLT_SUCCESS) goto done;

    state->refChanges = static_cast<int32_t*>(VELM_ALLOC(state->changeCapacity, 4));
    if (!state->refChanges) {
        result = FLT_OUT_OF_MEMORY;
        goto done;
    }
    state->curChanges = static_cast<int32_t*>(VELM_ALLOC(state->changeCapacity, 4));
    if (!state->curChanges) {
        result = FLT_OUT_OF_MEMORY;
        goto done;
    }
    result = startDecoding(state);
    if (result != FLT_SUCCESS) goto done;

    runRowBuffer = static_cast<uint8_t*>(VELM_ALLOC(runRowCapacity(bitmap->width), 1));
    if (!runRowBuffer) {
        result = FLT_OUT_OF_MEMORY;
        goto done;
    }

    // Only now that everything the rows need is in place does the bitmap
    // change, so a load that fails earlier leaves it untouched.
    bitmap->xResolution = info->xResolution;
    bitmap->yResolution = info->yResolution;
    bitmap->orientation = info->orientation;
    kernelSetPalette(bitmap, colours, bitmap->paletteWord);

    // A row whose stream shows damage (positions the encoder never makes,
    // more symbols than a row of the width can take) ends the load as data
    // that cannot be read, and is not delivered: its pixels are not the
    // file's.
    result = FLT_SUCCESS;
    for (uint32_t rowIndex = 0; rowIndex < bitmap->height; ++rowIndex) {
        result = decodeRow(state, runRowBuffer);
        if (result == FLT_SUCCESS && state->rowDamage != 0) result = FLT_READ_FAILED;
        if (result != FLT_SUCCESS) break;
        uint32_t flags = ROW_FLAGS_ALWAYS;
        if (rowIndex == 0) flags |= ROW_FLAG_FIRST;
        if (rowIndex == bitmap->height - 1) flags |= ROW_FLAG_LAST;
        result = request->rowCallback(request->imageInfo, bitmap, runRowBuffer, flags, rowIndex, 1,
                                      request->userData);
        if (result != FLT_SUCCESS) break;
    }
    // Every row decoded: the bits behind the code must be the flush's zeros,
    // or the stream ended otherwise than its encoder ends it.
    if (result == FLT_SUCCESS && !decoderTailIsClear(state)) result = FLT_READ_FAILED;

done:
    if (runRowBuffer) VELM_FREE(runRowBuffer);
    if (state) {
        // decodeRow exchanges the two lists row by row, so either field may
        // hold either block; each is freed once.
        if (state->refChanges) VELM_FREE(state->refChanges);
        if (state->curChanges) VELM_FREE(state->curChanges);
        destroyCodecState(state);
    }
    kernelClose(file);
    return result;
}

}  // namespace velm::filter
