#include "stdio_output.h"

#include "velm/output_file.hpp"
#include "raster.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace velm::raster {

StdioOutput::StdioOutput(const std::string& path, const std::string& name) : path_(name.empty() ? path : name) {
    try {
        fd_ = openOutputDescriptor(path, false, path_);
    } catch (const Error& e) {
        throw writeError(path_, e);
    }
    // The stream closes a copy: the file's last close, whose result tells a
    // write the system had deferred, is the kernel's, as a save's is.
    const int copy = ::dup(fd_);
    if (copy == -1 || !(f_ = ::fdopen(copy, "wb"))) {
        const int e = errno;
        if (copy != -1) ::close(copy);
        ::close(fd_);
        throw writeError(path_, std::strerror(e));
    }
}

StdioOutput::~StdioOutput() {
    if (f_) std::fclose(f_);
    if (fd_ != -1) ::close(fd_);
}

void StdioOutput::close() {
    std::FILE* f = f_;
    f_ = nullptr;
    errno = 0;
    const bool flushed = std::fflush(f) == 0 && !std::ferror(f);
    int e = errno;
    const bool closed = std::fclose(f) == 0;
    if (!e) e = errno;
    const int fd = fd_;
    fd_ = -1;
    if (!flushed || !closed) {
        ::close(fd);
        throw writeError(path_, e ? std::strerror(e) : "write failed");
    }
    try {
        closeOutputDescriptor(fd, path_);
    } catch (const Error& err) {
        throw writeError(path_, err);
    }
}

}  // namespace velm::raster
