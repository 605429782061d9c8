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

Error::Error(int32_t code, std::string file, std::string cause, std::optional<uint32_t> row)
    : std::runtime_error(message(file, cause, row)), code_(code), file_(std::move(file)), cause_(std::move(cause)),
      row_(row) {}

const char* Error::codeName(int32_t code) {
    switch (code) {
    case FLT_SUCCESS: return "FLT_SUCCESS";
    case FLT_NOT_RECOGNISED: return "FLT_NOT_RECOGNISED";
    case FLT_OUT_OF_MEMORY: return "FLT_OUT_OF_MEMORY";
    case FLT_WRITE_FAILED: return "FLT_WRITE_FAILED";
    case FLT_READ_FAILED: return "FLT_READ_FAILED";
    case FLT_NO_FILE_NAME: return "FLT_NO_FILE_NAME";
    case FLT_OPEN_FAILED: return "FLT_OPEN_FAILED";
    case FLT_CREATE_FAILED: return "FLT_CREATE_FAILED";
    case FLT_BAD_BITS_PER_PIXEL: return "FLT_BAD_BITS_PER_PIXEL";
    case ERROR_PIXEL_LIMIT: return "ERROR_PIXEL_LIMIT";
    case ERROR_BAD_HEADER: return "ERROR_BAD_HEADER";
    default: return "callback result";
    }
}

int ImageDescription::inkBit() const {
    auto lum = [](const Colour& c) { return 299 * c.r + 587 * c.g + 114 * c.b; };
    // Equal colours: the usual reading, bit 1 is ink.
    return lum(colours[0]) < lum(colours[1]) ? 0 : 1;
}

}  // namespace velm
