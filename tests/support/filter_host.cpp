/*
 * Acts as the host program around the filter module: it builds save, info, load and check
 * requests, and its callbacks serve or collect rows in memory. A callback finds its data through a
 * VelmWord holding the address of a host struct, which is a local of the function making the
 * module call and so lives just for that call. Kernel events and callbacks are noted in one
 * process-wide list, which shows their relative order.
 */
#include "filter_host.h"

#include "codec_harness.h"
#include "temp_files.h"
#include "velm/kernel_control.h"

#include <cstring>

namespace velm::test {

namespace {

std::vector<std::string> g_events;
bool g_recording = false;

void note(const std::string& e) {
    if (g_recording) g_events.push_back(e);
}

// The service number indexes the table directly, so the names must stay in the order of the
// kernel's service codes and the number must lie within 0 to 9.
void onKernelEvent(void*, const VelmKernelEvent* e) {
    static const char* names[] = {"", "alloc", "free", "open", "close", "read", "write", "seek", "palette", "hook"};
    note(names[e->service]);
}

// Borrows the image, options and outcome, but owns the row buffer and palette whose addresses the
// begin callback hands to the module.
struct SaveHost {
    const BilevelImage* img;
    const SaveOptions* options;
    SaveOutcome* outcome;
    std::vector<uint8_t> rowBuffer;
    PaletteRecord palette;
};

// Stores the host's address as the context and fills the other outputs before returning
// beginResult, so they are set even when the options make the callback fail. A beginUserData of 0
// leaves the module's value untouched.
int32_t onBegin(BitmapDesc*, VelmWord* context, int32_t, VelmWord* userData, uint8_t** rowBuffer, int32_t,
                VelmWord passThrough1, VelmWord, PaletteRecord** palette) {
    note("begin");
    auto* host = reinterpret_cast<SaveHost*>(passThrough1);
    *context = reinterpret_cast<VelmWord>(host);
    *rowBuffer = host->rowBuffer.data();
    *palette = &host->palette;
    if (host->options->beginUserData != 0) *userData = host->options->beginUserData;
    return host->options->beginResult;
}

int32_t onRow(BitmapDesc*, VelmWord context, uint8_t* rowBuffer, uint32_t rowIndex, int32_t, VelmWord,
              VelmWord passThrough1, VelmWord, PaletteRecord*) {
    note("row");
    auto* host = reinterpret_cast<SaveHost*>(context);
    // The begin callback made the context equal to passThrough1, so a difference means one of them
    // was not carried through; -99 marks that case.
    if (passThrough1 != context) return -99;
    host->outcome->rowsFetched.push_back(rowIndex);
    // The index is widened to a signed 64-bit value, so the default failRowAt of -1 matches no
    // row. The failing row is already in rowsFetched but its pixels are not copied.
    if (static_cast<int64_t>(rowIndex) == host->options->failRowAt) return host->options->rowResult;
    std::memcpy(rowBuffer, host->img->row(rowIndex), host->img->rowBytes());
    return 1;
}

// A zero context is accepted without touching any outcome, so endCalls counts just the calls that
// carried a context.
int32_t onEnd(BitmapDesc*, VelmWord* context, VelmWord* userData, uint8_t**, PaletteRecord**) {
    note("end");
    auto* host = reinterpret_cast<SaveHost*>(*context);
    if (host) {
        host->outcome->endCalls += 1;
        host->outcome->endSawContext = true;
    }
    *userData = 0xDEAD;  // must not reach SaveRequest.userData
    return 1;
}

struct LoadHost {
    LoadOutcome* outcome;
    const LoadOptions* options;
};

// A row is expanded only if its runs fit the bitmap's width and its index lies inside the image,
// since the expansion itself checks neither. This happens before the forced result, so the row at
// failRowAt is still delivered to the image.
int32_t onLoadRow(ImageInfo*, BitmapDesc* bitmap, const uint8_t* runRow, uint32_t rowFlags, uint32_t rowIndex,
                  int32_t, VelmWord userData) {
    note("load row");
    auto* host = reinterpret_cast<LoadHost*>(userData);
    LoadOutcome& out = *host->outcome;
    out.rowFlags.push_back(rowFlags);
    const std::string bad = checkRunRow(runRow, bitmap->width);
    if (!bad.empty() && out.badRunRow.empty()) out.badRunRow = "row " + std::to_string(rowIndex) + ": " + bad;
    if (bad.empty() && rowIndex < out.image.height) runRowToPacked(runRow, bitmap->width, out.image.row(rowIndex));
    if (static_cast<int64_t>(rowIndex) == host->options->failRowAt) return host->options->rowResult;
    return 1;
}

}  // namespace

// Drops the events of an earlier recording, and raises the flag before installing the trace so
// that note() accepts events from the first one on.
void startRecording() {
    g_events.clear();
    g_recording = true;
    velmKernelSetTrace(onKernelEvent, nullptr);
}

// Returns a copy; the list itself stays until the next start.
std::vector<std::string> stopRecording() {
    velmKernelSetTrace(nullptr, nullptr);
    g_recording = false;
    return g_events;
}

SaveOutcome saveImage(const BilevelImage& img, const std::string& path, const SaveOptions& options) {
    SaveOutcome outcome;
    // The host, bitmap, name and request are locals that the request refers to by address, so they
    // must stay alive until fltSave returns.
    SaveHost host{&img, &options, &outcome, std::vector<uint8_t>(img.rowBytes() + 1), {}};
    std::memcpy(host.palette.colours, options.colours, sizeof host.palette.colours);
    BitmapDesc bitmap{img.width, img.height, 0, options.orientation, options.xResolution, options.yResolution};
    const std::u16string name = utf16(path);
    SaveRequest request{name.c_str(), &bitmap, options.bitsPerPixel, options.userData,
                        reinterpret_cast<VelmWord>(&host), 0x5151, onBegin, onEnd, onRow};
    outcome.result = fltSave(&request);
    // Read back from the request, so a test can see whether the save changed the caller's value.
    outcome.userDataAfter = request.userData;
    return outcome;
}

// If the file can't be opened, the result stays 0 and info stays equal to initial.
InfoOutcome describeFile(const std::string& path, const ImageInfo& initial) {
    InfoOutcome out;
    out.info = initial;
    const std::u16string name = utf16(path);
    const int32_t file = kernelOpen(name.c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ);
    if (file == -1) return out;
    InfoRequest request{file, &out.info};
    out.result = fltInfo(&request);
    kernelClose(file);
    return out;
}

LoadOutcome loadFile(const std::string& path, uint32_t width, uint32_t height, const ImageInfo& info,
                     const LoadOptions& options) {
    LoadOutcome out;
    out.image = blankImage(width, height);
    // Filled with a pattern so that palette bytes the load doesn't write can be told from real
    // colours.
    std::memset(out.palette, 0xA5, sizeof out.palette);
    out.bitmap = BitmapDesc{width, height, reinterpret_cast<VelmWord>(out.palette), 0x5A5A5A5A, 0x5A5A5A5A, 0x5A5A5A5A};
    LoadHost host{&out, &options};
    // The request takes a pointer to modifiable info, so a copy keeps the caller's const object
    // out of reach.
    ImageInfo infoCopy = info;
    const std::u16string name = utf16(path);
    CheckRequest check{};
    check.damage = 0xA5A5A5A5;  // so that a field left unset shows
    check.load = LoadRequest{name.c_str(), &out.bitmap, onLoadRow, reinterpret_cast<VelmWord>(&host),
                             options.ioBufferSize, &infoCopy};
    // Both routes use the same load request; fltCheck gets it wrapped in the larger structure,
    // which adds the damage and stream-size fields.
    out.result = options.throughCheck ? fltCheck(&check) : fltLoad(&check.load);
    if (options.throughCheck) {
        out.damage = check.damage;
        out.damageRow = check.damageRow;
        // The cast comes before the shift so that the high half isn't lost: high 1 and low 2 give
        // 0x100000002.
        out.streamBytes = (uint64_t(check.streamBytesHigh) << 32) | check.streamBytesLow;
    }
    // The palette word pointed into this outcome; keep the bitmap printable.
    out.bitmap.paletteWord = 0;
    return out;
}

// Stops at the first step that fails: a failed save returns its own result, a failed description
// returns -1000. The load takes its size from the description and not from img, so a wrongly
// stored size shows up in the returned image.
LoadOutcome roundTrip(const BilevelImage& img, const std::string& path, const SaveOptions& options,
                      const LoadOptions& loadOptions) {
    LoadOutcome out;
    out.result = saveImage(img, path, options).result;
    if (out.result != 1) return out;
    const InfoOutcome info = describeFile(path);
    if (info.result != 1) { out.result = -1000; return out; }
    return loadFile(path, info.info.width, info.info.height, info.info, loadOptions);
}

}  // namespace velm::test
