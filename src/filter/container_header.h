// The file header in front of the coded image: 28 bytes ("ZQWA", 16-bit
// fields) or, when a dimension exceeds 65535, 44 bytes ("ZQWa", 32-bit
// fields). Little-endian, unpadded.
#pragma once

#include "header_layout.h"
#include "velm/filter.h"

#include <cstdint>

namespace velm::filter {

// Sizes from the one description of the layout (header_layout.h).
constexpr uint32_t SHORT_HEADER_SIZE = header::SHORT_LAYOUT.size;
constexpr uint32_t LONG_HEADER_SIZE = header::LONG_LAYOUT.size;
constexpr uint32_t LONG_HEADER_SIZE_FIELD = header::LONG_HEADER_SIZE_FIELD;  // the long header less its magic

// Writes the header for the bitmap and the palette's first two colours at
// the file's position. 1, or -5 when the write is short.
int32_t writeHeader(int32_t file, const BitmapDesc* bitmap, const PaletteRecord* palette);

// What the info query takes from a header.
struct HeaderFields {
    uint32_t orientationByte;  // low byte of the stored orientation
    uint32_t bitsPerPixel;
    uint32_t width;
    uint32_t height;
    int32_t xResolution;
    int32_t yResolution;
};

// Reads the header from the start of the file for the info query: true and
// the fields when it is one of the two kinds, complete to its colour count.
bool readHeaderFields(int32_t file, HeaderFields* fields);

// Reads the header the load driver needs and leaves the file where the coded
// data starts. 1, or -7 when a read is short or a long header's size field
// is below the fields it holds. colours gets the two entries, dataStart the
// offset of the coded data.
int32_t readLoadHeader(int32_t file, uint8_t colours[8], uint32_t* dataStart);

// The host's orientation code for a stored orientation's low byte.
constexpr int32_t orientationFromStored(uint32_t lowByte) {
    return (lowByte & 0xF0) == 0 ? FLT_ORIENTATION_TOP_DOWN : FLT_ORIENTATION_OTHER;
}

}  // namespace velm::filter
