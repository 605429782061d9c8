/*
 * Runs saves, info queries and loads of in-memory images through the module harness and gathers
 * what came back in outcome structs. While recording, the kernel's trace and the harness's
 * callback observer both append to the one list g_events, which is what puts kernel calls and
 * callbacks in a single order. Call startRecording before the operation and stopRecording after
 * it.
 */
#include "filter_host.h"

#include "codec_harness.h"
#include "module_harness.h"
#include "kernel_control.h"

#include <cstring>

namespace velm::test {

namespace {

std::vector<std::string> g_events;
bool g_recording = false;

void note(const std::string& e) {
    if (g_recording) g_events.push_back(e);
}

void onKernelEvent(void*, const VelmKernelEvent* e) {
    // Indexed by the service number, so the order here must match the kernel's numbering; slot 0
    // is a blank placeholder.
    static const char* names[] = {"", "alloc", "free", "open", "close", "read", "write", "seek", "palette", "hook"};
    note(names[e->service]);
}

}  // namespace

void startRecording() {
    g_events.clear();
    g_recording = true;
    velmKernelSetTrace(onKernelEvent, nullptr);
    harness::observeCallbacks([](const char* event) { note(event); });
}

std::vector<std::string> stopRecording() {
    // Both sources are detached before the list is returned. It is returned as a copy, and the
    // next startRecording clears the original.
    velmKernelSetTrace(nullptr, nullptr);
    harness::observeCallbacks({});
    g_recording = false;
    return g_events;
}

SaveOutcome saveImage(const BilevelImage& img, const std::string& path, const SaveOptions& options) {
    SaveOutcome outcome;
    const harness::SaveResult r = harness::save(path, img.width, img.height, [&](uint32_t y, uint8_t* row) {
        // Noted before the failure test, so the failing row is in the list too. The default
        // failRowAt of -1 equals no row, since y is widened without a sign.
        outcome.rowsFetched.push_back(y);
        if (static_cast<int64_t>(y) == options.failRowAt) return options.rowResult;
        std::memcpy(row, img.row(y), img.rowBytes());
        return int32_t(1);
    }, options);
    // Assigns only the base part; the rowsFetched that the callback filled during the save stays.
    static_cast<harness::SaveResult&>(outcome) = r;
    return outcome;
}

InfoOutcome describeFile(const std::string& path, const ImageInfo& initial) {
    InfoOutcome out;
    out.info = initial;
    out.result = harness::describe(path, out.info);
    return out;
}

LoadOutcome loadFile(const std::string& path, uint32_t width, uint32_t height, const ImageInfo& info,
                     const LoadOptions& options) {
    LoadOutcome out;
    out.image = blankImage(width, height);
    // A fill pattern, so that a palette the load never wrote can be told from one it did.
    std::memset(out.palette, 0xA5, sizeof out.palette);
    out.bitmap = BitmapDesc{width, height, reinterpret_cast<VelmWord>(out.palette), 0x5A5A5A5A, 0x5A5A5A5A, 0x5A5A5A5A};
    out.result = harness::load(path, out.bitmap, info, options.ioBufferSize,
                               [&](uint32_t y, const uint8_t* runRow, uint32_t flags, const BitmapDesc& bitmap) {
        out.rowFlags.push_back(flags);
        const std::string bad = checkRunRow(runRow, bitmap.width);
        if (!bad.empty() && out.badRunRow.empty()) out.badRunRow = "row " + std::to_string(y) + ": " + bad;
        // Only a row that passed the check is expanded, and only if it lies within the image; a
        // broken one leaves its pixels 0.
        if (bad.empty() && y < out.image.height) runRowToPacked(runRow, bitmap.width, out.image.row(y));
        // Tested last, so the failing row's flags and pixels are already recorded when the load is
        // told to stop.
        if (static_cast<int64_t>(y) == options.failRowAt) return options.rowResult;
        return int32_t(1);
    });
    // The palette word pointed into this outcome; keep the bitmap printable.
    out.bitmap.paletteWord = 0;
    return out;
}

LoadOutcome roundTrip(const BilevelImage& img, const std::string& path, const SaveOptions& options,
                      const LoadOptions& loadOptions) {
    LoadOutcome out;
    out.result = saveImage(img, path, options).result;
    if (out.result != 1) return out;
    const InfoOutcome info = describeFile(path);
    // A failed save returns its own result above; -1000 marks a failure of the describe step
    // instead.
    if (info.result != 1) { out.result = -1000; return out; }
    // The size comes from the file's info, not from `img`, so a wrongly stored size shows in the
    // comparison.
    return loadFile(path, info.info.width, info.info.height, info.info, loadOptions);
}

}  // namespace velm::test
