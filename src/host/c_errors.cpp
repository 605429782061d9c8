// The C interface's errors: one record a thread, and the names of codes.
#include "c_api_internal.h"

#include "velm/filter.h"

#include <new>

static_assert(VELM_ERR_PIXEL_LIMIT == velm::ERROR_PIXEL_LIMIT && VELM_ERR_BAD_HEADER == velm::ERROR_BAD_HEADER,
              "the C interface passes the host library's own codes through");

namespace velm::capi {

namespace {

struct LastError {
    int32_t code = VELM_OK;
    std::string message;
    std::string cause;
    std::string path;
    int64_t row = -1;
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
}

void setError(int32_t code, const std::string& path, const std::string& cause, int64_t row) {
    LastError& e = lastError;
    e.code = code;
    e.path = displayName(path);
    e.cause = cause;
    e.row = row;
    e.message.clear();
    if (!e.path.empty()) e.message.append(e.path).append(": ");
    e.message.append(cause);
    if (row >= 0) e.message.append(" at row ").append(std::to_string(row));
}

int32_t setErrorFromException() {
    try {
        throw;
    } catch (const Failure& f) {
        setError(f.code, f.path, f.cause, f.row);
    } catch (const Error& e) {
        // The host's own codes for a malformed row; the rest are the module's.
        const int32_t code = e.code() == -1001 ? VELM_ERR_MALFORMED_ROW : e.code();
        setError(code, e.file(), e.cause(), e.row() ? int64_t(*e.row()) : -1);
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

const char* velmCodeName(int32_t code) {
    switch (code) {
    case VELM_OK: return "VELM_OK";
    case VELM_DONE: return "VELM_DONE";
    case VELM_ERR_NOT_RECOGNISED: return "VELM_ERR_NOT_RECOGNISED";
    case VELM_ERR_OUT_OF_MEMORY: return "VELM_ERR_OUT_OF_MEMORY";
    case VELM_ERR_WRITE_FAILED: return "VELM_ERR_WRITE_FAILED";
    case VELM_ERR_READ_FAILED: return "VELM_ERR_READ_FAILED";
    case VELM_ERR_NO_FILE_NAME: return "VELM_ERR_NO_FILE_NAME";
    case VELM_ERR_OPEN_FAILED: return "VELM_ERR_OPEN_FAILED";
    case VELM_ERR_CREATE_FAILED: return "VELM_ERR_CREATE_FAILED";
    case VELM_ERR_BAD_BITS_PER_PIXEL: return "VELM_ERR_BAD_BITS_PER_PIXEL";
    case VELM_ERR_INVALID_ARGUMENT: return "VELM_ERR_INVALID_ARGUMENT";
    case VELM_ERR_BUFFER_TOO_SMALL: return "VELM_ERR_BUFFER_TOO_SMALL";
    case VELM_ERR_NO_MODULE: return "VELM_ERR_NO_MODULE";
    case VELM_ERR_STOPPED: return "VELM_ERR_STOPPED";
    case VELM_ERR_MALFORMED_ROW: return "VELM_ERR_MALFORMED_ROW";
    case VELM_ERR_FAILED: return "VELM_ERR_FAILED";
    case VELM_ERR_PIXEL_LIMIT: return "VELM_ERR_PIXEL_LIMIT";
    case VELM_ERR_BAD_HEADER: return "VELM_ERR_BAD_HEADER";
    default: return "VELM_ERR_CALLBACK_RESULT";
    }
}

}  // extern "C"
