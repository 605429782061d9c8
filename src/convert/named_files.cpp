// A conversion's input and output as the user named them: InputFile (the
// file itself, or a stream read once) and PendingOutput (put in place only
// on commit), and the refusal to write over an input.
#include "conversion.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace velm::convert {

namespace fs = std::filesystem;

namespace {

OutputFile placeOutput(const std::string& target, OutputFile::Access access) {
    return target == "-" ? OutputFile::standardOutput(access) : OutputFile(target, access);
}

const std::string& announced(const std::string& target, const Hooks& hooks) {
    if (hooks.beforeOutput) hooks.beforeOutput();
    return target;
}

}  // namespace

PendingOutput::PendingOutput(const std::string& target, OutputFile::Access access, const Hooks& hooks)
    : target_(target == "-" ? "standard output" : target), file_(placeOutput(announced(target, hooks), access)) {}

namespace {

// Standard input that is a regular file read from its start (`< page.velm`)
// needs no copy: its readers open it by its descriptor's name.
bool standardInputIsAFile() {
    struct stat st;
    return ::fstat(0, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && ::lseek(0, 0, SEEK_CUR) == 0 &&
           ::access("/proc/self/fd/0", R_OK) == 0;
}

}  // namespace

InputFile::InputFile(const std::string& name, const InputNeeds& needs) : name_(name), path_(name) {
    if (name == "-" && standardInputIsAFile()) {
        standardInput_ = true;
        name_ = "standard input";
        path_ = "/proc/self/fd/0";
        return;
    }
    if (readsAsStream(name)) {
        standardInput_ = name == "-";
        if (standardInput_) name_ = "standard input";
        stream_ = std::make_shared<const StreamCopy>(name, name_, judgeFor(needs, name, name_));
        path_ = stream_->path();
        return;
    }
    // A file that cannot be opened fails as the host's own reads fail on
    // one, so every front end tells it from a damaged file alike, with the
    // system's cause of this open (a folder is asked of what was opened).
    int cause = 0;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd == -1) cause = errno;
    else if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) cause = EISDIR;
    if (fd != -1) ::close(fd);
    if (cause) throw Error::ofSystem(VELM_ERR_OPEN_FAILED, name, cause);
}

ImageDescription InputFile::describe(const Filter& filter) const {
    return stream_ ? filter.describe(path_, stream_->size()) : filter.describe(path_);
}

void InputFile::rethrowNamed(const Error& e) const {
    if (e.file() != path_ || name_ == path_) throw;
    // An open's failure has no row; the system's cause is what Python's
    // OSError carries.
    if (e.systemCause() != 0) throw Error::ofSystem(e.code(), name_, e.systemCause(), e.cause());
    throw Error(e.code(), name_, e.cause(), e.row());
}

void checkNotInput(const std::string& output, const std::string& input) {
    if (output == "-" || input == "-") return;
    std::error_code ec;
    if (fs::exists(output, ec) && fs::equivalent(output, input, ec))
        throw UsageError(output + ": is the input; refusing to write over it");
}

}  // namespace velm::convert
