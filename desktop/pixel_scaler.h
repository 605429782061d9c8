// Packed 1-bit rows to 8-bit RGB rows of any size, row by row as they are
// decoded. At the image's own size each bit becomes its palette colour; at
// a smaller size every output pixel is the area average of the source
// pixels it covers (so a thumbnail of text is grey where the text is fine),
// and at a larger one the nearest source pixel. Only one row of counts is
// held, never the full-size image.
#pragma once

#include "velm/host.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace velm::desktop {

class PixelScaler {
public:
    PixelScaler(uint32_t srcWidth, uint32_t srcHeight, uint32_t dstWidth, uint32_t dstHeight,
                const std::array<Colour, 2>& colours);

    // Takes source row y (rows come in order); each output row it completes
    // is written to outRow(n) (3 bytes a pixel) and then announced to done(n).
    void addRow(uint32_t y, const uint8_t* packed, const std::function<uint8_t*(uint32_t)>& outRow,
                const std::function<void(uint32_t)>& done);

private:
    void writeAverages(uint8_t* out, uint64_t rows) const;
    uint32_t firstSourceRow(uint32_t outRow) const;
    uint32_t endSourceRow(uint32_t outRow) const;

    uint32_t srcW_, srcH_, dstW_, dstH_;
    std::array<Colour, 2> colours_;
    bool sameSize_;
    std::vector<uint8_t> byteColours_;  // 24 bytes for each value of a packed byte
    std::vector<uint32_t> colStart_, colEnd_;
    std::vector<uint64_t> ones_;  // per output column, over the rows gathered so far
    uint32_t nextOut_ = 0;
};

}  // namespace velm::desktop
