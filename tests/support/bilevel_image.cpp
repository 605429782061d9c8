/*
 * Builds, reads and compares packed 1-bit images held in memory. Both generators start from a
 * zeroed image; the random one then fills it with noise and overwrites the pixels within the
 * width, so the noise remains just in the padding bits. Comparison goes pixel by pixel, which
 * keeps that noise from affecting equality.
 */
#include "bilevel_image.h"

#include "raw_pbm.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace velm::test {

void BilevelImage::set(uint32_t x, uint32_t y, int v) {
    uint8_t& b = row(y)[x >> 3];
    // The highest bit is the leftmost pixel: x = 10 lies in byte 1 under mask 0x80 >> 2 = 0x20.
    const uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
    b = v ? (b | m) : (b & ~m);
}

BilevelImage blankImage(uint32_t width, uint32_t height) {
    BilevelImage img;
    img.width = width;
    img.height = height;
    img.bits.assign(static_cast<size_t>(img.rowBytes()) * height, 0);
    return img;
}

BilevelImage randomImage(uint32_t width, uint32_t height, double density, double meanRun, uint32_t seed) {
    BilevelImage img = blankImage(width, height);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (auto& b : img.bits) b = static_cast<uint8_t>(rng());
    // Runs of geometric length; consecutive rows share most of their edges
    // because each row starts from a perturbed copy of the previous one.
    for (uint32_t y = 0; y < height; ++y) {
        const bool copy = y > 0 && u(rng) < 0.7;
        int colour = u(rng) < density ? 1 : 0;
        for (uint32_t x = 0; x < width; ++x) {
            if (copy) {
                int v = img.pixel(x, y - 1);
                // With meanRun 8 a copied pixel flips with probability 1/32, so neighbouring rows
                // differ in few places.
                if (u(rng) < 1.0 / (meanRun * 4)) v ^= 1;
                img.set(x, y, v);
                continue;
            }
            const double pEnd = 1.0 / meanRun;
            // The new colour is drawn by density again, not toggled, so the share of 1 pixels in a
            // fresh row stays near density whatever meanRun is.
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
    if (a.width != b.width || a.height != b.height) return false;
    for (uint32_t y = 0; y < a.height; ++y)
        for (uint32_t x = 0; x < a.width; ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return true;
}

}  // namespace velm::test
