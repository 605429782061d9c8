/*
 * Makes, reads and compares packed 1-bit images. The generators start from blankImage, which sizes
 * the rows and clears them, then draw pixel by pixel through BilevelImage::set. Randomness comes
 * from generators seeded with a constant or an argument, so a run of the same build repeats the
 * same pages. In generatedPages one generator serves both the glyph shapes and the text, so an
 * added draw changes everything drawn after it.
 */
#include "bilevel_image.h"

#include "raw_pbm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace velm::test {

void BilevelImage::set(uint32_t x, uint32_t y, int v) {
    uint8_t& b = row(y)[x >> 3];
    // The leftmost pixel is the top bit: x = 10 is byte 1, mask 0x80 >> 2 = 0x20. The other seven
    // pixels of the byte stay as they were.
    const uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
    b = v ? (b | m) : (b & ~m);
}

BilevelImage blankImage(uint32_t width, uint32_t height) {
    BilevelImage img;
    img.width = width;
    img.height = height;
    // Widened before multiplying, so a large image does not overflow 32 bits.
    img.bits.assign(static_cast<size_t>(img.rowBytes()) * height, 0);
    return img;
}

BilevelImage randomImage(uint32_t width, uint32_t height, double density, double meanRun, uint32_t seed) {
    BilevelImage img = blankImage(width, height);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // Fills whole bytes first because the loop below writes only pixels inside the width; the
    // padding bits keep this noise.
    for (auto& b : img.bits) b = static_cast<uint8_t>(rng());
    // Runs of geometric length; consecutive rows share most of their edges
    // because each row starts from a perturbed copy of the previous one.
    for (uint32_t y = 0; y < height; ++y) {
        const bool copy = y > 0 && u(rng) < 0.7;
        int colour = u(rng) < density ? 1 : 0;
        for (uint32_t x = 0; x < width; ++x) {
            if (copy) {
                int v = img.pixel(x, y - 1);
                // Each copied pixel flips on its own, with meanRun 7 once in 28 on average.
                if (u(rng) < 1.0 / (meanRun * 4)) v ^= 1;
                img.set(x, y, v);
                continue;
            }
            const double pEnd = 1.0 / meanRun;
            // The colour is drawn again, not flipped, so that ink keeps its share of `density` in
            // rows that are not copies.
            if (u(rng) < pEnd) colour = u(rng) < density ? 1 : 0;
            img.set(x, y, colour);
        }
    }
    return img;
}

std::optional<BilevelImage> readPbm(const std::string& path) {
    BilevelImage img;
    if (!readRawPbm(path, img)) return std::nullopt;
    return img;
}

bool samePixels(const BilevelImage& a, const BilevelImage& b) {
    // Sizes come first, as the loops index both images by a's size.
    if (a.width != b.width || a.height != b.height) return false;
    for (uint32_t y = 0; y < a.height; ++y)
        for (uint32_t x = 0; x < a.width; ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return true;
}

std::vector<SamplePage> generatedPages() {
    std::vector<SamplePage> pages;
    std::mt19937 rng(1728);
    // Text: 5 x 7 glyphs scaled 3x, in words of 2 to 10 letters on lines
    // 36 rows apart, within margins, as a typed page at 200 dpi.
    BilevelImage text = blankImage(1728, 900);
    uint8_t glyphs[40][7];
    // Five bits a row, bit 4 leftmost. The forced low bit puts ink in every glyph row, so no
    // letter comes out blank.
    for (auto& g : glyphs)
        for (auto& r : g) r = static_cast<uint8_t>(rng() & 0x1F) | 0x01;
    // Tops run 120, 156, ... 876, which leaves room for the 21 rows of a glyph.
    for (uint32_t top = 120; top + 21 < text.height; top += 36) {
        uint32_t x = 144;
        while (x + 18 < text.width - 144) {
            const uint32_t letters = 2 + rng() % 9;
            for (uint32_t i = 0; i < letters && x + 18 < text.width - 144; ++i, x += 18) {
                // A letter advances x by 18: 15 columns of glyph and 3 of gap.
                const auto& g = glyphs[rng() % 40];
                for (uint32_t gy = 0; gy < 21; ++gy)
                    for (uint32_t gx = 0; gx < 15; ++gx)
                        if ((g[gy / 3] >> (4 - gx / 3)) & 1) text.set(x + gx, top + gy, 1);
            }
            x += 18;
        }
    }
    pages.push_back({"generated text 1728x900", std::move(text)});
    // Dither: a gradient by error diffusion, the hardest case for the coder.
    const uint32_t w = 640, h = 480;
    BilevelImage dither = blankImage(w, h);
    // Two rows of error, each with a spare cell at both ends, so that x - 1 at the left edge and x
    // + 1 at the right stay inside the vector.
    std::vector<double> err((w + 2) * 2, 0.0);
    for (uint32_t y = 0; y < h; ++y) {
        double* cur = &err[(y % 2) * (w + 2) + 1];
        double* next = &err[((y + 1) % 2) * (w + 2) + 1];
        // The two rows swap roles by parity, so `next` still holds the errors of the row before
        // `cur`. They must go before new ones are added.
        std::fill(next - 1, next + w + 1, 0.0);
        // Signed, because x - 1 has to reach -1 at the left edge.
        for (int x = 0; x < int(w); ++x) {
            const double grey = 0.5 + 0.45 * std::sin(x / 60.0) * std::cos(y / 45.0) + cur[x];
            const int ink = grey < 0.5 ? 1 : 0;
            dither.set(uint32_t(x), y, ink);
            // Ink counts as 0 and paper as 1: grey 0.4 becomes ink and leaves 0.4, grey 0.7
            // becomes paper and leaves -0.3. The four shares below add up to 16/16.
            const double e = grey - (ink ? 0.0 : 1.0);
            cur[x + 1] += e * 7 / 16;
            next[x - 1] += e * 3 / 16;
            next[x] += e * 5 / 16;
            next[x + 1] += e / 16;
        }
    }
    pages.push_back({"generated dither 640x480", std::move(dither)});
    // 1729 pixels take 217 bytes and leave 7 padding bits, which randomImage fills with noise.
    pages.push_back({"generated runs 1729x64", randomImage(1729, 64, 0.3, 7, 1729)});
    return pages;
}

}  // namespace velm::test
