// One reader of every input that can be read only once (bridge/stream_input.hpp).
#include "stream_input.hpp"

#include "host_internal.h"

#include "velm/output_file.hpp"
#include "velm/velm.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace velm {

namespace {

constexpr uint64_t MiB = uint64_t(1) << 20;
constexpr uint64_t GiB = uint64_t(1) << 30;
// Of a description, the header and some: a long header's fields take 40
// bytes, and a longer header's size field is checked against the count.
constexpr uint64_t HEADER_KEPT = 4096;

std::atomic<uint64_t> copyLimit{0};

// The folder a copy is kept in: $TMPDIR as given (so that a folder that is
// not there, or may not be written, is named), else /tmp.
std::string copyFolder() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

// A failure of the system's (systemCause, an errno value) when not 0.
[[noreturn]] void fail(int32_t code, const std::string& shown, const std::string& cause, int systemCause = 0) {
    if (systemCause) throw Error::ofSystem(code, shown, systemCause, cause);
    throw Error(code, shown, cause);
}

// Why a read of the input failed, in the words of the other open failures.
std::string readCause(int e) {
    if (e == EBADF) return "is not open for reading (" + std::string(std::strerror(e)) + ")";
    if (e == EISDIR) return "is a directory";
    return "cannot be read: " + std::string(std::strerror(e));
}

// Up to n bytes, fewer only at the end of the input; -1 with errno.
ssize_t readSome(int fd, uint8_t* to, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, to + got, n - got);
        if (r == -1 && errno == EINTR) continue;
        if (r == -1) return -1;
        if (r == 0) break;
        got += size_t(r);
    }
    return ssize_t(got);
}

}  // namespace

bool readsAsStream(const std::string& name) {
    if (name == "-") return true;
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) return false;
    return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISBLK(st.st_mode);
}

uint64_t streamCopyLimit(StreamKind kind) {
    if (const uint64_t set = copyLimit.load()) return set;
    // The format's stream at the default pixel limit (2^30 pixels) is 128
    // MiB as bare bits; twice that is more than its coder makes of any
    // page. Other images: an 8-bit grey page at that limit.
    return kind == StreamKind::TheFormat ? 256 * MiB : GiB;
}

void setStreamCopyLimit(uint64_t bytes) { copyLimit = bytes; }

std::string byteCountText(uint64_t bytes) {
    if (bytes >= GiB && bytes % GiB == 0) return std::to_string(bytes / GiB) + " GiB";
    if (bytes >= MiB && bytes % MiB == 0) return std::to_string(bytes / MiB) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

StreamJudgement judgeTheFormat(const uint8_t* first, size_t n, const std::string& shown, bool description) {
    if (velmRecognises(first, n) != VELM_OK)
        throw Error(VELM_ERR_NOT_RECOGNISED, shown, Error::codeCause(VELM_ERR_NOT_RECOGNISED));
    return {description ? HEADER_KEPT : streamCopyLimit(StreamKind::TheFormat), "a stream of the format", description};
}

StreamCopy::StreamCopy(const std::string& name, const std::string& shown, const StreamJudge& judge) {
    // A descriptor by name is read through a new descriptor of it, at the
    // place it has come to, as standard input is (a socket cannot be opened
    // by name at all).
    int in = 0;
    bool own = false;
    if (name != "-") {
        const int n = descriptorNamed(name);
        in = n >= 0 ? ::fcntl(n, F_DUPFD_CLOEXEC, 0) : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (in == -1) {
            const int e = errno;
            fail(VELM_ERR_OPEN_FAILED, shown, e == EBADF ? readCause(e) : openFailureCause(e, false), e);
        }
        own = true;
    }
    try {
        fill(in, shown, judge);
    } catch (...) {
        if (own) ::close(in);
        release();
        throw;
    }
    if (own) ::close(in);
}

StreamCopy::~StreamCopy() { release(); }

void StreamCopy::release() {
    if (fd_ != -1) ::close(fd_);
    fd_ = -1;
    if (named_) temporaries::remove(path_);
    named_ = false;
}

// The copy: an unnamed file in the folder, which the system removes with
// the last descriptor, even when the process is killed; where the folder's
// file system has none, a memory file (the same bound holds, in memory);
// where the system has neither, a registered temporary, removed on exit
// and on the signals that remove outputs' temporaries.
void StreamCopy::open(const std::string& shown, bool small) {
    const std::string folder = copyFolder();
    auto cannot = [&](int e) {
        fail(VELM_ERR_CREATE_FAILED, shown, "cannot keep the copy its reader needs in " + folder + ": " + std::strerror(e));
    };
    auto proc = [&](int fd) {
        const std::string p = "/proc/self/fd/" + std::to_string(fd);
        if (::access(p.c_str(), R_OK | W_OK) == 0) {
            fd_ = fd;
            path_ = p;
            return true;
        }
        ::close(fd);
        return false;
    };
#if defined(__linux__)
    // A header's few KiB need no folder at all.
    if (small) {
        const int m = ::memfd_create("velm-stream-header", MFD_CLOEXEC);
        if (m != -1 && proc(m)) return;
    }
#else
    (void)small;
#endif
#if defined(O_TMPFILE)
    const int t = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (t != -1 && proc(t)) return;
    if (t == -1 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) cannot(errno);
#endif
#if defined(__linux__)
    const int m = ::memfd_create("velm-stream-input", MFD_CLOEXEC);
    if (m != -1 && proc(m)) return;
#endif
    try {
        path_ = temporaries::create(folder, "stdin", shown);
    } catch (const Error& e) {
        fail(VELM_ERR_CREATE_FAILED, shown, "cannot keep the copy its reader needs in " + folder + ": " + e.cause());
    }
    named_ = true;
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ == -1) cannot(errno);
}

void StreamCopy::fill(int in, const std::string& shown, const StreamJudge& judge) {
    struct stat st;
    if (::fstat(in, &st) != 0) {
        const int e = errno;
        fail(VELM_ERR_OPEN_FAILED, shown, readCause(e), e);
    }
    if (S_ISDIR(st.st_mode)) fail(VELM_ERR_OPEN_FAILED, shown, "is a directory", EISDIR);

    // Judged by its first bytes before anything is kept.
    uint8_t first[STREAM_FIRST_BYTES];
    const ssize_t n = readSome(in, first, sizeof first);
    if (n == -1) fail(VELM_ERR_READ_FAILED, shown, readCause(errno));
    if (n == 0) fail(VELM_ERR_READ_FAILED, shown, "is empty");
    const StreamJudgement judged = judge(first, size_t(n));
    const uint64_t limit = judged.keep;
    open(shown, judged.countRest);
    auto keep = [&](const uint8_t* p, size_t size) {
        while (size > 0) {
            const ssize_t w = ::write(fd_, p, size);
            if (w == -1 && errno == EINTR) continue;
            if (w == -1)
                fail(VELM_ERR_WRITE_FAILED, shown, "cannot keep the copy its reader needs in " + copyFolder() +
                                                       ": " + std::strerror(errno));
            p += w;
            size -= size_t(w);
        }
    };
    uint64_t total = uint64_t(n), kept = std::min<uint64_t>(total, limit);
    keep(first, size_t(kept));
    std::vector<uint8_t> buffer(65536);
    uint8_t* const buf = buffer.data();
    for (;;) {
        const ssize_t r = ::read(in, buf, buffer.size());
        if (r == -1 && errno == EINTR) continue;
        if (r == -1) fail(VELM_ERR_READ_FAILED, shown, readCause(errno));
        if (r == 0) break;
        total += uint64_t(r);
        if (kept < limit) {
            const size_t part = size_t(std::min<uint64_t>(uint64_t(r), limit - kept));
            keep(buf, part);
            kept += part;
        }
        if (total > limit && !judged.countRest)
            fail(VELM_ERR_STREAM_TOO_LONG, shown,
                 judged.kind + " longer than " + byteCountText(limit) + ", the most kept of one for its reader");
    }
    // A description reads the header alone; the rest was counted.
    size_ = total;
    if (named_) {
        ::close(fd_);
        fd_ = -1;
    }
}

namespace host {

bool isStreamName(const std::string& path) { return path != "-" && !isMemoryName(path) && readsAsStream(path); }

}  // namespace host

}  // namespace velm
