/*
 * Turns packed 1-bit rows into RGB rows of another size by counting ones. The constructor fixes
 * the source columns behind each output column; addRow adds a row's counts to ones_, and once an
 * output row's last source row is in, writeAverages blends the two colours by those counts.
 * nextOut_ is the first output row not yet delivered, so when scaling no source row may be
 * skipped. At equal sizes addRow copies from a table instead.
 */
#include "pixel_scaler.h"

#include <bit>
#include <cstring>

namespace velm::desktop {

namespace {

// Pixels [a, b) of a packed row that are 1.
uint64_t countOnes(const uint8_t* row, uint32_t a, uint32_t b) {
    uint64_t n = 0;
    // The leftmost pixel is a byte's top bit. For [3, 20), pixels 3 to 7 and 16 to 19 are tested
    // singly and byte 1 goes through popcount.
    while (a < b && (a & 7)) {
        n += (row[a >> 3] >> (7 - (a & 7))) & 1;
        ++a;
    }
    for (; a + 8 <= b; a += 8) n += unsigned(std::popcount(unsigned(row[a >> 3])));
    for (; a < b; ++a) n += (row[a >> 3] >> (7 - (a & 7))) & 1;
    return n;
}

}  // namespace

PixelScaler::PixelScaler(uint32_t srcWidth, uint32_t srcHeight, uint32_t dstWidth, uint32_t dstHeight,
                         const std::array<Colour, 2>& colours)
    : srcW_(srcWidth), srcH_(srcHeight), dstW_(dstWidth), dstH_(dstHeight), colours_(colours),
      sameSize_(srcWidth == dstWidth && srcHeight == dstHeight) {
    if (sameSize_) {
        byteColours_.resize(256 * 24);
        for (unsigned v = 0; v < 256; ++v)
            for (unsigned bit = 0; bit < 8; ++bit) {
                const Colour& c = colours_[(v >> (7 - bit)) & 1];
                uint8_t* p = &byteColours_[v * 24 + bit * 3];
                p[0] = c.r, p[1] = c.g, p[2] = c.b;
            }
        return;
    }
    // Output column x covers source columns [colStart_, colEnd_): a share of
    // the row when shrinking, the nearest column when growing.
    colStart_.resize(dstW_);
    colEnd_.resize(dstW_);
    for (uint32_t x = 0; x < dstW_; ++x) {
        colStart_[x] = uint32_t(uint64_t(x) * srcW_ / dstW_);
        // Growing 2 columns to 5, x = 1 gives start 0 and 4 / 5 = 0; the maximum makes the end 1,
        // so no share is empty and writeAverages never divides by zero.
        colEnd_[x] = std::max(colStart_[x] + 1, uint32_t(uint64_t(x + 1) * srcW_ / dstW_));
    }
    ones_.assign(dstW_, 0);
}

uint32_t PixelScaler::firstSourceRow(uint32_t outRow) const { return uint32_t(uint64_t(outRow) * srcH_ / dstH_); }

uint32_t PixelScaler::endSourceRow(uint32_t outRow) const {
    return std::max(firstSourceRow(outRow) + 1, uint32_t(uint64_t(outRow + 1) * srcH_ / dstH_));
}

void PixelScaler::writeAverages(uint8_t* out, uint64_t rows) const {
    for (uint32_t x = 0; x < dstW_; ++x) {
        const uint64_t total = uint64_t(colEnd_[x] - colStart_[x]) * rows;
        const uint64_t ones = ones_[x], zeros = total - ones;
        const Colour& c0 = colours_[0];
        const Colour& c1 = colours_[1];
        // Adding total / 2 rounds to the nearest: 255 and 0 with 3 ones in 4 give (255 + 2) / 4 =
        // 64.
        out[3 * x + 0] = uint8_t((c0.r * zeros + c1.r * ones + total / 2) / total);
        out[3 * x + 1] = uint8_t((c0.g * zeros + c1.g * ones + total / 2) / total);
        out[3 * x + 2] = uint8_t((c0.b * zeros + c1.b * ones + total / 2) / total);
    }
}

void PixelScaler::addRow(uint32_t y, const uint8_t* packed, const std::function<uint8_t*(uint32_t)>& outRow,
                         const std::function<void(uint32_t)>& done) {
    if (sameSize_) {
        uint8_t* out = outRow(y);
        const uint32_t whole = srcW_ / 8;
        for (uint32_t i = 0; i < whole; ++i) std::memcpy(out + 24 * size_t(i), &byteColours_[packed[i] * 24u], 24);
        // At width 10 this copies 2 pixels, 6 bytes, not the padding bits' colours.
        if (const uint32_t rest = srcW_ % 8) std::memcpy(out + 24 * size_t(whole), &byteColours_[packed[whole] * 24u], 3 * rest);
        done(y);
        return;
    }
    for (uint32_t x = 0; x < dstW_; ++x) ones_[x] += countOnes(packed, colStart_[x], colEnd_[x]);
    // Every output row whose share ends with this row is complete; growing,
    // one source row completes several.
    while (nextOut_ < dstH_ && endSourceRow(nextOut_) == y + 1) {
        writeAverages(outRow(nextOut_), endSourceRow(nextOut_) - firstSourceRow(nextOut_));
        done(nextOut_);
        ++nextOut_;
        if (nextOut_ < dstH_ && firstSourceRow(nextOut_) > y) break;
    }
    // Shrinking 4 rows to 2, the counts of row 0 must stay for row 1 to join; they are cleared
    // only once the next output row starts below y.
    if (nextOut_ >= dstH_ || firstSourceRow(nextOut_) > y) ones_.assign(dstW_, 0);
}

}  // namespace velm::desktop
