// What the C interface's files share: the handles behind its opaque types,
// the calling thread's last error, and the guard that turns the C++ host's
// exceptions into result codes.
#pragma once

#include "velm/host.hpp"
#include "velm/filter.h"
#include "velm/velm.h"

#include <cstdint>
#include <string>

struct VelmFilter {
    velm::Filter filter;
};

namespace velm::capi {

// A failure the C interface itself finds (a buffer too small, a callback
// that asked to stop), carried like a module failure.
struct Failure {
    int32_t code;
    std::string path;
    std::string cause;
    int64_t row = -1;
    int systemCause = 0;
};

void clearError();
// systemCause: the system's errno value when the failure is the system's.
void setError(int32_t code, const std::string& path, const std::string& cause, int64_t row, int systemCause = 0);
// Sets the last error from the exception being handled; returns its code.
int32_t setErrorFromException();

// Runs body, which returns VELM_OK; any exception becomes the last error
// and its code the result.
template <class Body>
int32_t guarded(Body&& body) {
    clearError();
    try {
        return body();
    } catch (...) {
        return setErrorFromException();
    }
}

// The name a file goes by in errors: a memory file's display name, else
// the path itself.
std::string displayName(const std::string& path);
// Keeps a memory file's display name while a call reads it: a streaming
// file freed meanwhile ends, and the read's failure still names it so.
struct DisplayNameHold {
    explicit DisplayNameHold(const char* path);
    ~DisplayNameHold();
    DisplayNameHold(const DisplayNameHold&) = delete;
    DisplayNameHold& operator=(const DisplayNameHold&) = delete;
    std::string name;  // empty when nothing is held
};
// A description in the C record; infoSize bytes of it at most.
void fillInfo(const ImageDescription& d, VelmInfo* info, size_t infoSize);
// The options a caller gave, on top of the defaults.
WriteOptions writeOptions(const VelmWriteOptions* options, size_t optionsSize);
// The read options a caller gave, on top of the filter's.
ReadOptions readOptions(const VelmFilter* filter, const VelmReadOptions* options, size_t optionsSize);

}  // namespace velm::capi
