/*
 * Builds the exception that carries a result code, file, cause and row, and turns codes into names
 * and plain causes. The readable message is put together once, at construction, while its parts
 * are kept beside it.
 */
#include "host_internal.h"
#include "velm/filter.h"

namespace velm {

namespace {

std::string message(const std::string& file, const std::string& cause, std::optional<uint32_t> row) {
    std::string m;
    if (!file.empty()) m.append(file).append(": ");
    m.append(cause);
    if (row) m.append(" at row ").append(std::to_string(*row));
    return m;
}

}  // namespace

// The base is initialised first, so message still reads file and cause before they are moved from.
Error::Error(int32_t code, std::string file, std::string cause, std::optional<uint32_t> row)
    : std::runtime_error(message(file, cause, row)), code_(code), file_(std::move(file)), cause_(std::move(cause)),
      row_(row) {}

Error Error::ofSystem(int32_t code, std::string file, int systemCause, std::string cause) {
    // With ENOENT, FLT_CREATE_FAILED thus reads "no such directory" and other codes "no such
    // file".
    if (cause.empty()) cause = openFailureCause(systemCause, code == FLT_CREATE_FAILED);
    Error e(code, std::move(file), std::move(cause));
    e.systemCause_ = systemCause;
    return e;
}

// The one name table, and the one table of plain causes, for every front end.
const char* Error::codeName(int32_t code) {
    // The lists expand to one case an entry, so two entries with the same value would not compile;
    // a code in none of them gets the callback result's name.
    switch (code) {
#define VELM_SUCCESS_NAME_(name, value, cause) \
    case value: return "VELM_" #name;
#define VELM_FAILURE_NAME_(name, value, cause) \
    case value: return "VELM_ERR_" #name;
        VELM_SUCCESS_RESULTS(VELM_SUCCESS_NAME_)
        VELM_MODULE_FAILURES(VELM_FAILURE_NAME_)
        VELM_HOST_FAILURES(VELM_FAILURE_NAME_)
#undef VELM_SUCCESS_NAME_
#undef VELM_FAILURE_NAME_
    default: return VELM_CALLBACK_RESULT_NAME;
    }
}

const char* Error::codeCause(int32_t code) {
    switch (code) {
#define VELM_CAUSE_(name, value, cause) \
    case value: return cause;
        VELM_SUCCESS_RESULTS(VELM_CAUSE_)
        VELM_MODULE_FAILURES(VELM_CAUSE_)
        VELM_HOST_FAILURES(VELM_CAUSE_)
#undef VELM_CAUSE_
    default: return "";
    }
}

int ImageDescription::inkBit() const { return inkBitOf(colours[0], colours[1]); }

}  // namespace velm
