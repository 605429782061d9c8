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

// Pages like the scanned ones, made here so that the suite runs anywhere: a
// typed page at fax width (glyph-like marks in lines of words), a dithered
// photograph, and a page of odd width whose rows change at every edge.
struct SamplePage {
    std::string name;
    BilevelImage image;
};
std::vector<SamplePage> generatedPages();

// The folder of scanned sample pages that VELM_CORPUS_DIR names, or "" when
// it is not set: the tests then run on generated pages only. A name that is
// not a folder holding PBM pages fails the calling test, saying so, and
// gives "" too.
std::string corpusDir();
// The text of a skip of a test that needs the scanned pages themselves.
std::string scannedPagesNeeded();
// The generated pages, then every PBM page of the corpus when there is one.
std::vector<SamplePage> samplePages();

}  // namespace velm::test
