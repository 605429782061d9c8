/*
 * Builds headers byte by byte, writes them to a temporary file and checks what the information
 * query reports about them. Two builders produce the 28-byte and the 44-byte header, and
 * describeBytes joins them to the query, passing in an initial ImageInfo so that a test can see
 * which fields were changed. The tests cover the computed image size, the copied fields, the
 * orientation code and the shortest file that is still recognised.
 */
#include "filter_host.h"
#include "temp_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace velm::test;

namespace {

using Bytes = std::vector<uint8_t>;

// Stores the low 16 bits of v, low byte first, and drops the rest. The caller must make sure that
// at + 1 lies inside the buffer.
void put16(Bytes& b, size_t at, uint32_t v) { b[at] = uint8_t(v); b[at + 1] = uint8_t(v >> 8); }
// Relies on put16 dropping the upper half: 70000 is 0x11170 and is stored as 70 11 01 00.
void put32(Bytes& b, size_t at, uint32_t v) { put16(b, at, v); put16(b, at + 2, v >> 16); }

// Width, height and resolutions have 16 bits each here, so larger arguments lose their upper part.
// The last eight bytes, the two colours, stay zero.
Bytes shortHeader(uint32_t orientation, uint32_t bpp, uint32_t w, uint32_t h, uint32_t xr = 200, uint32_t yr = 100) {
    Bytes b(28, 0);
    std::memcpy(b.data(), "ZQWA", 4);
    put32(b, 4, orientation); put16(b, 8, bpp); put16(b, 10, w); put16(b, 12, h);
    put16(b, 14, xr); put16(b, 16, yr); put16(b, 18, 2);
    return b;
}

Bytes longHeader(uint32_t orientation, uint32_t bpp, uint32_t w, uint32_t h, uint32_t xr = 70000, uint32_t yr = 5) {
    Bytes b(44, 0);
    std::memcpy(b.data(), "ZQWa", 4);
    // The size field does not count the four magic bytes: 40 + 4 makes the 44 bytes of this
    // header.
    put32(b, 4, 40); put32(b, 8, orientation); put16(b, 12, bpp); put32(b, 14, w); put32(b, 18, h);
    put32(b, 22, xr); put32(b, 26, yr); put16(b, 34, 2);
    return b;
}

InfoOutcome describeBytes(const Bytes& bytes, const ImageInfo& initial = {}) {
    const std::string path = tempPath("info.velm");
    writeFile(path, bytes);
    return describeFile(path, initial);
}

// A row is rounded up to whole 32-bit words: 100 pixels take 4 words or 16 bytes, and 50 rows make
// 800. For 200000 by 200000 a row is 25,000 bytes and the total 5,000,000,000, which is 1 * 2^32 +
// 705,032,704. A total that does not fit 64 bits is reported as all ones in both halves instead of
// wrapping.
TEST(InfoQuery, ImageSizeIsRowsOfWholeWordsTimesHeight) {
    const struct { Bytes header; uint32_t low, high; } cases[] = {
        {shortHeader(1, 1, 100, 50), 800, 0},
        {shortHeader(1, 1, 1, 1), 4, 0},
        {shortHeader(1, 1, 32, 1), 4, 0},
        {shortHeader(1, 1, 33, 1), 8, 0},
        {shortHeader(1, 1, 0, 1), 0, 0},
        {longHeader(1, 1, 200000, 200000), 705032704, 1},
        {longHeader(1, 8, 0xFFFFFFFF, 3), 0, 3},  // beyond 32 bits in the row size
        {longHeader(1, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF), 0xFFFFFFFF, 0xFFFFFFFF},  // beyond 64 bits
    };
    for (const auto& c : cases) {
        const InfoOutcome out = describeBytes(c.header);
        ASSERT_EQ(out.result, 1);
        EXPECT_EQ(out.info.sizeLow, c.low) << out.info.width << " x " << out.info.height;
        EXPECT_EQ(out.info.sizeHigh, c.high) << out.info.width << " x " << out.info.height;
    }
}

TEST(InfoQuery, FillsEveryFieldOfBothHeaders) {
    ImageInfo initial{};
    // The query must add its own bit and keep the caller's: 0x81 with 0x40 set is 0xC1. The second
    // query starts from zero and so shows 0x40 alone.
    initial.flags = 0x81;
    const InfoOutcome s = describeBytes(shortHeader(65, 1, 1728, 2376, 204, 196), initial);
    ASSERT_EQ(s.result, 1);
    EXPECT_EQ(s.info.formatCode, 26);
    EXPECT_EQ(s.info.width, 1728u);
    EXPECT_EQ(s.info.height, 2376u);
    EXPECT_EQ(s.info.bitsPerPixel, 1u);
    EXPECT_EQ(s.info.xResolution, 204);
    EXPECT_EQ(s.info.yResolution, 196);
    EXPECT_EQ(s.info.orientation, 4);
    EXPECT_EQ(s.info.zeroWord, 0);
    EXPECT_EQ(s.info.oneWord, 1);
    EXPECT_EQ(s.info.flags, 0xC1u);
    EXPECT_EQ(std::u16string(s.info.formatName), u"VELM Proprietary");

    const InfoOutcome l = describeBytes(longHeader(1, 1, 70000, 3));
    ASSERT_EQ(l.result, 1);
    EXPECT_EQ(l.info.width, 70000u);
    EXPECT_EQ(l.info.height, 3u);
    EXPECT_EQ(l.info.xResolution, 70000);
    EXPECT_EQ(l.info.orientation, 1);
    EXPECT_EQ(l.info.flags, 0x40u);
}

TEST(InfoQuery, OrientationLooksAtTheHighNibbleOfTheLowByte) {
    // Any bit of 0xF0 gives code 4, otherwise the code is 1: 65 is 0x41 and gives 4, while 15 has
    // only low bits and 256 only a bit above the low byte.
    const struct { uint32_t stored; int32_t code; } cases[] = {{1, 1}, {65, 4}, {15, 1}, {16, 4}, {256, 1}, {0xF0, 4}};
    for (const auto& c : cases) {
        EXPECT_EQ(describeBytes(shortHeader(c.stored, 1, 8, 8)).info.orientation, c.code) << c.stored;
        EXPECT_EQ(describeBytes(longHeader(c.stored, 1, 8, 8)).info.orientation, c.code) << c.stored;
    }
}

TEST(InfoQuery, ShortOrForeignFilesAreNotRecognisedAndLeaveInfoAlone) {
    Bytes sh = shortHeader(1, 1, 8, 8);
    Bytes lh = longHeader(1, 1, 8, 8);
    // The query needs a header only up to a certain byte, 18 for the short kind and 34 for the
    // long, so a file that ends before its colours is still recognised. The two valid magics
    // differ only in their last letter, which is why that letter is the one replaced.
    const struct { const char* name; Bytes bytes; int32_t result; } cases[] = {
        {"17 bytes", Bytes(sh.begin(), sh.begin() + 17), 0},
        {"18 bytes", Bytes(sh.begin(), sh.begin() + 18), 1},
        {"zero magic", Bytes(28, 0), 0},
        {"other letter", [&] { Bytes b = sh; b[3] = 'B'; return b; }(), 0},
        {"long, 33 bytes", Bytes(lh.begin(), lh.begin() + 33), 0},
        {"long, 34 bytes", Bytes(lh.begin(), lh.begin() + 34), 1},
        {"empty", {}, 0},
    };
    ImageInfo initial;
    // A nonzero filler in every byte lets the memcmp below notice a write to any field, even a
    // write of zero.
    std::memset(&initial, 0x3C, sizeof initial);
    for (const auto& c : cases) {
        const InfoOutcome out = describeBytes(c.bytes, initial);
        EXPECT_EQ(out.result, c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(std::memcmp(&out.info, &initial, sizeof initial), 0) << c.name;
        }
    }
}

}  // namespace
