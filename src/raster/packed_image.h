// A whole page in packed 1-bit rows, for readers that cannot hand rows out
// in order as they read them (interlaced, tiled or turned pages, and images
// whose two colours are known only once every pixel has been seen).
#pragma once

#include "colour_rules.hpp"
#include "velm/host.hpp"
#include "raster.hpp"

#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velm::raster {

struct PackedImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bits;
    size_t rowBytes() const { return (size_t(width) + 7) / 8; }
    uint8_t* row(uint32_t y) { return bits.data() + y * rowBytes(); }
    const uint8_t* row(uint32_t y) const { return bits.data() + y * rowBytes(); }
    // Throws FileError naming `file` when the page would not fit in memory.
    void allocate(uint32_t w, uint32_t h, const std::string& file);
    int get(uint32_t x, uint32_t y) const { return (bits[y * rowBytes() + (x >> 3)] >> (7 - (x & 7))) & 1; }
    void set(uint32_t x, uint32_t y) { bits[y * rowBytes() + (x >> 3)] |= uint8_t(0x80 >> (x & 7)); }
};

// The page as it is meant to be seen, from rows stored as a TIFF
// orientation code says (1 top-left as stored, 2..8 mirrored, turned or
// both; 5..8 swap width and height).
PackedImage upright(PackedImage stored, int orientation);
// Throws FileError naming `file` when a page of w x h stored pixels, and
// the page turned as `orientation` says, would not both fit in memory as a
// page is held (a page one pixel tall and wide turns into a column of
// one-byte rows): asked before anything is decoded.
void checkTurnedPage(uint32_t w, uint32_t h, int orientation, const std::string& file);

// Fills rows from..height-1 with the bit value `paper`.
void fillRows(PackedImage& image, uint32_t from, int paper);

// An image of other colours kept exactly by the two-colour test
// (colour_rules.hpp), row by row into a whole packed page, since which
// colour is ink is known only once every pixel has been seen.
class TwoColourPage {
public:
    // `container` ("PNG") and `detail` ("8-bit grey", or nothing) describe
    // the image in the refusal of a third colour.
    void begin(const std::string& path, uint32_t width, uint32_t height, const colour::Layout& layout,
               const std::string& container, const std::string& detail);
    // Row y of samples; throws naming the pixel at a third colour.
    void addRow(uint32_t y, const uint8_t* samples);
    void addRow(uint32_t y, const uint16_t* samples);
    // Rows from y on were not read: they stay paper.
    void endAt(uint32_t y) { paperFrom_ = y; }
    // The page with the darker colour as bit 1; returns the two colours.
    // Throws when the page's marks are only in its alpha.
    std::array<Colour, 2> finish();
    PackedImage& image() { return image_; }

private:
    void third(uint32_t x, uint32_t y) const;
    std::string path_, container_, detail_;
    colour::TwoColours state_;
    PackedImage image_;
    uint32_t paperFrom_ = UINT32_MAX;
};

// A resolution as the library stores it for a width x height page: none
// for 0, less or not a number; else clamped, with a warning naming `file`,
// to what the format's header holds for such a page (velm::maxResolution).
std::optional<int32_t> resolutionFrom(double dotsPerInch, uint32_t width, uint32_t height, const std::string& file);

// Refuses (naming `file`) an image whose `bytes` of decoded data could not
// come from the `fileBytes` it has at `ratio` bytes out for one in, the most
// its compression can give: buffers are then sized by the data there is.
void checkDataFor(const std::string& file, uint64_t bytes, uint64_t fileBytes, uint64_t ratio);

// The warning of a reader that keeps the rows read before a damaged one.
void warnKeptRows(const ReaderOptions& options, const std::string& file, const std::string& cause, uint32_t row);

}  // namespace velm::raster
