// fltInfo: is the open file of this format, and what image does it hold.
#include "container_header.h"
#include "drivers.h"

namespace velm::filter {

namespace {

constexpr char16_t FORMAT_NAME[] = u"VELM Proprietary";

// Rows padded to 32-bit words, times the height, as a 64-bit size. Worked
// out wide enough for every header value; a size beyond 64 bits (only
// possible with a bits-per-pixel the writer never stores) saturates.
void imageSize(uint32_t bitsPerPixel, uint32_t width, uint32_t height, uint32_t* low, uint32_t* high) {
    const uint64_t rowBytes = ((static_cast<uint64_t>(bitsPerPixel) * width + 31) >> 3) & ~uint64_t(3);
    const uint64_t lo = (rowBytes & 0xFFFFFFFFu) * height;
    const uint64_t hi = (rowBytes >> 32) * height + (lo >> 32);
    if (hi > 0xFFFFFFFFu) {
        *low = 0xFFFFFFFFu;
        *high = 0xFFFFFFFFu;
        return;
    }
    *low = static_cast<uint32_t>(lo);
    *high = static_cast<uint32_t>(hi);
}

}  // namespace

int32_t infoQuery(InfoRequest* request) {
    HeaderFields h;
    if (!readHeaderFields(request->file, &h)) return FLT_NOT_RECOGNISED;

    ImageInfo* info = request->imageInfo;
    info->formatCode = FLT_FORMAT_CODE;
    info->width = h.width;
    info->height = h.height;
    info->bitsPerPixel = h.bitsPerPixel;
    imageSize(h.bitsPerPixel, h.width, h.height, &info->sizeLow, &info->sizeHigh);
    info->xResolution = h.xResolution;
    info->yResolution = h.yResolution;
    info->orientation = orientationFromStored(h.orientationByte);
    info->zeroWord = 0;
    int i = 0;
    for (; i < 19 && FORMAT_NAME[i] != 0; ++i) info->formatName[i] = FORMAT_NAME[i];
    info->formatName[i] = 0;
    info->oneWord = 1;
    info->flags |= 0x40;
    return FLT_SUCCESS;
}

}  // namespace velm::filter
