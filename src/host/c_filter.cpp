// The C interface's whole-file operations, each a thin layer over the C++
// host's: load the module, describe, read, write.
#include "c_api_internal.h"
#include "host_internal.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace velm::capi {

// Carries C calls to the C++ filter and brings results back as codes and plain records. An
// operation checks its arguments, lays the caller's options over the defaults, and passes lambdas
// that copy rows or call the caller's callbacks. On reads the start lambda must run before the
// first row, because it sets the row size that the row lambda uses. A failure is thrown as an
// exception, which unwinds through the C++ host and becomes the thread's last error and the
// returned code. Records cross the boundary with the size the caller states for them.
void fillInfo(const ImageDescription& d, VelmInfo* info, size_t infoSize) {
    if (!info) return;
    VelmInfo v{};
    v.headerKind = d.headerKind == HeaderKind::Long ? VELM_HEADER_LONG : VELM_HEADER_SHORT;
    host::copyHeaderFacts(d, v);
    for (int e = 0; e < 2; ++e) v.colours[e] = VelmColour{d.colours[e].r, d.colours[e].g, d.colours[e].b};
    v.fileSize = d.fileSize;
    v.streamSize = d.streamSize;
    v.trailingBytes = d.trailingByteCount;
    // Copies the smaller of the two sizes: a caller with a shorter record gets only its leading
    // fields, and bytes beyond sizeof v in a longer one stay as they were.
    std::memcpy(info, &v, std::min(infoSize, sizeof v));
}

WriteOptions writeOptions(const VelmWriteOptions* options, size_t optionsSize) {
    VelmWriteOptions given;
    // Defaults go in first and the caller's bytes over them, so a field that lies past optionsSize
    // keeps its default.
    velmWriteOptionsInit(&given, sizeof given);
    if (options) std::memcpy(&given, options, std::min(optionsSize, sizeof given));
    WriteOptions w;
    w.xResolution = given.xResolution;
    w.yResolution = given.yResolution;
    w.orientation = given.orientation;
    for (int e = 0; e < 2; ++e) w.colours[e] = Colour{given.colours[e].r, given.colours[e].g, given.colours[e].b};
    return w;
}

namespace {

// A std::string must not be built from a null pointer, and the path may be the very argument that
// is missing.
const char* nameOf(const char* path) { return path ? path : ""; }

// Throws rather than returns, so it belongs inside a body whose exceptions end in
// setErrorFromException.
void needArguments(bool ok, const char* path, const char* what) {
    if (!ok) throw Failure{VELM_ERR_INVALID_ARGUMENT, nameOf(path), what};
}

// Whether height rows of rowBytes fit a buffer of that stride and size.
bool fits(uint32_t height, uint64_t rowBytes, size_t stride, size_t bufferSize) {
    // An image without rows fits even a null buffer of size 0.
    if (height == 0) return true;
    // Passing this test keeps the subtraction below from wrapping, and leaves stride 0 possible
    // only for empty rows. Dividing avoids a product that could overflow. For 3 rows of 2 bytes at
    // stride 4, a 10-byte buffer gives (10 - 2) / 4 = 2, enough for the 2 rows before the last; 9
    // bytes give 1 and are refused.
    if (stride < rowBytes || bufferSize < rowBytes) return false;
    // The last row needs only its own bytes, not a whole stride.
    return stride == 0 || uint64_t(height - 1) <= (bufferSize - rowBytes) / stride;
}

}  // namespace

ReadOptions readOptions(const VelmFilter* filter, const VelmReadOptions* options, size_t optionsSize) {
    VelmReadOptions given;
    // The starting value is the filter's own pixel limit, so null options or an optionsSize of 0
    // leave that limit in force.
    velmReadOptionsInit(filter, &given, sizeof given);
    if (options) std::memcpy(&given, options, std::min(optionsSize, sizeof given));
    ReadOptions r;
    r.maxPixels = given.maxPixels;
    return r;
}

}  // namespace velm::capi

using namespace velm;
using namespace velm::capi;

namespace {

// The C reads' callbacks on the C++ read, strict or keeping the rows before
// damage (then its warning, if any).
std::optional<std::string> readRowsThrough(const VelmFilter* filter, const char* path, const VelmReadOptions* options,
                                           size_t optionsSize, VelmStartSink start, VelmRowSink sink, void* user,
                                           bool keepingDamage) {
    needArguments(filter && path && sink, path, "no filter, file name or row callback");
    size_t rowBytes = 0;
    // Holds rowBytes by reference: it is still 0 here and gets its value in onStart.
    const RowSink rows = [&](uint32_t y, const uint8_t* row) {
        // Throwing is how a callback's refusal gets out of the C++ read; y becomes the row in the
        // last error.
        if (sink(user, y, row, rowBytes) != VELM_OK) throw Failure{VELM_ERR_STOPPED, path, "stopped by the row callback", y};
    };
    const auto onStart = [&](const ImageDescription& about) {
        // One bit a pixel, rounded up to whole bytes: width 17 gives (17 + 7) / 8 = 3. Set ahead
        // of the return below, so rows have their size even when the caller gave no start
        // callback.
        rowBytes = (size_t(about.width) + 7) / 8;
        if (!start) return;
        VelmInfo info;
        fillInfo(about, &info, sizeof info);
        if (start(user, &info) != VELM_OK) throw Failure{VELM_ERR_STOPPED, path, "stopped before the first row"};
    };
    const ReadOptions read = readOptions(filter, options, optionsSize);
    if (!keepingDamage) {
        // In the strict read damage leaves as an exception, so a normal return has no warning to
        // pass on.
        filter->filter.readRows(path, rows, read, onStart);
        return std::nullopt;
    }
    return readRowsKeepingDamage(filter->filter, path, displayName(path), rows, read, onStart).warning;
}

}  // namespace

extern "C" {

void velmWriteOptionsInit(VelmWriteOptions* options, size_t optionsSize) {
    if (!options) return;
    // Taken from a default-constructed WriteOptions, so the C defaults follow the C++ ones without
    // a second list.
    const WriteOptions d;
    VelmWriteOptions v{};
    v.xResolution = d.xResolution;
    v.yResolution = d.yResolution;
    v.orientation = d.orientation;
    for (int e = 0; e < 2; ++e) v.colours[e] = VelmColour{d.colours[e].r, d.colours[e].g, d.colours[e].b};
    std::memcpy(options, &v, std::min(optionsSize, sizeof v));
}

// Returns a handle, not a code, so it catches for itself instead of using guarded: null means
// failure, with the reason in the last error. The caller owns the handle and gives it back with
// velmFilterFree.
VelmFilter* velmFilterLoad(const char* modulePath) {
    clearError();
    try {
        return new VelmFilter{Filter::load(modulePath ? modulePath : "")};
    } catch (const std::bad_alloc&) {
        setError(VELM_ERR_OUT_OF_MEMORY, "", "out of memory", -1);
    } catch (const std::exception& e) {
        setError(VELM_ERR_NO_MODULE, modulePath ? modulePath : "", e.what(), -1);
    }
    return nullptr;
}

void velmFilterFree(VelmFilter* filter) { delete filter; }

void velmFilterSetMaxPixels(VelmFilter* filter, uint64_t maxPixels) {
    if (filter) filter->filter.setMaxPixels(maxPixels);
}

uint64_t velmFilterMaxPixels(const VelmFilter* filter) {
    // Accepting a null filter lets velmReadOptionsInit fill in a limit before any filter is
    // loaded.
    return filter ? filter->filter.maxPixels() : VELM_DEFAULT_MAX_PIXELS;
}

void velmReadOptionsInit(const VelmFilter* filter, VelmReadOptions* options, size_t optionsSize) {
    if (!options) return;
    VelmReadOptions v{};
    v.maxPixels = velmFilterMaxPixels(filter);
    std::memcpy(options, &v, std::min(optionsSize, sizeof v));
}

int32_t velmDescribe(const VelmFilter* filter, const char* path, VelmInfo* info, size_t infoSize) {
    // Declared outside the guarded body so that it outlives it: the guard's catch looks the
    // display name up after the body has unwound.
    const DisplayNameHold hold(path);
    return guarded([&] {
        needArguments(filter && path, path, "no filter or no file name");
        ImageDescription d = filter->filter.describe(path);
        // Reached only when describe succeeds; on a failure the caller's record is left untouched.
        fillInfo(d, info, infoSize);
        return VELM_OK;
    });
}

int32_t velmRead(const VelmFilter* filter, const char* path, uint8_t* pixels, size_t stride, size_t bufferSize,
                 VelmInfo* info, size_t infoSize) {
    return velmRead2(filter, path, pixels, stride, bufferSize, nullptr, 0, info, infoSize);
}

int32_t velmRead2(const VelmFilter* filter, const char* path, uint8_t* pixels, size_t stride, size_t bufferSize,
                  const VelmReadOptions* options, size_t optionsSize, VelmInfo* info, size_t infoSize) {
    const DisplayNameHold hold(path);
    return guarded([&] {
        needArguments(filter && path, path, "no filter or no file name");
        size_t rowBytes = 0;
        ImageDescription d = filter->filter.readRows(
            path,
            [&](uint32_t y, const uint8_t* row) {
                // A 0-wide image's rows are empty and its pixels may be NULL,
                // which memcpy must not be given even for no bytes.
                if (rowBytes) std::memcpy(pixels + size_t(y) * stride, row, rowBytes);
            },
            readOptions(filter, options, optionsSize),
            [&](const ImageDescription& about) {
                // Checked once the dimensions are known and before a row is copied, so a buffer
                // that is too small is refused without being written to. Null pixels pass only for
                // an image with zero width or height.
                if (!fits(about.height, (uint64_t(about.width) + 7) / 8, stride, bufferSize) ||
                    (!pixels && about.height && about.width))
                    throw Failure{VELM_ERR_BUFFER_TOO_SMALL, path,
                                  "a " + std::to_string(about.width) + "x" + std::to_string(about.height) +
                                      " image does not fit the buffer"};
                // The row lambda above copies this many bytes, so it must be set before the first
                // row arrives.
                rowBytes = (size_t(about.width) + 7) / 8;
            });
        fillInfo(d, info, infoSize);
        return VELM_OK;
    });
}

int32_t velmReadRows(const VelmFilter* filter, const char* path, VelmStartSink start, VelmRowSink sink,
                     void* user) {
    return velmReadRows2(filter, path, nullptr, 0, start, sink, user);
}

int32_t velmReadRows2(const VelmFilter* filter, const char* path, const VelmReadOptions* options, size_t optionsSize,
                      VelmStartSink start, VelmRowSink sink, void* user) {
    const DisplayNameHold hold(path);
    return guarded([&] {
        readRowsThrough(filter, path, options, optionsSize, start, sink, user, false);
        return VELM_OK;
    });
}

int32_t velmReadRowsKeepingDamage(const VelmFilter* filter, const char* path, const VelmReadOptions* options,
                                  size_t optionsSize, VelmStartSink start, VelmRowSink sink, void* user,
                                  const char** warning) {
    const DisplayNameHold hold(path);
    // Owns the text behind *warning, which therefore stays valid until a later call on this thread
    // stores another warning.
    thread_local std::string said;
    // Cleared ahead of the guard, so the caller finds null after a failure as well as after a read
    // without damage.
    if (warning) *warning = nullptr;
    return guarded([&] {
        const std::optional<std::string> w = readRowsThrough(filter, path, options, optionsSize, start, sink, user, true);
        if (w && warning) {
            said = *w;
            *warning = said.c_str();
        }
        return VELM_OK;
    });
}

int32_t velmCheck(const VelmFilter* filter, const char* path, const VelmReadOptions* options, size_t optionsSize,
                  VelmInfo* info, size_t infoSize) {
    const DisplayNameHold hold(path);
    clearError();
    try {
        needArguments(filter && path, path, "no filter or no file name");
        const CheckReport report = filter->filter.check(path, readOptions(filter, options, optionsSize));
        // Filled in before the finding is thrown, so the caller gets the description of a damaged
        // file along with the error code.
        fillInfo(report.description, info, infoSize);
        if (!report.finding) return VELM_OK;
        // Thrown so that a finding takes the same path as any other failure: its code becomes the
        // result and its details the last error.
        throw *report.finding;
    } catch (...) {
        return setErrorFromException();
    }
}

int32_t velmWrite(const VelmFilter* filter, const char* path, uint32_t width, uint32_t height, const uint8_t* pixels,
                  size_t stride, size_t bufferSize, const VelmWriteOptions* options, size_t optionsSize) {
    return guarded([&] {
        // Null pixels are accepted when either dimension is 0, as there is then nothing to copy.
        needArguments(filter && path && (pixels || !width || !height), path, "no filter, file name or pixels");
        const size_t rowBytes = (size_t(width) + 7) / 8;
        // Tested before writeRows is called, so a buffer that is too small ends the call before
        // any writing starts.
        if (!fits(height, rowBytes, stride, bufferSize))
            throw Failure{VELM_ERR_BUFFER_TOO_SMALL, path, "the buffer is smaller than the image"};
        filter->filter.writeRows(path, width, height, writeOptions(options, optionsSize),
                                 [&](uint32_t y, uint8_t* row) {
                                     // Row y starts at y * stride, so padding between the caller's
                                     // rows is skipped and not written.
                                     if (rowBytes) std::memcpy(row, pixels + size_t(y) * stride, rowBytes);
                                 });
        return VELM_OK;
    });
}

int32_t velmWriteRows(const VelmFilter* filter, const char* path, uint32_t width, uint32_t height,
                      VelmRowSource source, void* user, const VelmWriteOptions* options, size_t optionsSize) {
    return guarded([&] {
        needArguments(filter && path && source, path, "no filter, file name or row callback");
        const size_t rowBytes = (size_t(width) + 7) / 8;
        filter->filter.writeRows(path, width, height, writeOptions(options, optionsSize), [&](uint32_t y, uint8_t* row) {
            // The callback fills row with rowBytes bytes; any result but VELM_OK ends the write
            // with VELM_ERR_STOPPED and this row's number.
            if (source(user, y, row, rowBytes) != VELM_OK)
                throw Failure{VELM_ERR_STOPPED, path, "stopped by the row callback", y};
        });
        return VELM_OK;
    });
}

}  // extern "C"
