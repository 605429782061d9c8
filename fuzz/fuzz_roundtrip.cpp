// A bitmap made from the input, saved, described and loaded: it must come
// back identical.
#include "fuzz_support.h"
#include "module_harness.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace velm::fuzz;

namespace {

struct Source {
    uint32_t width, height, rowBytes;
    const uint8_t* bits;
    size_t size;
    std::vector<uint8_t> back;
};

// Row y of the bitmap made from the input.
void sourceRow(const Source& s, uint32_t y, uint8_t* row) {
    for (uint32_t i = 0; i < s.rowBytes; ++i) {
        const size_t at = size_t(y) * s.rowBytes + i;
        row[i] = s.size ? s.bits[at % s.size] ^ uint8_t(at / s.size) : 0;
    }
}

// The RunRow's ink into the bitmap read back, by its runs (on its own, not
// the host's packing, so that the check does not share what it checks).
void unpack(Source& s, uint32_t y, const uint8_t* runRow) {
    uint8_t* out = s.back.data() + size_t(y) * s.rowBytes;
    uint32_t x = 0;
    for (int32_t i = 0; i < velmRunRowCount(runRow); ++i) {
        const uint32_t run = velmRunRowRun(runRow, i);
        if (i & 1) {
            uint32_t k = x;
            for (; k < x + run && (k & 7); ++k) out[k >> 3] |= uint8_t(0x80 >> (k & 7));
            for (; k + 8 <= x + run; k += 8) out[k >> 3] = 0xFF;
            for (; k < x + run; ++k) out[k >> 3] |= uint8_t(0x80 >> (k & 7));
        }
        x += run;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    Source s{};
    s.width = in.take(2) % 1200;
    s.height = in.take(1) % 24;
    s.rowBytes = (s.width + 7) / 8;
    s.bits = in.data;
    s.size = in.size;
    s.back.assign(size_t(s.rowBytes) * s.height, 0);
    const std::string path = writeInput(nullptr, 0, "roundtrip");
    const auto saved = velm::harness::save(path, s.width, s.height, [&](uint32_t y, uint8_t* row) {
        sourceRow(s, y, row);
        return int32_t(1);
    });
    if (saved.result != 1) std::abort();

    ImageInfo info{};
    if (velm::harness::describe(path, info) != 1 || info.width != s.width || info.height != s.height) std::abort();

    BitmapDesc target{info.width, info.height, 0, 0, 0, 0};
    const int32_t loaded = velm::harness::load(path, target, info, 1 + uint32_t(size % 97),
                                               [&](uint32_t y, const uint8_t* runRow, uint32_t, const BitmapDesc& b) {
        checkRunRow(runRow, b.width);
        unpack(s, y, runRow);
        return int32_t(1);
    });
    if (loaded != 1) std::abort();
    // Every pixel back; bits past the width are not part of the image.
    std::vector<uint8_t> row(s.rowBytes + 1);
    for (uint32_t y = 0; y < s.height; ++y) {
        sourceRow(s, y, row.data());
        for (uint32_t i = 0; i < s.rowBytes; ++i) {
            const uint8_t keep = (i + 1 == s.rowBytes && s.width % 8) ? uint8_t(0xFF << (8 - s.width % 8)) : 0xFF;
            if ((row[i] ^ s.back[size_t(y) * s.rowBytes + i]) & keep) std::abort();
        }
    }
    checkKernelClean();
    return 0;
}
