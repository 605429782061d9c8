/*
 * Drives the module's save and load calls with callbacks that move rows between a Bitmap and the
 * codec. The userData word carries a pointer to the caller's object, which must stay alive until
 * the call returns. A save gives out its row buffer in onBegin and fills it in onRow; a load first
 * asks for the image's size, allocates the bitmap, then lets onLoadRow unpack rows into it.
 */
#include "velm_codec_io.h"

#include "velm/filter.h"
#include "velm/host.hpp"
#include "velm/kernel.h"

#include <cstring>
#include <stdexcept>

namespace velm::bench {

namespace {

struct SaveHost {
    const Bitmap* img;
    PaletteRecord palette{{0, 0}, {{255, 255, 255, 0}, {0, 0, 0, 0}}};
    std::vector<uint8_t> row;
};

int32_t onBegin(BitmapDesc*, VelmWord* context, int32_t, VelmWord* userData, uint8_t** rowBuffer, int32_t,
                VelmWord, VelmWord, PaletteRecord** palette) {
    auto* h = reinterpret_cast<SaveHost*>(*userData);
    *context = *userData;
    *rowBuffer = h->row.data();
    *palette = &h->palette;
    return 1;
}
int32_t onRow(BitmapDesc*, VelmWord context, uint8_t* rowBuffer, uint32_t y, int32_t, VelmWord, VelmWord, VelmWord,
              PaletteRecord*) {
    auto* h = reinterpret_cast<SaveHost*>(context);
    // The offset is computed from y, so this does not depend on the order in which rows are asked
    // for.
    std::memcpy(rowBuffer, h->img->bits.data() + size_t(y) * h->img->rowBytes(), h->img->rowBytes());
    return 1;
}
int32_t onEnd(BitmapDesc*, VelmWord*, VelmWord*, uint8_t**, PaletteRecord**) { return 1; }

int32_t onLoadRow(ImageInfo*, BitmapDesc* bitmap, const uint8_t* runRow, uint32_t, uint32_t y, int32_t,
                  VelmWord userData) {
    auto* img = reinterpret_cast<Bitmap*>(userData);
    // A row that runRowToPacked refuses is answered with -100 instead of 1.
    return runRowToPacked(runRow, bitmap->width, img->bits.data() + size_t(y) * img->rowBytes()) ? 1 : -100;
}

}  // namespace

void velmSave(const Bitmap& img, const std::string& path) {
    SaveHost host{&img, {}, std::vector<uint8_t>(img.rowBytes() + 1)};
    BitmapDesc bitmap{img.width, img.height, 0, 1, 200, 200};
    const std::u16string name = toUtf16(path);
    SaveRequest request{name.c_str(), &bitmap, 1, reinterpret_cast<VelmWord>(&host), 0, 0, onBegin, onEnd, onRow};
    if (fltSave(&request) != 1) throw std::runtime_error("save failed");
}

Bitmap velmLoad(const std::string& path) {
    const std::u16string name = toUtf16(path);
    ImageInfo info{};
    const int32_t file = kernelOpen(name.c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ);
    InfoRequest query{file, &info};
    const int32_t known = fltInfo(&query);
    // Closed before the result is tested, so that the throw leaves no file open; fltLoad gets the
    // name, not this handle.
    kernelClose(file);
    if (known != 1) throw std::runtime_error("not recognised");
    Bitmap img;
    img.width = info.width;
    img.height = info.height;
    // Must be full size before fltLoad, as onLoadRow writes straight into it.
    img.bits.resize(size_t(img.rowBytes()) * img.height);
    BitmapDesc bitmap{info.width, info.height, 0, 0, 0, 0};
    LoadRequest request{name.c_str(), &bitmap, onLoadRow, reinterpret_cast<VelmWord>(&img), 65536, &info};
    if (fltLoad(&request) != 1) throw std::runtime_error("load failed");
    return img;
}

}  // namespace velm::bench
