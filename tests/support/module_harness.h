// A host for the module's exports, as an imaging kernel drives them: a save
// whose rows come from a function, an info query through the kernel, and a
// load whose RunRows go to a function, each with its callbacks and records
// filled in one way. The tests (filter_host.h on top of it), the fuzz
// targets and the benchmarks all drive the module through it. Needs only the
// module and its kernel: no GoogleTest, no host library.
#pragma once

#include "velm/filter.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velm::harness {

// The name the kernel opens: the path's bytes as UTF-16 (the tests' and the
// fuzzers' paths are ASCII).
std::u16string kernelName(const std::string& path);

// Called with "begin", "row", "end" and "load row" as the module calls each
// callback (nothing when empty): for a test that records their order.
void observeCallbacks(std::function<void(const char*)> observer);

// Fills `row` with packed row y; returns the callback's result (1 goes on).
using RowFill = std::function<int32_t(uint32_t y, uint8_t* row)>;

struct SaveSettings {
    int32_t bitsPerPixel = 1;
    int32_t orientation = 1;
    int32_t xResolution = 300;
    int32_t yResolution = 300;
    uint8_t colours[2][4] = {{0xFF, 0xFF, 0xFF, 0x7E}, {0x00, 0x00, 0x00, 0x7F}};
    int32_t beginResult = 1;
    VelmWord userData = 0;       // SaveRequest.userData before the save
    VelmWord beginUserData = 0;  // what the begin callback stores, when not 0
};

struct SaveResult {
    int32_t result = 0;
    int endCalls = 0;
    VelmWord userDataAfter = 0;
    bool endSawContext = false;  // the end callback got the begin callback's context
};

// fltSave of a width x height image whose rows `fill` gives. The row
// callback returns -99 if its pass-through word is not the begin callback's
// context; the end callback writes 0xDEAD to the user data it is handed,
// which must not reach SaveRequest.userData.
SaveResult save(const std::string& path, uint32_t width, uint32_t height, const RowFill& fill,
                const SaveSettings& settings = {});

// fltInfo on the file, opened and closed through the kernel; `info` keeps
// what it held where the query does not write. 0, as for another format,
// when the kernel cannot open the file.
int32_t describe(const std::string& path, ImageInfo& info);

// Receives row y's RunRow and row flags; returns the callback's result.
using RunRowSink = std::function<int32_t(uint32_t y, const uint8_t* runRow, uint32_t flags, const BitmapDesc& bitmap)>;

// fltLoad into `bitmap` (its size as after `info`), with the I/O buffer size.
int32_t load(const std::string& path, BitmapDesc& bitmap, const ImageInfo& info, uint32_t ioBufferSize,
             const RunRowSink& sink);

}  // namespace velm::harness
