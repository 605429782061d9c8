// libtiff's handles opened with per-handle handlers (libtiff 4.5's open
// options), for every reader and writer of TIFF in the library.
#include "tiff_handle.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <tiffio.h>
#include <unistd.h>

namespace velm::raster {

namespace {

std::string format(const char* fmt, va_list args) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, args);
    return buf;
}

int keepError(TIFF*, void* userData, const char*, const char* fmt, va_list args) {
    auto* said = static_cast<TiffSaid*>(userData);
    said->lastError = format(fmt, args);
    if (said->first.empty()) said->first = said->lastError;
    return 1;  // handled: libtiff's own handler is not called
}

bool isCcittDamage(const std::string& warning) { return warning.find(" at line ") != std::string::npos; }

int keepDamage(TIFF*, void* userData, const char*, const char* fmt, va_list args) {
    auto* said = static_cast<TiffSaid*>(userData);
    const std::string warning = format(fmt, args);
    if (!isCcittDamage(warning)) return 1;
    if (said->damage.empty()) said->damage = warning;
    if (said->first.empty()) said->first = warning;
    return 1;
}

// libtiff's options that send a handle's messages to `said`; libtiff copies
// them into the handle, so they go once it is open.
struct Options {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    explicit Options(TiffSaid* said) {
        TIFFOpenOptionsSetErrorHandlerExtR(opts, keepError, said);
        TIFFOpenOptionsSetWarningHandlerExtR(opts, keepDamage, said);
    }
    ~Options() { TIFFOpenOptionsFree(opts); }
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
};

std::string cause(const std::string& message, const char* fallback) {
    return message.empty() ? fallback : "TIFF: " + message;
}

}  // namespace

std::string TiffSaid::lastCause(const char* fallback) const {
    return cause(latest(), fallback);
}

std::string TiffSaid::firstCause(const char* fallback) const { return cause(first, fallback); }

TiffHandle::TiffHandle(const std::string& path, const char* mode) {
    Options options(&said);
    tif_ = TIFFOpenExt(path.c_str(), mode, options.opts);
}

TiffHandle::TiffHandle(int fd, const std::string& name, const char* mode) {
    if (fd < 0) return;
    Options options(&said);
    // libtiff closes the descriptor with the handle, but not when the open
    // fails; errno stays the open's.
    tif_ = TIFFFdOpenExt(fd, name.c_str(), mode, options.opts);
    if (!tif_) {
        const int e = errno;
        ::close(fd);
        errno = e;
    }
}

void TiffHandle::close() {
    if (tif_) TIFFClose(tif_);
    tif_ = nullptr;
}

std::string ccittCause(const std::string& message, uint32_t height) {
    if (message.find("Premature EOF") != std::string::npos || message.find("Premature EOL") != std::string::npos)
        return "its CCITT code ends before the page's " + std::to_string(height) + " rows do";
    return message.empty() ? "cannot decode the CCITT code" : "TIFF: " + message;
}

}  // namespace velm::raster
