// A bitmap made from the input, saved, described and loaded: it must come
// back identical.
#include "fuzz_support.h"
#include "velm/kernel.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace velm::fuzz;

namespace {

// One object serves both directions: the save callbacks read bits through row, and onLoadRow
// gathers the decoded pixels in back. It travels through the requests as a VelmWord, so it must
// outlive both calls.
struct Source {
    uint32_t width, height, rowBytes;
    const uint8_t* bits;
    size_t size;
    std::vector<uint8_t> row;
    PaletteRecord palette{};
    std::vector<uint8_t> back;
};

int32_t onBegin(BitmapDesc*, VelmWord* context, int32_t, VelmWord* userData, uint8_t** rowBuffer, int32_t, VelmWord,
                VelmWord, PaletteRecord** palette) {
    // Here userData points to the word from the SaveRequest; storing that word in *context lets
    // onRow cast its context directly.
    auto* s = reinterpret_cast<Source*>(*userData);
    *context = *userData;
    *rowBuffer = s->row.data();
    *palette = &s->palette;
    return 1;
}

int32_t onRow(BitmapDesc*, VelmWord context, uint8_t* rowBuffer, uint32_t y, int32_t, VelmWord, VelmWord, VelmWord,
              PaletteRecord*) {
    auto* s = reinterpret_cast<Source*>(context);
    for (uint32_t i = 0; i < s->rowBytes; ++i) {
        const size_t at = size_t(y) * s->rowBytes + i;
        // The input repeats to fill the bitmap, each pass XORed with its number: with 3 input
        // bytes, byte 4 is bits[1] ^ 1. An empty input gives zeros. The result depends only on y
        // and i, so the final check can produce the same row again.
        rowBuffer[i] = s->size ? s->bits[at % s->size] ^ uint8_t(at / s->size) : 0;
    }
    return 1;
}

int32_t onEnd(BitmapDesc*, VelmWord*, VelmWord*, uint8_t**, PaletteRecord**) { return 1; }

int32_t onLoadRow(ImageInfo*, BitmapDesc* bitmap, const uint8_t* runRow, uint32_t, uint32_t y, int32_t, VelmWord userData) {
    auto* s = reinterpret_cast<Source*>(userData);
    checkRunRow(runRow, bitmap->width);
    uint8_t* out = s->back.data() + size_t(y) * s->rowBytes;
    uint32_t x = 0;
    for (int32_t i = 0; i < velmRunRowCount(runRow); ++i) {
        const uint32_t run = velmRunRowRun(runRow, i);
        // Runs alternate from colour 0, so odd ones are ones; even runs only advance x, because
        // back starts zeroed.
        if (i & 1) {
            uint32_t k = x;
            // For x = 3 and run = 14, pixels 3 to 7 are set singly, byte 1 is filled whole, and
            // pixel 16 is set by the last loop.
            for (; k < x + run && (k & 7); ++k) out[k >> 3] |= uint8_t(0x80 >> (k & 7));
            for (; k + 8 <= x + run; k += 8) out[k >> 3] = 0xFF;
            for (; k < x + run; ++k) out[k >> 3] |= uint8_t(0x80 >> (k & 7));
        }
        x += run;
    }
    return 1;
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
    // The extra byte keeps the buffer from being empty at width 0.
    s.row.assign(s.rowBytes + 1, 0);
    s.back.assign(size_t(s.rowBytes) * s.height, 0);
    const std::string path = writeInput(nullptr, 0, "roundtrip");
    const std::u16string name = utf16(path);
    BitmapDesc bitmap{s.width, s.height, 0, 1, 300, 300};
    SaveRequest save{name.c_str(), &bitmap, 1, reinterpret_cast<VelmWord>(&s), 0, 0, onBegin, onEnd, onRow};
    if (fltSave(&save) != 1) std::abort();

    ImageInfo info{};
    const int32_t file = kernelOpen(name.c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ);
    InfoRequest query{file, &info};
    if (fltInfo(&query) != 1 || info.width != s.width || info.height != s.height) std::abort();
    kernelClose(file);

    BitmapDesc target{info.width, info.height, 0, 0, 0, 0};
    // The size varies from 1 to 97 with the input's length, and info is what fltInfo has just
    // reported.
    LoadRequest load{name.c_str(), &target, onLoadRow, reinterpret_cast<VelmWord>(&s), 1 + uint32_t(size % 97), &info};
    if (fltLoad(&load) != 1) std::abort();
    // Every pixel back; bits past the width are not part of the image.
    std::vector<uint8_t> row(s.rowBytes + 1);
    for (uint32_t y = 0; y < s.height; ++y) {
        onRow(nullptr, reinterpret_cast<VelmWord>(&s), row.data(), y, 1, 0, 0, 0, nullptr);
        for (uint32_t i = 0; i < s.rowBytes; ++i) {
            // At width 10 the last byte keeps its top 2 bits: 0xFF << 6, cut to 8 bits, is 0xC0.
            const uint8_t keep = (i + 1 == s.rowBytes && s.width % 8) ? uint8_t(0xFF << (8 - s.width % 8)) : 0xFF;
            if ((row[i] ^ s.back[size_t(y) * s.rowBytes + i]) & keep) std::abort();
        }
    }
    checkKernelClean();
    return 0;
}
