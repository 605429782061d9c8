// Test images: packed 1-bit rows, PBM files, generators and comparison.
#pragma once

#include "velm/host.hpp"

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace velm::test {

// The host library's packed rows (height rows of (width + 7) / 8 bytes,
// MSB first), with pixel access for building and comparing images.
struct BilevelImage : velm::Bitmap {
    int pixel(uint32_t x, uint32_t y) const { return (row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
    void set(uint32_t x, uint32_t y, int v);
};

BilevelImage blankImage(uint32_t width, uint32_t height);
// Pixels 1 with probability `density`, in runs whose mean length is
// `meanRun`; padding bits beyond the width are random too.
BilevelImage randomImage(uint32_t width, uint32_t height, double density, double meanRun, uint32_t seed);
// A raw (P4) PBM, or nothing when the file is missing or not one.
std::optional<BilevelImage> readPbm(const std::string& path);
// Equal pixels, padding bits ignored.
bool samePixels(const BilevelImage& a, const BilevelImage& b);

// The sample pages' folder: VELM_CORPUS_DIR, else ../shared/corpus beside
// the source tree. When it is not there the calling test fails, saying where
// it looked, and gets "": a run without the pages never passes quietly on
// less than it claims to test.
std::string corpusDir();

}  // namespace velm::test
