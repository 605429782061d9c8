// Where an output goes: which file is replaced, which is written in place,
// and how a staged temporary becomes the output.
#include "host_internal.h"
#include "velm/kernel_outputs.h"
#include "velm/output_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace velm {

namespace fs = std::filesystem;

namespace {

// The system's cause (an errno value) of an output that cannot be made,
// kept with the error.
[[noreturn]] void fail(const std::string& target, int systemCause) {
    throw Error::ofSystem(FLT_CREATE_FAILED, target, systemCause, std::strerror(systemCause));
}

// The regular file a name stands for once its symbolic links are followed
// (the system's own answer, so that links through /proc need no reading);
// a dangling link stands for the file it would create.
std::string followLinks(const std::string& name) {
    if (char* real = ::realpath(name.c_str(), nullptr)) {
        std::string p = real;
        std::free(real);
        return p;
    }
    std::string p = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat ls;
        if (::lstat(p.c_str(), &ls) != 0 || !S_ISLNK(ls.st_mode)) return p;
        std::error_code ec;
        const fs::path link = fs::read_symlink(p, ec);
        if (ec) return p;
        p = link.is_absolute() ? link.string() : (fs::path(p).parent_path() / link).string();
    }
    fail(name, ELOOP);
}

// Whether this process may write the file: the system's answer, and for the
// superuser, who may write anything, whether the file says it may be
// written at all (as rm and mv ask before touching a write-protected file).
bool mayWrite(const std::string& path, const struct stat& st) {
    if (::access(path.c_str(), W_OK) != 0) return false;
    if (::geteuid() == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
        errno = EACCES;
        return false;
    }
    return true;
}

std::string folderOf(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

std::string temporaryFolder() {
    std::error_code ec;
    const fs::path t = fs::temp_directory_path(ec);
    return ec ? "/tmp" : t.string();
}

// Copies the whole file at `from` to the open descriptor.
void copyTo(const std::string& from, int to, const std::string& target) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in == -1) fail(target, errno);
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n == -1 && errno == EINTR) continue;
        if (n == -1) {
            const int e = errno;
            ::close(in);
            fail(target, e);
        }
        if (n == 0) break;
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::write(to, buf + off, size_t(n - off));
            if (w == -1 && errno == EINTR) continue;
            if (w == -1) {
                const int e = errno;
                ::close(in);
                fail(target, e);
            }
            off += w;
        }
    }
    ::close(in);
}

}  // namespace

OutputFile::OutputFile(const std::string& target, Access access) : target_(target), resolved_(target) {
    if (const int fd = descriptorNamed(target); fd >= 0) {
        intoDescriptor(fd, access);
        return;
    }
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw Error::ofSystem(FLT_CREATE_FAILED, target, EISDIR);
        if (!S_ISREG(st.st_mode)) {
            // A device, FIFO or socket is the reader's, not ours to replace:
            // it is opened by the name given, links and all.
            if (!mayWrite(target, st)) fail(target, errno);
            if (access == Access::Sequential) {
                path_ = resolved_;
                return;
            }
            path_ = temporaries::create(temporaryFolder(), fs::path(resolved_).filename().string(), target);
            staged_ = copyInto_ = true;
            return;
        }
        // An output the user may not write stays as it is.
        if (!mayWrite(target, st)) fail(target, errno);
        resolved_ = followLinks(target);
        keepMode_ = true;
        mode_ = st.st_mode & 07777;
        uid_ = st.st_uid;
        gid_ = st.st_gid;
    } else if (errno != ENOENT) {
        fail(target, errno);
    } else {
        resolved_ = followLinks(target);
    }
    path_ = temporaries::create(folderOf(resolved_), fs::path(resolved_).filename().string(), target);
    staged_ = true;
}

OutputFile OutputFile::standardOutput(Access access) {
    OutputFile out;
    out.target_ = "standard output";
    out.intoDescriptor(1, access);
    return out;
}

// Written where the descriptor writes, at its offset or its end: a pipe or a
// terminal as it streams (the kernel opens /dev/fd/N as a new descriptor of
// N), anything else staged and copied into a duplicate of N on commit().
void OutputFile::intoDescriptor(int fd, Access access) {
    struct stat st;
    if (::fstat(fd, &st) != 0) fail(target_, errno);
    if (S_ISDIR(st.st_mode)) throw Error::ofSystem(FLT_CREATE_FAILED, target_, EISDIR);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY) fail(target_, EBADF);
    resolved_ = "/dev/fd/" + std::to_string(fd);
    if ((S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode)) && access == Access::Sequential) {
        path_ = resolved_;
        return;
    }
    descriptor_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (descriptor_ == -1) fail(target_, errno);
    try {
        path_ = temporaries::create(temporaryFolder(), fd == 1 ? "stdout" : "fd" + std::to_string(fd), target_);
    } catch (...) {
        ::close(descriptor_);
        descriptor_ = -1;
        throw;
    }
    staged_ = true;
}

OutputFile::OutputFile(OutputFile&& o) noexcept
    : target_(std::move(o.target_)), resolved_(std::move(o.resolved_)), path_(std::move(o.path_)), staged_(o.staged_),
      descriptor_(o.descriptor_), copyInto_(o.copyInto_), keepMode_(o.keepMode_), mode_(o.mode_), uid_(o.uid_),
      gid_(o.gid_) {
    o.staged_ = false;
    o.descriptor_ = -1;
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
    if (descriptor_ != -1) ::close(descriptor_);
    descriptor_ = -1;
    if (!staged_) return;
    staged_ = false;
    temporaries::remove(path_);
}

void OutputFile::commit() {
    if (!staged_) return;
    staged_ = false;
    if (descriptor_ != -1 || copyInto_) {
        int opened = descriptor_;
        descriptor_ = -1;
        try {
            // Opened as every output is: write-only, its close checked.
            if (copyInto_) opened = openOutputDescriptor(resolved_, false, target_);
            copyTo(path_, opened, target_);
        } catch (...) {
            if (opened != -1) ::close(opened);
            temporaries::remove(path_);
            throw;
        }
        temporaries::remove(path_);
        if (opened != -1) closeOutputDescriptor(opened, target_);
        return;
    }
    if (keepMode_) {
        // The owner first: a change of owner may clear the set-id bits.
        struct stat st;
        if (::stat(path_.c_str(), &st) == 0 && (st.st_uid != uid_ || st.st_gid != gid_))
            if (::chown(path_.c_str(), uid_, gid_) != 0) {
                // Not ours to give away: keep at least the group where we may.
                if (::chown(path_.c_str(), uid_t(-1), gid_) != 0) {}
            }
        ::chmod(path_.c_str(), mode_t(mode_));
    }
    if (::rename(path_.c_str(), resolved_.c_str()) != 0) {
        const int e = errno;
        temporaries::remove(path_);
        fail(target_, e);
    }
    temporaries::forget(path_);
}

int openOutputDescriptor(const std::string& path, bool readBack, const std::string& name) {
    const int fd = velmKernelOpenOutput(path.c_str(), readBack ? 1 : 0);
    if (fd == -1) fail(name, errno);
    return fd;
}

int descriptorNamed(const std::string& name) { return velmKernelDescriptorNamed(name.c_str()); }

void closeOutputDescriptor(int fd, const std::string& name) {
    if (velmKernelCloseOutput(fd) != 0) throw Error(FLT_WRITE_FAILED, name, std::strerror(errno));
}

}  // namespace velm
