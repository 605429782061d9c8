/*
 * Holds a page whole in memory at one bit a pixel, turns it upright, and reduces rows of samples
 * to two colours. A two-colour page goes through begin, addRow and then finish, which may still
 * invert the bits, so they are not final before it. The remaining functions check declared sizes
 * and resolutions and report what was changed or lost.
 */
#include "packed_image.h"
#include "raster.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace velm::raster {

namespace {
constexpr uint64_t MAX_PAGE_BYTES = uint64_t(1) << 28;  // a page held whole
}

// The product is taken in 64 bits, where even the largest width and height cannot overflow, and
// checked before the memory is asked for. A width of 10 takes (10 + 7) / 8 = 2 bytes a row.
void PackedImage::allocate(uint32_t w, uint32_t h, const std::string& file) {
    const uint64_t bytes = ((uint64_t(w) + 7) / 8) * h;
    if (bytes > MAX_PAGE_BYTES) throw readError(file, "page too large to hold in memory");
    width = w;
    height = h;
    bits.assign(size_t(bytes), 0);
}

// upright() holds the stored and the turned page at once and checks no size itself, so this check
// belongs before it. Row padding makes the two differ when the sides swap: 1 x 8000 pixels take
// 8000 bytes stored, 1000 turned.
void checkTurnedPage(uint32_t w, uint32_t h, int orientation, const std::string& file) {
    if (orientation < 2 || orientation > 8) return;
    const uint64_t stored = ((uint64_t(w) + 7) / 8) * h;
    const uint64_t turned = orientation >= 5 ? ((uint64_t(h) + 7) / 8) * w : stored;
    if (stored + turned > 2 * MAX_PAGE_BYTES)
        throw readError(file, "a page of " + std::to_string(w) + " x " + std::to_string(h) +
                                  " stored turned would take " + std::to_string((stored + turned) >> 20) +
                                  " MiB to turn, past the " + std::to_string((2 * MAX_PAGE_BYTES) >> 20) +
                                  " MiB a turned page is held in");
}

// Moves each set pixel from stored column c, row r to its upright place. Orientations 5 to 8 swap
// the sides: under 6, a 3 x 2 page becomes 2 x 3, pixel (0, 0) going to (1, 0) and (2, 1) to (0,
// 2). Orientation 1 and values out of range return the page as it is.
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
    // finish() relies on this when every row was read: it then passes the height itself.
    if (from >= image.height) return;
    std::memset(image.row(from), paper ? 0xFF : 0x00, image.rowBytes() * (image.height - from));
    // Padding bits stay zero.
    if (paper && image.width % 8)
        for (uint32_t y = from; y < image.height; ++y)
            image.row(y)[image.rowBytes() - 1] &= uint8_t(0xFF << (8 - image.width % 8));
}

void TwoColourPage::begin(const std::string& path, uint32_t width, uint32_t height, const colour::Layout& layout,
                          const std::string& container, const std::string& detail) {
    path_ = path;
    container_ = container;
    detail_ = detail;
    state_ = colour::TwoColours{};
    state_.layout = layout;
    paperFrom_ = UINT32_MAX;
    image_.allocate(width, height, path);
}

void TwoColourPage::third(uint32_t x, uint32_t y) const {
    throw Error(ERROR_NOT_BILEVEL, path_,
                "not a bilevel " + container_ + " (" + (detail_.empty() ? "" : detail_ + " with ") +
                    "a third colour at " + std::to_string(x) + "," + std::to_string(y) + ")");
}

void TwoColourPage::addRow(uint32_t y, const uint8_t* samples) {
    uint32_t x = 0;
    if (!colour::twoColourRow(state_, samples, image_.width, image_.row(y), &x)) third(x, y);
}

void TwoColourPage::addRow(uint32_t y, const uint16_t* samples) {
    uint32_t x = 0;
    if (!colour::twoColourRow(state_, samples, image_.width, image_.row(y), &x)) third(x, y);
}

std::array<Colour, 2> TwoColourPage::finish() {
    const colour::TwoColourResult r = colour::finish(state_);
    if (r.marksOnlyInAlpha) throw readError(path_, colour::MARKS_ONLY_IN_ALPHA);
    const uint32_t read = std::min(paperFrom_, image_.height);
    if (r.invert)
        for (uint32_t y = 0; y < read; ++y) {
            uint8_t* row = image_.row(y);
            for (size_t i = 0; i < image_.rowBytes(); ++i) row[i] = uint8_t(~row[i]);
            // Inverting sets padding bits that were 0, hence the mask: at width 10 the last byte
            // keeps only its top two bits, 0xC0.
            if (image_.width % 8) row[image_.rowBytes() - 1] &= uint8_t(0xFF << (8 - image_.width % 8));
        }
    fillRows(image_, read, 0);  // rows not read: paper, which is bit 0 now
    return r.colours;
}

std::optional<int32_t> resolutionFrom(double dpi, uint32_t width, uint32_t height, const std::string& file) {
    // Written so that NaN, like zero and negatives, counts as no resolution.
    if (!(dpi > 0)) return std::nullopt;
    const double rounded = std::round(dpi);
    const int32_t lowest = int32_t(optionBounds(VELM_OPTION_RESOLUTION).lower), highest = maxResolution(width, height);
    if (rounded >= lowest && rounded <= highest) return int32_t(rounded);
    // Only values outside the range get here, so an infinite dpi is not cast to an integer but
    // kept as the highest.
    const int32_t kept = rounded < lowest ? lowest : highest;
    std::fprintf(stderr, "velm: %s: warning: a resolution of %.6g dpi is outside %d..%d; stored as %d\n", file.c_str(),
                 dpi, lowest, highest, kept);
    return kept;
}

// At a ratio of 10, a file of 1000 bytes may declare 10000 bytes of image data; 10001 is refused.
void checkDataFor(const std::string& file, uint64_t bytes, uint64_t fileBytes, uint64_t ratio) {
    if (bytes <= fileBytes * ratio) return;
    throw readError(file, "declares " + std::to_string(bytes) + " bytes of image data, more than its " +
                              std::to_string(fileBytes) + " bytes can hold");
}

void readerNote(const ReaderOptions& options, const std::string& message) {
    if (options.note) options.note(message);
    else std::fprintf(stderr, "velm: %s\n", message.c_str());
}

// Rows count from 0, so the row that failed is also the number kept: a failure at row 120 keeps
// rows 0 to 119.
void warnKeptRows(const ReaderOptions& options, const std::string& file, const std::string& cause, uint32_t row) {
    readerNote(options, file + ": warning: " + cause + " at row " + std::to_string(row) + "; keeping the " +
                            std::to_string(row) + " rows read before it, the rest left blank");
}

}  // namespace velm::raster
