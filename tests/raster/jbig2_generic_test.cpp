// The JBIG2 generic region coder, judged by Debian's decoder: every page
// comes back pixel for pixel through libjbig2dec, and through the jbig2dec
// program as a PDF's embedded stream is handed to it.
#include "jbig2_generic.h"

#include "bilevel_image.h"
#include "external_tools.h"
#include "jbig2_peer.h"
#include "shell_run.h"
#include "temp_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using velm::test::BilevelImage;
namespace jbig2 = velm::raster::jbig2;

std::vector<uint8_t> encode(const BilevelImage& img) {
    return jbig2::encodePage(img.bits.data(), img.width, img.height, img.rowBytes());
}

::testing::AssertionResult decodesTo(const std::vector<uint8_t>& stream, const BilevelImage& img) {
    std::string problem;
    const auto page = velm::test::decodeEmbeddedJbig2(stream, &problem);
    if (!page) return ::testing::AssertionFailure() << "jbig2dec refused it: " << problem;
    BilevelImage got;
    static_cast<velm::Bitmap&>(got) = *page;
    if (!velm::test::samePixels(got, img))
        return ::testing::AssertionFailure() << "decoded " << got.width << "x" << got.height << ", not the pixels of "
                                             << img.width << "x" << img.height;
    return ::testing::AssertionSuccess();
}

BilevelImage filled(uint32_t w, uint32_t h, const std::function<int(uint32_t, uint32_t)>& f) {
    BilevelImage img = velm::test::blankImage(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) img.set(x, y, f(x, y));
    return img;
}

// Pages at the edges of the coder: one pixel; widths about a byte, where
// the context looks past the row's end; rows that repeat (typical
// prediction on and off, from the first row on); solid and noisy pages,
// where the coder's intervals and carries work hardest; padding bits set.
TEST(Jbig2Generic, PagesComeBackPixelForPixel) {
    struct Case {
        const char* name;
        BilevelImage image;
    };
    std::vector<Case> cases = {
        {"one white pixel", velm::test::blankImage(1, 1)},
        {"one black pixel", filled(1, 1, [](uint32_t, uint32_t) { return 1; })},
        {"all black", filled(203, 77, [](uint32_t, uint32_t) { return 1; })},
        {"all white", velm::test::blankImage(1728, 300)},
        {"first row black then repeats", filled(40, 9, [](uint32_t, uint32_t y) { return y == 0 ? 1 : 0; })},
        {"rows repeat in pairs", filled(99, 50, [](uint32_t x, uint32_t y) { return ((x * 7 + y / 2 * 3) % 5) < 2; })},
        {"checkerboard", filled(64, 64, [](uint32_t x, uint32_t y) { return (x ^ y) & 1; })},
        {"right column only", filled(17, 20, [](uint32_t x, uint32_t) { return x == 16; })},
        {"noise", velm::test::randomImage(301, 203, 0.5, 1.0, 7)},
        {"dense runs", velm::test::randomImage(2000, 40, 0.9, 30, 8)},
    };
    for (uint32_t w = 1; w <= 17; ++w) cases.push_back({"narrow", velm::test::randomImage(w, 13, 0.4, 2.5, w)});
    for (const Case& c : cases) {
        const auto stream = encode(c.image);
        EXPECT_TRUE(decodesTo(stream, c.image)) << c.name << " " << c.image.width;
        // The code ends in its marker, with no 0xFF of its own just before:
        // decoders would take that for the marker and leave a byte unread.
        ASSERT_GE(stream.size(), jbig2::HEADER_BYTES + 3);
        EXPECT_EQ(stream[stream.size() - 2], 0xFF) << c.name;
        EXPECT_EQ(stream[stream.size() - 1], 0xAC) << c.name;
        EXPECT_NE(stream[stream.size() - 3], 0xFF) << c.name;
    }
}

// The generated pages and, where VELM_CORPUS_DIR names them, the scanned
// ones.
TEST(Jbig2Generic, SamplePagesComeBackPixelForPixel) {
    for (const auto& page : velm::test::samplePages()) EXPECT_TRUE(decodesTo(encode(page.image), page.image)) << page.name;
}

// The jbig2dec program, given the stream as a PDF holds it (-e: no file
// header), writes the page as a PBM.
TEST(Jbig2Generic, TheJbig2decProgramReadsTheEmbeddedStream) {
    ASSERT_TRUE(velm::test::haveTools({"jbig2dec"}));
    const BilevelImage img = velm::test::generatedPages().at(0).image;
    const std::string in = velm::test::tempPath("page.jb2"), out = velm::test::tempPath("page.pbm");
    velm::test::writeFile(in, encode(img));
    const auto run = velm::test::runIn(".", "jbig2dec -e -t pbm -o '" + out + "' '" + in + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto back = velm::test::readPbm(out);
    ASSERT_TRUE(back);
    EXPECT_TRUE(velm::test::samePixels(*back, img));
}

// The code comes out as rows go in, so that a caller stores it as it goes
// and holds a few rows of the page, not the page.
TEST(Jbig2Generic, CodeComesOutRowByRow) {
    const BilevelImage img = velm::test::randomImage(1000, 400, 0.5, 3, 11);
    jbig2::GenericEncoder e;
    jbig2::begin(e, img.width, img.height);
    std::vector<uint8_t> code;
    size_t mostHeld = 0;
    for (uint32_t y = 0; y < img.height; ++y) {
        jbig2::codeRow(e, img.row(y));
        mostHeld = std::max(mostHeld, e.out.size());
        code.insert(code.end(), e.out.begin(), e.out.end());
        e.out.clear();
    }
    jbig2::finish(e);
    code.insert(code.end(), e.out.begin(), e.out.end());
    EXPECT_LT(mostHeld, size_t(4 * img.rowBytes()));
    const auto header = jbig2::pageHeader(img.width, img.height, code.size());
    code.insert(code.begin(), header.begin(), header.end());
    EXPECT_TRUE(decodesTo(code, img));
}

// A page ended early is white below the last row given; a row past the
// page's height or a page of no pixels is refused.
TEST(Jbig2Generic, RowsNotGivenAreWhiteAndTooManyAreRefused) {
    const BilevelImage img = velm::test::randomImage(50, 30, 0.5, 3, 12);
    jbig2::GenericEncoder e;
    jbig2::begin(e, img.width, img.height);
    for (uint32_t y = 0; y < 10; ++y) jbig2::codeRow(e, img.row(y));
    jbig2::finish(e);
    const auto header = jbig2::pageHeader(img.width, img.height, e.out.size());
    std::vector<uint8_t> code(header.begin(), header.end());
    code.insert(code.end(), e.out.begin(), e.out.end());
    BilevelImage expected = img;
    for (uint32_t y = 10; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x) expected.set(x, y, 0);
    EXPECT_TRUE(decodesTo(code, expected));

    jbig2::GenericEncoder full;
    jbig2::begin(full, 8, 1);
    const uint8_t row = 0xA5;
    jbig2::codeRow(full, &row);
    EXPECT_THROW(jbig2::codeRow(full, &row), std::logic_error);
    EXPECT_THROW(jbig2::begin(full, 0, 5), std::invalid_argument);
    EXPECT_THROW(jbig2::begin(full, 5, 0), std::invalid_argument);
}

}  // namespace
