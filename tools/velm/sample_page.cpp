/*
 * Makes synthetic bilevel pages row by row behind the RasterReader interface, so no page is ever
 * held whole. samplePage picks the reader. The text page works out each row from the seed and y
 * alone, while the dither page carries rounding errors from one row to the next, so its rows must
 * be read once each, from 0 upwards.
 */
#include "sample_page.h"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace velm::tool {

using raster::RasterReader;

namespace {

// Text: 5 x 7 glyphs drawn from a seeded pattern, scaled 3x, in words on
// lines with margins, like a typed page at 200 dpi.
class TextPage : public RasterReader {
public:
    TextPage(uint32_t width, uint32_t height, uint32_t seed) : seed_(seed) {
        info_.width = width;
        info_.height = height;
        info_.xResolution = 200;
        info_.yResolution = 200;
        std::mt19937 rng(seed);
        // The low bit is forced on, so the rightmost column of each glyph is inked and no glyph is
        // blank.
        for (auto& g : glyphs_)
            for (auto& r : g) r = static_cast<uint8_t>(rng() & 0x1F) | 0x01;
    }
    void readRow(uint32_t y, uint8_t* row) override {
        std::memset(row, 0, (info_.width + 7) / 8);
        const uint32_t margin = info_.width / 12, lineHeight = 36, top = 120;
        if (y < top || info_.width < 2 * margin + 30) return;
        const uint32_t line = (y - top) / lineHeight, inLine = (y - top) % lineHeight;
        if (inLine >= 21) return;  // 7 glyph rows x 3, then the gap between lines
        if (line % 25 == 24) return;  // paragraph breaks
        const uint32_t glyphRow = inLine / 3;
        // Seeded per text line, not per row: all 21 rows of a line replay the same words and
        // glyphs, which is what makes the letters join up vertically.
        uint32_t state = seed_ * 2654435761u + line * 40503u;
        uint32_t x = margin;
        // A glyph takes 15 pixels and a 3-pixel gap; the bound keeps set() inside the row.
        while (x + 18 < info_.width - margin) {
            state = state * 1103515245u + 12345u;
            const uint32_t wordLength = 2 + (state >> 16) % 9;
            for (uint32_t i = 0; i < wordLength && x + 18 < info_.width - margin; ++i) {
                state = state * 1103515245u + 12345u;
                const uint8_t bits = glyphs_[(state >> 16) % glyphs_.size()][glyphRow];
                for (uint32_t gx = 0; gx < 5; ++gx)
                    if (bits & (0x10 >> gx))
                        for (uint32_t k = 0; k < 3; ++k) set(row, x + 3 * gx + k);
                x += 18;
            }
            x += 18;
        }
    }

private:
    static void set(uint8_t* row, uint32_t x) { row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7)); }
    uint32_t seed_;
    std::array<std::array<uint8_t, 7>, 64> glyphs_{};
};

// Dither: a diagonal gradient with rings, error-diffused (Floyd-Steinberg)
// row by row; the hard case for any bilevel coder.
class DitherPage : public RasterReader {
public:
    DitherPage(uint32_t width, uint32_t height, uint32_t seed) : rng_(seed), error_(width + 2, 0), next_(width + 2, 0) {
        info_.width = width;
        info_.height = height;
        info_.xResolution = 300;
        info_.yResolution = 300;
    }
    void readRow(uint32_t y, uint8_t* row) override {
        std::memset(row, 0, (info_.width + 7) / 8);
        // After the swap this buffer still holds errors already spent on the row before.
        std::fill(next_.begin(), next_.end(), 0.0f);
        const float cx = info_.width / 2.0f, cy = info_.height / 2.0f;
        for (uint32_t x = 0; x < info_.width; ++x) {
            const float dx = x - cx, dy = y - cy;
            const float ring = 0.5f + 0.5f * std::sin(std::sqrt(dx * dx + dy * dy) / 18.0f);
            const float grey = 0.6f * float(x + y) / float(info_.width + info_.height + 1) + 0.4f * ring;
            // Pixel x has its error at x + 1; the spare cell at each end takes what spills past
            // the edges, so the loop needs no edge tests.
            const float v = grey + error_[x + 1];
            const float out = v < 0.5f ? 0.0f : 1.0f;
            if (out == 0.0f) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));  // dark is ink
            // A value of 0.3 becomes ink and leaves 0.3 to spread; 0.75 becomes paper and leaves
            // -0.25.
            const float e = v - out;
            error_[x + 2] += e * 7 / 16;
            next_[x] += e * 3 / 16;
            next_[x + 1] += e * 5 / 16;
            next_[x + 2] += e * 1 / 16;
        }
        std::swap(error_, next_);
    }

private:
    std::mt19937 rng_;
    std::vector<float> error_, next_;
};

}  // namespace

std::optional<SampleKind> sampleKindFromName(const std::string& name) {
    if (name == "text") return SampleKind::Text;
    if (name == "dither") return SampleKind::Dither;
    return std::nullopt;
}

std::unique_ptr<RasterReader> samplePage(SampleKind kind, uint32_t width, uint32_t height, uint32_t seed) {
    if (kind == SampleKind::Dither) return std::make_unique<DitherPage>(width, height, seed);
    return std::make_unique<TextPage>(width, height, seed);
}

}  // namespace velm::tool
