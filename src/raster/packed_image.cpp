#include "packed_image.h"
#include "velm/raster.hpp"

#include <cstdio>
#include <cstring>

namespace velm::raster {

void PackedImage::allocate(uint32_t w, uint32_t h, const std::string& file) {
    const uint64_t bytes = ((uint64_t(w) + 7) / 8) * h;
    if (bytes > (uint64_t(1) << 28)) throw readError(file, "page too large to hold in memory");
    width = w;
    height = h;
    bits.assign(size_t(bytes), 0);
}

PackedImage upright(PackedImage stored, int orientation) {
    if (orientation < 2 || orientation > 8) return stored;
    const uint32_t w = stored.width, h = stored.height;
    const bool swap = orientation >= 5;
    PackedImage out;
    out.width = swap ? h : w;
    out.height = swap ? w : h;
    out.bits.assign(out.rowBytes() * out.height, 0);
    for (uint32_t r = 0; r < h; ++r) {
        for (uint32_t c = 0; c < w; ++c) {
            if (!stored.get(c, r)) continue;
            uint32_t x = c, y = r;
            switch (orientation) {
            case 2: x = w - 1 - c; break;                      // mirrored left to right
            case 3: x = w - 1 - c; y = h - 1 - r; break;       // upside down
            case 4: y = h - 1 - r; break;                      // mirrored top to bottom
            case 5: x = r; y = c; break;                       // rows are the left side's columns, top first
            case 6: x = h - 1 - r; y = c; break;               // rows are the right side's, top first
            case 7: x = h - 1 - r; y = w - 1 - c; break;       // the right side's, bottom first
            case 8: x = r; y = w - 1 - c; break;               // the left side's, bottom first
            }
            out.set(x, y);
        }
    }
    return out;
}

void fillRows(PackedImage& image, uint32_t from, int paper) {
    if (from >= image.height) return;
    std::memset(image.row(from), paper ? 0xFF : 0x00, image.rowBytes() * (image.height - from));
    // Padding bits stay zero.
    if (paper && image.width % 8)
        for (uint32_t y = from; y < image.height; ++y)
            image.row(y)[image.rowBytes() - 1] &= uint8_t(0xFF << (8 - image.width % 8));
}

std::array<Colour, 2> twoColours(const Colour& first, const std::optional<Colour>& second) {
    std::array<Colour, 2> c{first, second.value_or(first)};
    ImageDescription d;
    if (!second) {
        const bool light = 299 * first.r + 587 * first.g + 114 * first.b >= 128 * 1000;
        return light ? std::array<Colour, 2>{first, BLACK} : std::array<Colour, 2>{WHITE, first};
    }
    d.colours = c;
    if (d.inkBit() == 0) std::swap(c[0], c[1]);
    return c;
}

void readerNote(const ReadOptions& options, const std::string& message) {
    if (options.note) options.note(message);
    else std::fprintf(stderr, "velm: %s\n", message.c_str());
}

void warnKeptRows(const ReadOptions& options, const std::string& file, const std::string& cause, uint32_t row) {
    readerNote(options, file + ": warning: " + cause + " at row " + std::to_string(row) + "; keeping the " +
                            std::to_string(row) + " rows read before it, the rest left blank");
}

}  // namespace velm::raster
