// A host for tests: drives the module through its exports with callbacks
// from memory, and records the order of kernel calls and callbacks.
#pragma once

#include "bilevel_image.h"
#include "module_harness.h"
#include "velm/filter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velm::test {

// Kernel calls ("open", "close", "alloc", "free", "read", "write", "seek",
// "palette", "hook") and callbacks ("begin", "row", "end", "load row") in
// the order they happened, while recording.
void startRecording();
std::vector<std::string> stopRecording();

// The harness's settings of a save, and a row callback that fails at one row.
struct SaveOptions : harness::SaveSettings {
    int64_t failRowAt = -1;   // the row callback returns rowResult for this row
    int32_t rowResult = -3;
};

struct SaveOutcome : harness::SaveResult {
    std::vector<uint32_t> rowsFetched;
};

SaveOutcome saveImage(const BilevelImage& img, const std::string& path, const SaveOptions& options = {});

struct InfoOutcome {
    int32_t result = 0;
    ImageInfo info{};
};

// fltInfo on the file, opened and closed through the kernel; info starts as
// `initial`.
InfoOutcome describeFile(const std::string& path, const ImageInfo& initial = {});

struct LoadOptions {
    uint32_t ioBufferSize = 32768;
    int64_t failRowAt = -1;
    int32_t rowResult = 2;
};

struct LoadOutcome {
    int32_t result = 0;
    BilevelImage image;          // rows delivered; the rest stay 0
    BitmapDesc bitmap{};
    std::vector<uint32_t> rowFlags;
    uint8_t palette[8] = {};     // where kernelSetPalette put the colours
    std::string badRunRow;       // the first RunRow that broke its form
};

// fltLoad into a bitmap of the given size, as after `info`. The bitmap's
// other fields start as 0x5A5A5A5A so that changes show.
LoadOutcome loadFile(const std::string& path, uint32_t width, uint32_t height, const ImageInfo& info,
                     const LoadOptions& options = {});

// Save, describe, load: the image as it comes back.
LoadOutcome roundTrip(const BilevelImage& img, const std::string& path, const SaveOptions& options = {},
                      const LoadOptions& loadOptions = {});

}  // namespace velm::test
