// The C interface's errors: one record a thread, and the names of codes.
#include "c_api_internal.h"

#include "velm/filter.h"

#include <new>

namespace velm::capi {

namespace {

// Failures reach this thread's record through setError, either straight from a caller or by way of
// setErrorFromException, which sorts the exception in flight by its type. The velmLastError*
// getters then read that record. The guard clears it before each body runs, so a getter answers
// for the latest guarded call on the same thread. Text getters return pointers into the record's
// strings, which hold only until the thread's next clear or set.
struct LastError {
    int32_t code = VELM_OK;
    std::string message;
    std::string cause;
    std::string path;
    int64_t row = -1;
    int systemCause = 0;
};

thread_local LastError lastError;

}  // namespace

void clearError() {
    LastError& e = lastError;
    e.code = VELM_OK;
    e.message.clear();
    e.cause.clear();
    e.path.clear();
    e.row = -1;
    e.systemCause = 0;
}

void setError(int32_t code, const std::string& path, const std::string& cause, int64_t row, int systemCause) {
    LastError& e = lastError;
    e.code = code;
    e.systemCause = systemCause;
    e.path = displayName(path);
    e.cause = cause;
    e.row = row;
    // With path "a.img", cause "stopped by the row callback" and row 3 this gives "a.img: stopped
    // by the row callback at row 3"; an empty path or a negative row drops its part.
    e.message.clear();
    if (!e.path.empty()) e.message.append(e.path).append(": ");
    e.message.append(cause);
    if (row >= 0) e.message.append(" at row ").append(std::to_string(row));
}

int32_t setErrorFromException() {
    try {
        // Rethrows the exception being handled, so this may run only inside a catch block; with
        // none in flight the language ends the process. bad_alloc must be caught ahead of its base
        // std::exception to keep its own code.
        throw;
    } catch (const Failure& f) {
        setError(f.code, f.path, f.cause, f.row, f.systemCause);
    } catch (const Error& e) {
        // The C++ host's codes are the C interface's (velm/results.h).
        setError(e.code(), e.file(), e.cause(), e.row() ? int64_t(*e.row()) : -1, e.systemCause());
    } catch (const std::bad_alloc&) {
        setError(VELM_ERR_OUT_OF_MEMORY, "", "out of memory", -1);
    } catch (const std::exception& e) {
        setError(VELM_ERR_FAILED, "", e.what(), -1);
    } catch (...) {
        setError(VELM_ERR_FAILED, "", "unknown failure", -1);
    }
    return lastError.code;
}

}  // namespace velm::capi

using namespace velm::capi;

extern "C" {

int32_t velmLastErrorCode(void) { return lastError.code; }
const char* velmLastErrorName(void) { return velmCodeName(lastError.code); }
const char* velmLastErrorMessage(void) { return lastError.message.c_str(); }
const char* velmLastErrorCause(void) { return lastError.cause.c_str(); }
const char* velmLastErrorPath(void) { return lastError.path.c_str(); }
int64_t velmLastErrorRow(void) { return lastError.row; }
int velmLastErrorSystemCause(void) { return lastError.systemCause; }

const char* velmCodeName(int32_t code) { return velm::Error::codeName(code); }
const char* velmCodeCause(int32_t code) { return velm::Error::codeCause(code); }

}  // extern "C"
