// The tool's PBM, PNG and TIFF readers on arbitrary bytes: a clean error or
// rows, never a crash.
#include "fuzz_support.h"
#include "raster.hpp"

#include <vector>

using namespace velm::fuzz;
using namespace velm::raster;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Format formats[] = {Format::Pbm, Format::Png, Format::Tiff};
    const Format format = formats[data[0] % 3];
    ReaderOptions options;
    if (data[0] & 0x80) options.threshold = 128;
    options.page = (data[0] >> 2) & 1;
    const std::string path = writeInput(data + 1, size - 1, "raster");
    try {
        auto reader = openRaster(format, path, options);
        const RasterInfo& info = reader->info();
        if (info.width > (1u << 20)) return 0;
        std::vector<uint8_t> row((info.width + 7) / 8 + 1);
        for (uint32_t y = 0; y < info.height && y < 4096; ++y) reader->readRow(y, row.data());
    } catch (const velm::Error&) {
    }
    return 0;
}
