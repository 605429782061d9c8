// fltSave: the host's 1-bit bitmap, row by row, into a new file.
#include "arith_encoder.h"
#include "codec_state.h"
#include "container_header.h"
#include "drivers.h"
#include "module_memory.h"
#include "row_encoder.h"

#include <cstring>

namespace velm::filter {

using namespace velm::codec;

namespace {

constexpr int32_t SAVE_OPEN_FLAGS = KERNEL_OPEN_READ_WRITE | KERNEL_OPEN_CREATE;
constexpr int32_t SAVE_OPEN_MODE = KERNEL_MODE_WRITE;
// Fixed at 32768 for a save; loadFile takes its size from the host's request instead.
constexpr uint32_t SAVE_IO_CAPACITY = 0x8000;

}  // namespace

// The depth is checked before the open, so a refused bitmap creates no file. Once the file is
// open, every path leaves through close.
int32_t saveFile(SaveRequest* request) {
    if (request->bitsPerPixel != 1) return FLT_BAD_BITS_PER_PIXEL;
    const int32_t file = kernelOpen(request->fileName, SAVE_OPEN_FLAGS, SAVE_OPEN_MODE);
    if (file == -1) return FLT_CREATE_FAILED;

    // These locals are set before the first goto, because C++ forbids a jump past an
    // initialisation.
    BitmapDesc* const bitmap = request->bitmap;
    VelmWord context = 0;
    VelmWord userData = request->userData;
    uint8_t* rowBuffer = nullptr;
    PaletteRecord* palette = nullptr;
    CodecState* state = nullptr;
    uint8_t* refRowStorage = nullptr;

    // A begin that fails still leaves through close, so endCallback runs for it too. The callback
    // may change userData, and the new value is stored back for the row calls.
    int32_t result = request->beginCallback(bitmap, &context, request->bitsPerPixel, &userData, &rowBuffer, 1,
                                            request->passThrough1, request->passThrough2, &palette);
    request->userData = userData;
    if (result != FLT_SUCCESS) goto close;

    result = writeHeader(file, bitmap, palette);
    if (result != FLT_SUCCESS) goto close;

    result = createCodecState(&state, file, bitmap->width, SAVE_IO_CAPACITY);
    if (result != FLT_SUCCESS) goto close;

    // One byte more than a row: with rowBytes 4, refRow[0] to refRow[3] are bytes 1 to 4 of the
    // block, and refRow[-1] is the guard.
    refRowStorage = static_cast<uint8_t*>(VELM_ALLOC(static_cast<uint32_t>(state->rowBytes) + 1, 1));
    if (!refRowStorage) {
        // The jump to close skips release, so the state must be destroyed here.
        destroyCodecState(state);
        result = FLT_OUT_OF_MEMORY;
        goto close;
    }
    refRowStorage[0] = 0;  // guard byte
    state->refRowStorage = refRowStorage;
    state->refRow = refRowStorage + 1;
    std::memset(state->refRow, 0, static_cast<size_t>(state->rowBytes));
    startEncoding(state);

    for (uint32_t rowIndex = 0; rowIndex < bitmap->height; ++rowIndex) {
        result = request->rowCallback(bitmap, context, rowBuffer, rowIndex, 1, request->userData,
                                      request->passThrough1, request->passThrough2, palette);
        if (result != FLT_SUCCESS) goto release;
        result = encodeRow(state, rowBuffer);
        if (result != FLT_SUCCESS) goto release;
    }
    // Reached only when every row was coded; a failed row skips the flush and keeps its own
    // result.
    result = flushEncoder(state);

release:
    VELM_FREE(refRowStorage);
    destroyCodecState(state);
close:
    kernelClose(file);
    request->endCallback(bitmap, &context, &userData, &rowBuffer, &palette);
    return result;
}

}  // namespace velm::filter
