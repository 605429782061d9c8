/*
 * Plays the host to the module's exports. Each call builds its request on the stack and passes the
 * address of its own state through the request as a plain word, which the callbacks cast back to
 * reach the caller's function. That state lives only until the export returns, so the module must
 * not call back later. The callbacks also report to one global observer.
 */
#include "module_harness.h"

#include "velm/kernel.h"

#include <cstring>

namespace velm::harness {

namespace {

// Shared by all saves and loads, and stays set until observeCallbacks replaces it; an empty
// function turns it off.
std::function<void(const char*)> g_observer;

void note(const char* event) {
    if (g_observer) g_observer(event);
}

// The state of one save: pointers to what the caller of save passed and to its result, and the row
// buffer and palette that onBegin lends to the module.
struct SaveHost {
    const RowFill* fill;
    const SaveSettings* settings;
    SaveResult* result;
    std::vector<uint8_t> rowBuffer;
    PaletteRecord palette;
};

int32_t onBegin(BitmapDesc*, VelmWord* context, int32_t, VelmWord* userData, uint8_t** rowBuffer, int32_t,
                VelmWord passThrough1, VelmWord, PaletteRecord** palette) {
    note("begin");
    auto* host = reinterpret_cast<SaveHost*>(passThrough1);
    *context = reinterpret_cast<VelmWord>(host);
    *rowBuffer = host->rowBuffer.data();
    *palette = &host->palette;
    // With 0 the word is left untouched, so the module keeps whatever it had put there.
    if (host->settings->beginUserData != 0) *userData = host->settings->beginUserData;
    return host->settings->beginResult;
}

int32_t onRow(BitmapDesc*, VelmWord context, uint8_t* rowBuffer, uint32_t rowIndex, int32_t, VelmWord,
              VelmWord passThrough1, VelmWord, PaletteRecord*) {
    note("row");
    auto* host = reinterpret_cast<SaveHost*>(context);
    // Checked before the fill function runs, so a lost context ends in an error code and not in a
    // row.
    if (passThrough1 != context) return -99;
    return (*host->fill)(rowIndex, rowBuffer);
}

int32_t onEnd(BitmapDesc*, VelmWord* context, VelmWord* userData, uint8_t**, PaletteRecord**) {
    note("end");
    auto* host = reinterpret_cast<SaveHost*>(*context);
    // A zero context is tolerated but not counted, so endCalls covers only the calls that carried
    // a context.
    if (host) {
        host->result->endCalls += 1;
        host->result->endSawContext = true;
    }
    *userData = 0xDEAD;  // must not reach SaveRequest.userData
    return 1;
}

int32_t onLoadRow(ImageInfo*, BitmapDesc* bitmap, const uint8_t* runRow, uint32_t rowFlags, uint32_t rowIndex,
                  int32_t, VelmWord userData) {
    note("load row");
    // userData is the address of load's sink, whose result goes back to the module unchanged.
    return (*reinterpret_cast<const RunRowSink*>(userData))(rowIndex, runRow, rowFlags, *bitmap);
}

}  // namespace

std::u16string kernelName(const std::string& path) { return std::u16string(path.begin(), path.end()); }

void observeCallbacks(std::function<void(const char*)> observer) { g_observer = std::move(observer); }

SaveResult save(const std::string& path, uint32_t width, uint32_t height, const RowFill& fill,
                const SaveSettings& settings) {
    SaveResult result;
    // One byte more than the packed row needs: width 1729 gives 217 + 1 = 218.
    SaveHost host{&fill, &settings, &result, std::vector<uint8_t>((width + 7) / 8 + 1), {}};
    std::memcpy(host.palette.colours, settings.colours, sizeof host.palette.colours);
    BitmapDesc bitmap{width, height, 0, settings.orientation, settings.xResolution, settings.yResolution};
    // Held in a variable because the request keeps only a pointer into it, which must stay valid
    // through fltSave.
    const std::u16string name = kernelName(path);
    SaveRequest request{name.c_str(), &bitmap, settings.bitsPerPixel, settings.userData,
                        reinterpret_cast<VelmWord>(&host), 0x5151, onBegin, onEnd, onRow};
    result.result = fltSave(&request);
    // Read back from the request after the call, so a test can see whether the save altered the
    // word.
    result.userDataAfter = request.userData;
    return result;
}

int32_t describe(const std::string& path, ImageInfo& info) {
    const std::u16string name = kernelName(path);
    const int32_t file = kernelOpen(name.c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ);
    if (file == -1) return 0;
    InfoRequest request{file, &info};
    const int32_t result = fltInfo(&request);
    // Closed whatever fltInfo returned, so a failed query leaves no file open.
    kernelClose(file);
    return result;
}

int32_t load(const std::string& path, BitmapDesc& bitmap, const ImageInfo& info, uint32_t ioBufferSize,
             const RunRowSink& sink) {
    // The request takes a pointer to writable info, so the module gets a copy and the caller's
    // stays as it was.
    ImageInfo infoCopy = info;
    const std::u16string name = kernelName(path);
    LoadRequest request{name.c_str(), &bitmap, onLoadRow, reinterpret_cast<VelmWord>(&sink), ioBufferSize, &infoCopy};
    return fltLoad(&request);
}

}  // namespace velm::harness
