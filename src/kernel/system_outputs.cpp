// Outputs on the operating system's files. A pipe, a terminal or a device
// is the reader's: it is opened write-only, so that this process never holds
// a reading end of its own output. A process that can also read its pipe
// never sees the reader go (no SIGPIPE, no EPIPE): once the pipe is full it
// waits for itself forever.
#include "kernel_registry.h"
#include "system_outputs.h"
#include "velm/kernel_outputs.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velm::kernel {

namespace {

thread_local int64_t threadFailedCloses = 0;
thread_local int threadCloseCause = 0;
thread_local int threadOpenCause = 0;

#if !defined(_WIN32)
// N of /dev/fd/N or /proc/self/fd/N (or /proc/PID/fd/N of this process),
// following the links that lead there (/dev/stdout is one).
std::optional<int> descriptorNamed(std::string name) {
    const std::string self = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (int hops = 0; hops < 8; ++hops) {
        for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"), self}) {
            if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size()) continue;
            const std::string digits = name.substr(prefix.size());
            if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
            return std::atoi(digits.c_str());
        }
        char target[4096];
        const ssize_t n = ::readlink(name.c_str(), target, sizeof target - 1);
        if (n <= 0) return std::nullopt;
        std::string next(target, size_t(n));
        if (next[0] != '/') {
            const size_t slash = name.rfind('/');
            next = (slash == std::string::npos ? std::string() : name.substr(0, slash + 1)) + next;
        }
        name = next;
    }
    return std::nullopt;
}
#endif

}  // namespace

void keepOpenCause(int cause) { threadOpenCause = cause; }

int openOutput(const std::string& name, int flags, unsigned perm) {
#if defined(_WIN32)
    (void)name, (void)flags, (void)perm;
    errno = ENOSYS;
    return -1;
#else
    // /dev/fd/N names descriptor N, and a new descriptor of it is what it
    // means (as /dev/fd is on other systems): reopening the object by its
    // /proc name takes access of its own (a reading end of a pipe, for a
    // read-write open) and fails on a socket.
    if (const auto fd = descriptorNamed(name)) {
        struct stat st;
        if (::fstat(*fd, &st) == 0 && !S_ISREG(st.st_mode)) {
            const int access = ::fcntl(*fd, F_GETFL);
            if (access == -1) return -1;
            if ((access & O_ACCMODE) == O_RDONLY) {
                errno = EBADF;
                return -1;
            }
            return ::fcntl(*fd, F_DUPFD_CLOEXEC, 0);
        }
    }
    struct stat st;
    if (::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        flags = (flags & ~(O_ACCMODE | O_TRUNC)) | O_WRONLY;
    int fd;
    do fd = ::open(name.c_str(), flags | O_CLOEXEC, mode_t(perm));
    while (fd == -1 && errno == EINTR);
    return fd;
#endif
}

int closeOutput(int fd) {
    Registry& r = registry();
    int fault = 0;
    {
        std::lock_guard<SpinLock> guard(r.lock);
        if (++r.outputCloses == r.plan.outputCloseFaultAt) fault = r.plan.outputCloseFaultCause;
    }
#if defined(_WIN32)
    int result = ::_close(fd);
#else
    int result = ::close(fd);
    // Linux has closed the descriptor even so, and what it reports after a
    // signal is not the file's failure.
    if (result != 0 && errno == EINTR) result = 0;
#endif
    int cause = errno;
    if (result == 0 && fault != 0) {
        result = -1;
        cause = fault;
    }
    if (result != 0) {
        ++threadFailedCloses;
        threadCloseCause = cause;
        errno = cause;
    }
    return result;
}

}  // namespace velm::kernel

using namespace velm::kernel;

extern "C" {

int velmKernelOpenOutput(const char* name, int readBack) {
    if (name == nullptr) {
        errno = EINVAL;
        keepOpenCause(EINVAL);
        return -1;
    }
#if defined(_WIN32)
    const int fd = openOutput(name, readBack, 0);
#else
    const int fd = openOutput(name, (readBack ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC, 0666);
#endif
    if (fd == -1) keepOpenCause(errno);
    return fd;
}

int velmKernelCloseOutput(int fd) { return closeOutput(fd); }

int velmKernelDescriptorNamed(const char* name) {
#if defined(_WIN32)
    (void)name;
    return -1;
#else
    if (name == nullptr) return -1;
    const auto fd = descriptorNamed(name);
    return fd ? *fd : -1;
#endif
}

int64_t velmKernelThreadFailedCloses(void) { return threadFailedCloses; }

int velmKernelThreadCloseCause(void) { return threadCloseCause; }

int velmKernelThreadOpenCause(void) { return threadOpenCause; }

}  // extern "C"
