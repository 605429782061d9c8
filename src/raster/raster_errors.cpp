// The library's failures, and the pixel limit every reader asks: apart from
// the readers of other libraries' formats, so that the readers that need no
// library (netpbm) compile on their own, in the WebAssembly build too.
#include "raster.hpp"

namespace velm::raster {

Error readError(const std::string& file, const std::string& cause, std::optional<uint32_t> row) {
    return Error(VELM_ERR_READ_FAILED, file, cause, row);
}

Error writeError(const std::string& file, const std::string& cause) { return Error(VELM_ERR_WRITE_FAILED, file, cause); }

Error writeError(const std::string& file, const Error& from) {
    if (from.systemCause() == 0) return writeError(file, from.cause());
    return Error::ofSystem(VELM_ERR_WRITE_FAILED, file, from.systemCause(), from.cause());
}

void checkDeclaredPixels(const std::string& path, uint32_t width, uint32_t height, const ReaderOptions& options) {
    checkPixelLimit(path, width, height, options.maxPixels.value_or(DEFAULT_MAX_PIXELS));
}

}  // namespace velm::raster
