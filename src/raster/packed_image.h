// A whole page in packed 1-bit rows, for readers that cannot hand rows out
// in order as they read them (interlaced, tiled or turned pages, and images
// whose two colours are known only once every pixel has been seen).
#pragma once

#include "velm/host.hpp"
#include "velm/raster.hpp"

#include <array>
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

// Fills rows from..height-1 with the bit value `paper`.
void fillRows(PackedImage& image, uint32_t from, int paper);

// The colours of bit values 0 and 1 for an image that holds `first` and,
// maybe, `second`: the darker is ink, bit 1; a single colour is paper when
// it is light, ink when it is dark.
std::array<Colour, 2> twoColours(const Colour& first, const std::optional<Colour>& second);

// The warning of a reader that keeps the rows read before a damaged one.
void warnKeptRows(const ReadOptions& options, const std::string& file, const std::string& cause, uint32_t row);

}  // namespace velm::raster
