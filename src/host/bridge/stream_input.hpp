// Inputs that can be read only once, front to back: standard input, a pipe
// given by name (<(...), /dev/stdin on a pipe, a FIFO), a terminal, a
// socket. Every reader of a name that is such an input reads it here, once:
// the host's own reads of the format (and so the C interface and Python's
// velm.read, info and check) and the conversion's InputFile. The input is
// judged by its first bytes, junk refused there; a description keeps the
// header and counts the rest; a reader that opens its input by name, or
// seeks in it, gets a copy that may grow only to a stated size for its
// kind, each write checked as it is made, kept where nothing is left behind
// when the process ends, however it ends. Exported for the conversion
// library, not installed.
#pragma once

#include "velm/host.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace velm {

// Whether NAME is read as a stream: "-", or a file that is not a regular
// file, a folder or a block device (a pipe, a FIFO, a terminal, a socket),
// its links followed; a /dev/fd/N of a regular file is that file.
VELM_HOST_API bool readsAsStream(const std::string& name);

// The kinds of input whose copies have limits of their own.
enum class StreamKind { TheFormat, OtherImage };
// The most bytes kept of a stream input of a kind (its default, or the one
// set), and its setting: 0 puts back the defaults (the format 256 MiB, any
// other image 1 GiB).
VELM_HOST_API uint64_t streamCopyLimit(StreamKind kind);
VELM_HOST_API void setStreamCopyLimit(uint64_t bytes);
// A byte count as the limits are stated ("256 MiB", "1 GiB", "1000 bytes").
VELM_HOST_API std::string byteCountText(uint64_t bytes);

// How much of a stream to keep, judged from its first bytes (at most
// STREAM_FIRST_BYTES, fewer only for a shorter input). `judge` throws to
// refuse the input (velm::Error, naming it as shown); else it says the
// most to keep and, in `kind` words, what the input is ("a PNG stream").
inline constexpr size_t STREAM_FIRST_BYTES = 12;
struct StreamJudgement {
    uint64_t keep = 0;
    std::string kind;
    // A description's copy: past `keep`, bytes are counted and dropped
    // rather than failing the input.
    bool countRest = false;
};
using StreamJudge = std::function<StreamJudgement(const uint8_t* first, size_t n)>;

// A stream input, read once: a name every reader opens, for a file that
// disappears with this process, and the stream's whole size.
class VELM_HOST_API StreamCopy {
public:
    // Reads the stream NAME ("-": descriptor 0), shown as `shown`. Throws
    // velm::Error naming `shown` with the cause: not open, a folder, empty,
    // refused by the judge, longer than it keeps, no room for the copy.
    StreamCopy(const std::string& name, const std::string& shown, const StreamJudge& judge);
    ~StreamCopy();
    StreamCopy(const StreamCopy&) = delete;
    StreamCopy& operator=(const StreamCopy&) = delete;
    const std::string& path() const { return path_; }
    // The whole stream's size; a description's copy holds its start.
    uint64_t size() const { return size_; }

private:
    void open(const std::string& shown, bool small);
    void fill(int in, const std::string& shown, const StreamJudge& judge);
    void release();
    std::string path_;
    int fd_ = -1;
    bool named_ = false;  // a registered temporary, where no unnamed file can be had
    uint64_t size_ = 0;
};

// The judge of the host's own reads: the format's magic, or "not a file of
// this format"; a description keeps the header alone.
VELM_HOST_API StreamJudgement judgeTheFormat(const uint8_t* first, size_t n, const std::string& shown, bool description);

}  // namespace velm
