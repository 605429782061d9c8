// Inputs that can be read only once, front to back: standard input, a pipe
// given by name (<(...), /dev/stdin on a pipe, a FIFO), a terminal, a
// socket. Every command and every binding that takes such an input reads it
// here, once. The input is known by its first bytes, and junk is refused
// there; a description needs the header alone, the rest is counted and not
// kept; a reader that opens its input by name, or seeks in it (the module,
// PNG, TIFF, PDF), gets a copy that may grow only to a stated size for its
// kind, each write checked as it is made, and kept where nothing is left
// behind when the process ends, however it ends.
#pragma once

#include "raster.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velm::convert {

// What a command reads an input for.
struct InputNeeds {
    // The format it reads the input as, where it takes only one (the
    // format itself for check, info and decode) or the user named one;
    // else the input's first bytes say, or its name's extension.
    std::optional<raster::Format> format;
    // A description: the header, and the size of the whole.
    bool headerOnly = false;
};

// Whether NAME is read as a stream: "-", or a file that is not a regular
// file, a folder or a block device (a pipe, a FIFO, a terminal, a socket),
// its links followed; a /dev/fd/N of a regular file is that file.
bool readsAsStream(const std::string& name);

// The most bytes kept of a stream input for a reader of `format` (its
// default, or the one set), and its setting: 0 puts back the defaults (the
// format itself 256 MiB; PBM, PGM, PPM, PAM, PNG, TIFF and PDF 1 GiB).
uint64_t streamCopyLimit(raster::Format format);
void setStreamCopyLimit(uint64_t bytes);
// A byte count as the limits are stated ("256 MiB", "1 GiB", "1000 bytes").
std::string byteCountText(uint64_t bytes);

// A stream input, read once: a name every reader opens (a file that
// disappears with this process), and the input's format.
class StreamCopy {
public:
    // Reads the stream NAME ("-": descriptor 0), shown as `shown`. Throws
    // velm::Error naming `shown` with the cause: not open, a folder, empty,
    // not of the format needed, longer than its limit, no room for the copy.
    StreamCopy(const std::string& name, const std::string& shown, const InputNeeds& needs);
    ~StreamCopy();
    StreamCopy(const StreamCopy&) = delete;
    StreamCopy& operator=(const StreamCopy&) = delete;
    const std::string& path() const { return path_; }
    std::optional<raster::Format> format() const { return format_; }
    // The whole stream's size, of which a description's copy holds the start.
    uint64_t size() const { return size_; }

private:
    void open(const std::string& shown, bool small);
    void fill(int in, const std::string& name, const std::string& shown, const InputNeeds& needs);
    void release();
    std::string path_;
    int fd_ = -1;
    bool named_ = false;  // a registered temporary, where no unnamed file can be had
    std::optional<raster::Format> format_;
    uint64_t size_ = 0;
};

}  // namespace velm::convert
