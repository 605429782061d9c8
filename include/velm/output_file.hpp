// Putting an output in place without losing or replacing what is not ours:
// a regular file is written through a temporary in its folder and renamed
// over the target (keeping the target's mode and owner); a device, FIFO or
// other non-regular file is written in place, as it streams; a symbolic link
// is followed and its target replaced. Every temporary is registered, so that
// an interrupt removes it too. Usable from C++17.
#pragma once

#include <string>
#include <vector>

#include "velm/host_api.h"

namespace velm {

class VELM_HOST_API OutputFile {
public:
    // How the writer goes through the file: front to back only, or seeking
    // (a format whose header is written last needs a real file to seek in).
    enum class Access { Sequential, Seekable };

    // Throws velm::Error naming `target` with the system's cause when the
    // target is a folder, lies in a missing folder, or may not be written.
    // A name of one of this process's descriptors (/dev/fd/N,
    // /proc/self/fd/N, /dev/stdout) is that descriptor, as standardOutput()
    // is descriptor 1: never opened again by name, so that a file it
    // appends to keeps what it holds.
    explicit OutputFile(const std::string& target, Access access = Access::Sequential);
    // The process's standard output: written in place when it is a pipe or
    // a device and the writer goes front to back; otherwise staged in a
    // temporary and copied out on commit().
    static OutputFile standardOutput(Access access = Access::Sequential);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary unless commit() has put it in place.
    ~OutputFile();

    // The name to open for writing: a temporary, or the target itself.
    const std::string& path() const { return path_; }
    // The name the user gave, for messages.
    const std::string& target() const { return target_; }
    bool staged() const { return staged_; }
    // Puts a staged file in place (or copies it to the standard output).
    // Throws velm::Error naming the target on failure; the temporary is gone
    // either way.
    void commit();
    // Drops a staged file now.
    void discard();

private:
    OutputFile() = default;
    void intoDescriptor(int fd, Access access);
    std::string target_;    // as given
    std::string resolved_;  // the file that is replaced, links followed
    std::string path_;
    bool staged_ = false;
    int descriptor_ = -1;    // copy the staged bytes into this (a duplicate of the one named)
    bool copyInto_ = false;  // copy the staged bytes into a non-regular target
    bool keepMode_ = false;
    unsigned mode_ = 0, uid_ = 0, gid_ = 0;
};

// A descriptor to write `path` (an OutputFile's path(), or any output),
// opened as the kernel opens a module's save: a regular file created or
// emptied (read-write when `readBack`, for a writer that reads its output
// back), a pipe, terminal or device write-only as it is (so that this
// process never holds a reading end of its own output, and a reader that
// goes away ends the writer with SIGPIPE). Throws velm::Error naming `name`
// with the system's cause.
VELM_HOST_API int openOutputDescriptor(const std::string& path, bool readBack, const std::string& name);
// N when `name` names this process's descriptor N (/dev/fd/N,
// /proc/self/fd/N, a link to one such as /dev/stdout or /dev/stdin), else
// -1: what such a name stands for, as an output and as an input.
VELM_HOST_API int descriptorNamed(const std::string& name);
// Closes a descriptor of openOutputDescriptor. Throws velm::Error naming
// `name` with the system's cause when the close reports a failed write (a
// full disk, a quota, an I/O error the system had deferred).
VELM_HOST_API void closeOutputDescriptor(int fd, const std::string& name);

// The temporaries of this process, removed on SIGINT, SIGTERM, SIGHUP and
// SIGPIPE once removeTemporariesOnSignals() has been called.
namespace temporaries {

// A new, empty file in `folder` whose name says it is a temporary of velm
// (".BASE.velm-tmp-PID-N"), created exclusively and registered. Throws
// velm::Error naming `displayName` with the system's cause.
VELM_HOST_API std::string create(const std::string& folder, const std::string& base, const std::string& displayName);
// Removes the file (if it is still there) and forgets it.
VELM_HOST_API void remove(const std::string& path);
// Forgets a file that has been renamed into place.
VELM_HOST_API void forget(const std::string& path);
// Whether a file name is one that create() makes.
VELM_HOST_API bool isTemporaryName(const std::string& path);
// The temporaries that an OutputFile of `target` leaves in the target's
// folder when its process is killed outright (SIGKILL, a power cut): those
// whose process is no longer running on this machine. For a run that is
// redoing such outputs to clear away.
VELM_HOST_API std::vector<std::string> leftBehind(const std::string& target);
// Installs handlers that remove every registered temporary and then end the
// process by the same signal (its usual exit status). Signals that were
// ignored when this is called stay ignored. For programs, not libraries.
VELM_HOST_API void removeOnSignals();

}  // namespace temporaries

}  // namespace velm
