// A host for tests: drives the module through its exports with callbacks
// from memory, and records the order of kernel calls and callbacks.
#pragma once

#include "bilevel_image.h"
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

struct SaveOptions {
    int32_t bitsPerPixel = 1;
    int32_t orientation = 1;
    int32_t xResolution = 300;
    int32_t yResolution = 300;
    uint8_t colours[2][4] = {{0xFF, 0xFF, 0xFF, 0x7E}, {0x00, 0x00, 0x00, 0x7F}};
    int32_t beginResult = 1;
    int64_t failRowAt = -1;   // the row callback returns rowResult for this row
    int32_t rowResult = -3;
    VelmWord userData = 0;     // SaveRequest.userData before the save
    VelmWord beginUserData = 0;  // what the begin callback stores, when not 0
};

struct SaveOutcome {
    int32_t result = 0;
    int endCalls = 0;
    VelmWord userDataAfter = 0;
    std::vector<uint32_t> rowsFetched;
    bool endSawContext = false;  // the end callback got the begin callback's context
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
    bool throughCheck = false;  // fltCheck in place of fltLoad
};

struct LoadOutcome {
    int32_t result = 0;
    BilevelImage image;          // rows delivered; the rest stay 0
    BitmapDesc bitmap{};
    std::vector<uint32_t> rowFlags;
    uint8_t palette[8] = {};     // where kernelSetPalette put the colours
    std::string badRunRow;       // the first RunRow that broke its form
    // throughCheck: what fltCheck reported.
    uint32_t damage = 0;
    uint32_t damageRow = 0;
    uint64_t streamBytes = 0;
};

// fltLoad (or fltCheck) into a bitmap of the given size, as after `info`. The bitmap's
// other fields start as 0x5A5A5A5A so that changes show.
LoadOutcome loadFile(const std::string& path, uint32_t width, uint32_t height, const ImageInfo& info,
                     const LoadOptions& options = {});

// Save, describe, load: the image as it comes back.
LoadOutcome roundTrip(const BilevelImage& img, const std::string& path, const SaveOptions& options = {},
                      const LoadOptions& loadOptions = {});

}  // namespace velm::test
