/*
 * Takes a bitmap to a file and back through the module harness, a row at a time by callback.
 * Loading describes the file first, because the size sizes the buffer and the description is
 * passed on to the load. Both directions take a result of 1 as success and throw on anything else.
 */
#include "velm_codec_io.h"

#include "module_harness.h"
#include "host_seams.h"
#include "velm/host.hpp"

#include <cstring>
#include <stdexcept>

namespace velm::bench {

void velmSave(const Bitmap& img, const std::string& path) {
    harness::SaveSettings settings;
    settings.xResolution = settings.yResolution = 200;
    // Entry 0 is white and entry 1 black, to match bitmaps in which a set bit is black.
    const uint8_t colours[2][4] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    std::memcpy(settings.colours, colours, sizeof colours);
    const auto saved = harness::save(path, img.width, img.height, [&](uint32_t y, uint8_t* row) {
        std::memcpy(row, img.bits.data() + size_t(y) * img.rowBytes(), img.rowBytes());
        return int32_t(1);
    }, settings);
    if (saved.result != 1) throw std::runtime_error("save failed");
}

Bitmap velmLoad(const std::string& path) {
    ImageInfo info{};
    if (harness::describe(path, info) != 1) throw std::runtime_error("not recognised");
    Bitmap img;
    img.width = info.width;
    img.height = info.height;
    img.bits.resize(size_t(img.rowBytes()) * img.height);
    BitmapDesc bitmap{info.width, info.height, 0, 0, 0, 0};
    const int32_t loaded = harness::load(path, bitmap, info, 65536,
                                         [&](uint32_t y, const uint8_t* runRow, uint32_t, const BitmapDesc& b) {
        // Rows are placed by their number y in the buffer sized above. A row that does not convert
        // returns -100 instead of 1.
        return runRowToPacked(runRow, b.width, img.bits.data() + size_t(y) * img.rowBytes()) ? 1 : -100;
    });
    if (loaded != 1) throw std::runtime_error("load failed");
    return img;
}

}  // namespace velm::bench
