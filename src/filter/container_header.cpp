#include "container_header.h"

#include "header_layout.h"
#include "velm/kernel.h"

namespace velm::filter {

namespace {

constexpr uint32_t STORED_TOP_DOWN = 1;
constexpr uint32_t STORED_OTHER = 65;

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
    const bool isLong = bitmap->width > 0xFFFF || bitmap->height > 0xFFFF;
    const header::HeaderLayout& layout = isLong ? header::LONG_LAYOUT : header::SHORT_LAYOUT;
    for (int i = 0; i < 4; ++i) h[i] = layout.magic[i];
    header::putField(layout, header::FIELD_HEADER_SIZE, h, LONG_HEADER_SIZE_FIELD);  // long only
    header::putField(layout, header::FIELD_ORIENTATION, h, orientation);
    header::putField(layout, header::FIELD_BITS_PER_PIXEL, h, 1);
    header::putField(layout, header::FIELD_WIDTH, h, bitmap->width);
    header::putField(layout, header::FIELD_HEIGHT, h, bitmap->height);
    // Cut to 16 bits in the short header, not clamped.
    header::putField(layout, header::FIELD_X_RESOLUTION, h, static_cast<uint32_t>(bitmap->xResolution));
    header::putField(layout, header::FIELD_Y_RESOLUTION, h, static_cast<uint32_t>(bitmap->yResolution));
    header::putField(layout, header::FIELD_RESERVED, h, 0);
    header::putField(layout, header::FIELD_COLOUR_COUNT, h, 2);
    putColour(h + layout.fields[header::FIELD_COLOUR_0].offset, palette->colours[0]);
    putColour(h + layout.fields[header::FIELD_COLOUR_1].offset, palette->colours[1]);
    const int32_t written = kernelWrite(file, h, layout.size);
    return written == static_cast<int32_t>(layout.size) ? FLT_SUCCESS : FLT_WRITE_FAILED;
}

bool readHeaderFields(int32_t file, HeaderFields* fields) {
    uint8_t h[header::LONG_LAYOUT.infoBytes];
    kernelSeek(file, 0, 0, KERNEL_SEEK_SET);
    // The query reads up to the colour count's position, as it always has:
    // a header read that far describes the image, whether or not the rest
    // of it is there (that is the load's question).
    constexpr uint32_t first = header::SHORT_LAYOUT.infoBytes;
    if (kernelRead(file, h, first) != static_cast<int32_t>(first)) return false;
    header::HeaderReading reading = header::readHeader(h, first, UINT64_MAX);
    if (reading.layout == &header::LONG_LAYOUT) {
        constexpr uint32_t more = header::LONG_LAYOUT.infoBytes - first;
        if (kernelRead(file, h + first, more) != static_cast<int32_t>(more)) return false;
        reading = header::readHeader(h, first + more, UINT64_MAX);
    }
    if (!header::describesImage(reading, reading.layout == &header::LONG_LAYOUT ? sizeof h : first)) return false;
    const header::HeaderLayout& layout = *reading.layout;
    fields->orientationByte = h[layout.fields[header::FIELD_ORIENTATION].offset];
    fields->bitsPerPixel = header::fieldValue(layout, header::FIELD_BITS_PER_PIXEL, h);
    fields->width = header::fieldValue(layout, header::FIELD_WIDTH, h);
    fields->height = header::fieldValue(layout, header::FIELD_HEIGHT, h);
    fields->xResolution = static_cast<int32_t>(header::fieldValue(layout, header::FIELD_X_RESOLUTION, h));
    fields->yResolution = static_cast<int32_t>(header::fieldValue(layout, header::FIELD_Y_RESOLUTION, h));
    return true;
}

int32_t readLoadHeader(int32_t file, uint8_t colours[8], uint32_t* dataStart) {
    uint8_t h[LONG_HEADER_SIZE];
    if (kernelRead(file, h, SHORT_HEADER_SIZE) != static_cast<int32_t>(SHORT_HEADER_SIZE)) return FLT_READ_FAILED;
    header::HeaderReading reading = header::readHeader(h, SHORT_HEADER_SIZE, UINT64_MAX);
    if (reading.layout == &header::LONG_LAYOUT) {
        if (kernelRead(file, h + SHORT_HEADER_SIZE, LONG_HEADER_SIZE - SHORT_HEADER_SIZE) !=
            static_cast<int32_t>(LONG_HEADER_SIZE - SHORT_HEADER_SIZE))
            return FLT_READ_FAILED;
        reading = header::readHeader(h, LONG_HEADER_SIZE, UINT64_MAX);
        // A size field too small for the fields the header holds cannot be
        // a header's: the data's start is unknown.
        if (reading.verdict != header::HEADER_OK) return FLT_READ_FAILED;
        // A longer header than ours, by its own size field: the data starts
        // behind it, size + 4 bytes from the start. Skip forward to there
        // (the offset is unsigned; the kernel takes it in two words).
        if (reading.headerBytes > LONG_HEADER_SIZE)
            kernelSeek(file, static_cast<int32_t>(reading.sizeField - LONG_HEADER_SIZE_FIELD), 0, KERNEL_SEEK_CUR);
    }
    // Anything but the long magic is taken as a short header, colours
    // included: they lie within the 28 bytes read.
    const bool isLong = reading.layout == &header::LONG_LAYOUT;
    const header::HeaderLayout& layout = isLong ? header::LONG_LAYOUT : header::SHORT_LAYOUT;
    *dataStart = isLong ? static_cast<uint32_t>(reading.headerBytes) : SHORT_HEADER_SIZE;
    const uint8_t* entries = h + layout.fields[header::FIELD_COLOUR_0].offset;
    for (int e = 0; e < 2; ++e) {
        colours[4 * e] = entries[4 * e];
        colours[4 * e + 1] = entries[4 * e + 1];
        colours[4 * e + 2] = entries[4 * e + 2];
        colours[4 * e + 3] = 0;
    }
    return FLT_SUCCESS;
}

}  // namespace velm::filter
