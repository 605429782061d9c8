// The layout of the two file headers, and the one reading of it that the
// module's reader and writer, the host library and the tool all share, so
// that no two of them can take a file two ways.
//
// Short header, magic "ZQWA": 28 bytes of 16-bit fields. Long header, magic
// "ZQWa": 44 bytes of 32-bit fields, with a size field that counts the
// header less its magic. The coded data starts right behind the header: at
// 28, or at size + 4 (44 for the 40 that the writer stores; a longer header
// by its size field is skipped). Little-endian, unpadded.
//
// Header-only and free of the standard library beyond <cstdint>, so that the
// module (built without exceptions) and C++17 hosts both take it.
#pragma once

#include <cstdint>

namespace velm::header {

enum HeaderField : uint32_t {
    FIELD_MAGIC,
    FIELD_HEADER_SIZE,  // long header only
    FIELD_ORIENTATION,
    FIELD_BITS_PER_PIXEL,
    FIELD_WIDTH,
    FIELD_HEIGHT,
    FIELD_X_RESOLUTION,
    FIELD_Y_RESOLUTION,
    FIELD_RESERVED,  // long header only
    FIELD_COLOUR_COUNT,
    FIELD_COLOUR_0,
    FIELD_COLOUR_1,
    FIELD_COUNT
};

// Where a field lies; width 0 where the header has no such field.
struct FieldPlace {
    uint8_t offset;
    uint8_t width;
};

struct HeaderLayout {
    uint8_t magic[4];
    uint32_t size;          // bytes of the header as the writer makes it
    uint32_t infoBytes;     // bytes before the colour count: all that describes the image
    FieldPlace fields[FIELD_COUNT];
};

constexpr HeaderLayout SHORT_LAYOUT = {
    {'Z', 'Q', 'W', 'A'}, 28, 18,
    {{0, 4}, {0, 0}, {4, 4}, {8, 2}, {10, 2}, {12, 2}, {14, 2}, {16, 2}, {0, 0}, {18, 2}, {20, 4}, {24, 4}}};
constexpr HeaderLayout LONG_LAYOUT = {
    {'Z', 'Q', 'W', 'a'}, 44, 34,
    {{0, 4}, {4, 4}, {8, 4}, {12, 2}, {14, 4}, {18, 4}, {22, 4}, {26, 4}, {30, 4}, {34, 2}, {36, 4}, {40, 4}}};

// The size field of the long headers this module writes.
constexpr uint32_t LONG_HEADER_SIZE_FIELD = LONG_LAYOUT.size - 4;

inline bool hasMagic(const uint8_t* bytes, const HeaderLayout& layout) {
    return bytes[0] == layout.magic[0] && bytes[1] == layout.magic[1] && bytes[2] == layout.magic[2] &&
           bytes[3] == layout.magic[3];
}

// The layout the first four bytes name, or null.
inline const HeaderLayout* layoutOf(const uint8_t* bytes, uint64_t count) {
    if (count < 4) return nullptr;
    if (hasMagic(bytes, SHORT_LAYOUT)) return &SHORT_LAYOUT;
    if (hasMagic(bytes, LONG_LAYOUT)) return &LONG_LAYOUT;
    return nullptr;
}

// A field's value, little-endian, from a header that holds it.
inline uint32_t fieldValue(const HeaderLayout& layout, HeaderField field, const uint8_t* bytes) {
    const FieldPlace place = layout.fields[field];
    uint32_t v = 0;
    for (uint32_t i = place.width; i > 0; --i) v = (v << 8) | bytes[place.offset + i - 1];
    return v;
}

inline void putField(const HeaderLayout& layout, HeaderField field, uint8_t* bytes, uint32_t value) {
    const FieldPlace place = layout.fields[field];
    for (uint32_t i = 0; i < place.width; ++i) bytes[place.offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// What a header says about where its coded data starts, and whether it can
// be a header at all.
enum HeaderVerdict : uint32_t {
    HEADER_OK,
    HEADER_NOT_RECOGNISED,  // neither magic
    HEADER_CUT,             // the file ends inside the header
    HEADER_SIZE_TOO_SMALL,  // long header: size field below the fields it must hold
    HEADER_SIZE_PAST_END,   // long header: size field puts the data past the file's end
};

struct HeaderReading {
    const HeaderLayout* layout;  // null when not recognised
    uint32_t verdict;            // a HeaderVerdict
    uint64_t headerBytes;        // where the coded data starts
    uint32_t sizeField;          // long header: as stored
};

// Reads the header in the `count` first bytes of a file of `fileSize` bytes
// (count covers the first 44 bytes, or the whole file when shorter). A
// fileSize of UINT64_MAX stands for one that is not known, and then only a
// header cut short within `count` is found.
inline HeaderReading readHeader(const uint8_t* bytes, uint64_t count, uint64_t fileSize) {
    HeaderReading r{layoutOf(bytes, count), HEADER_OK, 0, 0};
    if (!r.layout) {
        r.verdict = HEADER_NOT_RECOGNISED;
        return r;
    }
    r.headerBytes = r.layout->size;
    if (count < r.layout->size || fileSize < r.layout->size) {
        r.verdict = HEADER_CUT;
        return r;
    }
    if (r.layout == &LONG_LAYOUT) {
        r.sizeField = fieldValue(LONG_LAYOUT, FIELD_HEADER_SIZE, bytes);
        if (r.sizeField < LONG_HEADER_SIZE_FIELD) {
            r.verdict = HEADER_SIZE_TOO_SMALL;
            return r;
        }
        r.headerBytes = uint64_t(r.sizeField) + 4;
        if (r.headerBytes > fileSize) r.verdict = HEADER_SIZE_PAST_END;
    }
    return r;
}

// Whether a header read in its first `count` bytes holds all that describes
// the image (to its colour count): what an info query needs, though the
// rest of the header may be missing.
inline bool describesImage(const HeaderReading& reading, uint64_t count) {
    return reading.layout != nullptr && count >= reading.layout->infoBytes;
}

}  // namespace velm::header
