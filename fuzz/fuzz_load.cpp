// fltLoad of arbitrary bytes for a bitmap and I/O buffer size taken from the
// front of the input: every delivered row sound, nothing left behind.
#include "fuzz_support.h"
#include "module_harness.h"

#include <cstdlib>

using namespace velm::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    // Capped so that every input runs fast: a row costs at most a few
    // symbols a pixel, so the pixels bound the time whatever the stream.
    const uint32_t width = in.take(3) % 70001;
    uint32_t height = in.take(2) % 4097;
    if (uint64_t(width) * height > (uint64_t(1) << 22)) height = uint32_t((uint64_t(1) << 22) / width);
    const uint32_t ioSize = 1 + in.take(2) % 4096;
    const std::string path = writeInput(in.data, in.size, "load");
    BitmapDesc bitmap{width, height, 0, 0, 0, 0};
    ImageInfo info{};
    info.orientation = 1;
    uint32_t rows = 0;
    const int32_t r = velm::harness::load(path, bitmap, info, ioSize,
                                          [&](uint32_t y, const uint8_t* runRow, uint32_t flags, const BitmapDesc& b) {
        if (y != rows || (flags & ROW_FLAGS_ALWAYS) != ROW_FLAGS_ALWAYS) std::abort();
        checkRunRow(runRow, b.width);
        rows += 1;
        return int32_t(1);
    });
    if (r != 1 && r != -7 && r != -1) std::abort();
    if (r == 1 && rows != height) std::abort();
    checkKernelClean();
    return 0;
}
