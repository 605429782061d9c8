#include "container_header.h"

#include "velm/kernel.h"

namespace velm::filter {

namespace {

constexpr uint8_t SHORT_MAGIC[4] = {'Z', 'Q', 'W', 'A'};
constexpr uint8_t LONG_MAGIC[4] = {'Z', 'Q', 'W', 'a'};
constexpr uint32_t STORED_TOP_DOWN = 1;
constexpr uint32_t STORED_OTHER = 65;

bool hasMagic(const uint8_t* h, const uint8_t (&magic)[4]) {
    return h[0] == magic[0] && h[1] == magic[1] && h[2] == magic[2] && h[3] == magic[3];
}

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}
uint32_t get16(const uint8_t* p) { return p[0] | (uint32_t(p[1]) << 8); }
uint32_t get32(const uint8_t* p) { return get16(p) | (get16(p + 2) << 16); }

void putColour(uint8_t* p, const uint8_t* entry) {
    p[0] = entry[0];
    p[1] = entry[1];
    p[2] = entry[2];
    p[3] = 0;
}

}  // namespace

int32_t writeHeader(int32_t file, const BitmapDesc* bitmap, const PaletteRecord* palette) {
    uint8_t h[LONG_HEADER_SIZE] = {};
    const uint32_t orientation = bitmap->orientation == FLT_ORIENTATION_TOP_DOWN ? STORED_TOP_DOWN : STORED_OTHER;
    uint32_t size;
    if (bitmap->width > 0xFFFF || bitmap->height > 0xFFFF) {
        size = LONG_HEADER_SIZE;
        for (int i = 0; i < 4; ++i) h[i] = LONG_MAGIC[i];
        put32(h + 4, LONG_HEADER_SIZE_FIELD);
        put32(h + 8, orientation);
        put16(h + 12, 1);
        put32(h + 14, bitmap->width);
        put32(h + 18, bitmap->height);
        put32(h + 22, static_cast<uint32_t>(bitmap->xResolution));
        put32(h + 26, static_cast<uint32_t>(bitmap->yResolution));
        put32(h + 30, 0);
        put16(h + 34, 2);
        putColour(h + 36, palette->colours[0]);
        putColour(h + 40, palette->colours[1]);
    } else {
        size = SHORT_HEADER_SIZE;
        for (int i = 0; i < 4; ++i) h[i] = SHORT_MAGIC[i];
        put32(h + 4, orientation);
        put16(h + 8, 1);
        put16(h + 10, bitmap->width);
        put16(h + 12, bitmap->height);
        put16(h + 14, static_cast<uint32_t>(bitmap->xResolution));  // cut to 16 bits, not clamped
        put16(h + 16, static_cast<uint32_t>(bitmap->yResolution));
        put16(h + 18, 2);
        putColour(h + 20, palette->colours[0]);
        putColour(h + 24, palette->colours[1]);
    }
    const int32_t written = kernelWrite(file, h, size);
    return written == static_cast<int32_t>(size) ? FLT_SUCCESS : FLT_WRITE_FAILED;
}

bool readHeaderFields(int32_t file, HeaderFields* fields) {
    uint8_t h[34];
    kernelSeek(file, 0, 0, KERNEL_SEEK_SET);
    if (kernelRead(file, h, 18) != 18) return false;
    if (hasMagic(h, SHORT_MAGIC)) {
        fields->orientationByte = h[4];
        fields->bitsPerPixel = get16(h + 8);
        fields->width = get16(h + 10);
        fields->height = get16(h + 12);
        fields->xResolution = static_cast<int32_t>(get16(h + 14));
        fields->yResolution = static_cast<int32_t>(get16(h + 16));
        return true;
    }
    if (hasMagic(h, LONG_MAGIC)) {
        if (kernelRead(file, h + 18, 16) != 16) return false;
        fields->orientationByte = h[8];
        fields->bitsPerPixel = get16(h + 12);
        fields->width = get32(h + 14);
        fields->height = get32(h + 18);
        fields->xResolution = static_cast<int32_t>(get32(h + 22));
        fields->yResolution = static_cast<int32_t>(get32(h + 26));
        return true;
    }
    return false;
}

int32_t readLoadHeader(int32_t file, uint8_t colours[8]) {
    uint8_t h[LONG_HEADER_SIZE];
    if (kernelRead(file, h, SHORT_HEADER_SIZE) != static_cast<int32_t>(SHORT_HEADER_SIZE)) return FLT_READ_FAILED;
    const uint8_t* entries = h + 20;
    if (hasMagic(h, LONG_MAGIC)) {
        if (kernelRead(file, h + SHORT_HEADER_SIZE, 16) != 16) return FLT_READ_FAILED;
        entries = h + 36;
        // A longer header than ours, by its own size field: the data starts
        // behind it, size + 4 bytes from the start. Skip forward to there.
        const uint32_t size = get32(h + 4);
        if (size > LONG_HEADER_SIZE_FIELD)
            kernelSeek(file, static_cast<int32_t>(size - LONG_HEADER_SIZE_FIELD), 0, KERNEL_SEEK_CUR);
    }
    // Anything but the long magic is taken as a short header, colours
    // included: they lie within the 28 bytes read.
    for (int e = 0; e < 2; ++e) {
        colours[4 * e] = entries[4 * e];
        colours[4 * e + 1] = entries[4 * e + 1];
        colours[4 * e + 2] = entries[4 * e + 2];
        colours[4 * e + 3] = 0;
    }
    return FLT_SUCCESS;
}

}  // namespace velm::filter
