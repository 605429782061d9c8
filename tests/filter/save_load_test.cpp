/*
 * Saves bilevel images and loads them back, comparing pixels, header bytes, row flags and palette
 * with what is expected, and checks that the module passes its hook an address of its own. Most
 * tests go through roundTrip; others save, edit the bytes on disk and load the result to see how
 * headers are read. The coded data starts at byte 28, or at byte 44 when a dimension does not fit
 * 16 bits, and the tests slice files at those offsets. Leaks are checked once per test, when the
 * fixture is torn down.
 */
#include "codec_harness.h"
#include "filter_host.h"
#include "reference_streams.h"
#include "sha256.h"
#include "temp_files.h"
#include "kernel_control.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <vector>

using namespace velm::test;

namespace {

using Bytes = std::vector<uint8_t>;

class SaveLoad : public ::testing::Test {
protected:
    void SetUp() override { velmKernelReset(); }
    void TearDown() override {
        // The counters must be read before the reset below, which clears them.
        EXPECT_EQ(velmKernelLiveBlocks(), 0);
        EXPECT_EQ(velmKernelOpenHandles(), 0);
        EXPECT_EQ(velmKernelMisuse(), 0);
        velmKernelReset();
    }
};

TEST_F(SaveLoad, ImagesComeBackWithTheirPropertiesAndPalette) {
    // Orientations 0 and 2 come back as 4, while 1 and 4 are kept. With a 28-byte header a
    // resolution of 70000 comes back as 70000 - 65536 = 4464; the 44-byte header keeps it whole.
    const struct { uint32_t w, h; int32_t orientation, xr, yr; int32_t orientationBack, xrBack; uint32_t headerSize; } cases[] = {
        {1728, 40, 1, 204, 196, 1, 204, 28},
        {333, 17, 4, 70000, 300, 4, 4464, 28},  // a short header cuts resolutions to 16 bits
        {20, 5, 2, 100, 100, 4, 100, 28},
        {65536, 1, 1, 70000, 7, 1, 70000, 44},
        {1, 65536, 0, 72, 72, 4, 72, 44},
    };
    for (const auto& c : cases) {
        const BilevelImage img = randomImage(c.w, c.h, 0.3, 10, c.w + c.h);
        SaveOptions options;
        options.orientation = c.orientation;
        options.xResolution = c.xr;
        options.yResolution = c.yr;
        const std::string path = tempPath("rt.velm");
        // Covers the save and the load together. Rows handed out by the load are recorded as "load
        // row", apart from the save's "row".
        startRecording();
        const LoadOutcome out = roundTrip(img, path, options);
        const std::vector<std::string> events = stopRecording();
        ASSERT_EQ(out.result, 1) << c.w << " x " << c.h;
        EXPECT_EQ(out.badRunRow, "");
        EXPECT_TRUE(samePixels(out.image, img)) << c.w << " x " << c.h;
        EXPECT_EQ(out.bitmap.orientation, c.orientationBack);
        EXPECT_EQ(out.bitmap.xResolution, c.xrBack);
        EXPECT_EQ(out.bitmap.yResolution, c.yr);
        EXPECT_GT(readFile(path).size(), c.headerSize);
        // The length is given because the magic has no terminator. The temporary from readFile
        // lives to the end of the statement, long enough for the string to copy from it.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(readFile(path).data()), 4), c.headerSize == 28 ? "ZQWA" : "ZQWa");
        // The saved colours, with the fourth bytes cleared, reach the bitmap
        // once, before the first row.
        const uint8_t expected[8] = {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
        EXPECT_EQ(std::memcmp(out.palette, expected, 8), 0);
        // 0 means not found. It cannot be mistaken for a real position, since the save's events
        // come first, and if no row was seen firstRow stays 0 and the comparison below fails.
        size_t palette = 0, firstRow = 0;
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i] == "palette" && palette == 0) palette = i;
            if (events[i] == "load row" && firstRow == 0) firstRow = i;
        }
        EXPECT_EQ(std::count(events.begin(), events.end(), "palette"), 1);
        EXPECT_LT(palette, firstRow);
    }
}

TEST_F(SaveLoad, HeaderCarriesColoursAndDimensionsAsStored) {
    const BilevelImage img = randomImage(70, 3, 0.5, 4, 2);
    SaveOptions options;
    const uint8_t colours[2][4] = {{1, 2, 3, 4}, {250, 251, 252, 253}};
    std::memcpy(options.colours, colours, sizeof colours);
    options.orientation = 7;
    const std::string path = tempPath("hdr.velm");
    ASSERT_EQ(saveImage(img, path, options).result, 1);
    const Bytes file = readFile(path);
    const Bytes header(file.begin(), file.begin() + 28);
    // Numbers are stored low byte first: 0x2C, 0x01 is 44 + 256 = 300, the default resolution. The
    // fourth byte of each colour, 4 and 253 above, is written as 0.
    const Bytes expected = {'Z', 'Q', 'W', 'A', 65, 0, 0, 0, 1, 0, 70, 0, 3, 0, 0x2C, 0x01, 0x2C, 0x01, 2, 0,
                            1, 2, 3, 0, 250, 251, 252, 0};
    EXPECT_EQ(header, expected);
    // Nothing but the coded image follows the header.
    EXPECT_EQ(Bytes(file.begin() + 28, file.end()), encodeImage(img));
}

TEST_F(SaveLoad, HeaderKindFollowsTheLargerDimension) {
    // The header is written before the first row, so a save stopped at row 0
    // shows the choice without coding the image.
    const struct { uint32_t w, h; size_t size; } cases[] = {{65535, 65535, 28}, {65536, 1, 44}, {1, 65536, 44}};
    for (const auto& c : cases) {
        // Only the dimensions are set. Storing 65535 x 65535 pixels would mean about 4.3 billion
        // of them.
        BilevelImage img;
        img.width = c.w;
        img.height = c.h;
        SaveOptions options;
        options.failRowAt = 0;
        const std::string path = tempPath("kind.velm");
        // -3 is what the row callback returns by default when it is told to stop.
        EXPECT_EQ(saveImage(img, path, options).result, -3);
        EXPECT_EQ(readFile(path).size(), c.size) << c.w << " x " << c.h;
    }
}

TEST_F(SaveLoad, SamplePagesComeBackExactly) {
    for (const SamplePage& page : samplePages()) {
        const LoadOutcome out = roundTrip(page.image, tempPath("page.velm"));
        ASSERT_EQ(out.result, 1) << page.name;
        EXPECT_TRUE(samePixels(out.image, page.image)) << page.name;
    }
}

TEST_F(SaveLoad, ScannedPagesSaveToTheReferenceStreams) {
    const std::string dir = corpusDir();
    if (dir.empty()) GTEST_SKIP() << scannedPagesNeeded();
    for (const auto& p : referenceStreams) {
        const auto img = readPbm(dir + "/" + p.page);
        // Must be an ASSERT, because img is dereferenced below.
        ASSERT_TRUE(img);
        const std::string path = tempPath("page.velm");
        const LoadOutcome out = roundTrip(*img, path);
        ASSERT_EQ(out.result, 1) << p.page;
        EXPECT_TRUE(samePixels(out.image, *img)) << p.page;
        const Bytes file = readFile(path);
        // The hash leaves out the 28-byte header, so it depends on the coded rows and not on
        // resolution or colours.
        EXPECT_EQ(sha256Hex(Bytes(file.begin() + 28, file.end())), p.sha256) << p.page;
    }
}

// A middle row has 0x13; the first row adds 0x04 and the last adds 0x08. A single row is both, so
// 0x13 + 0x04 + 0x08 = 0x1F.
TEST_F(SaveLoad, RowFlagsMarkFirstAndLastRows) {
    const struct { uint32_t h; std::vector<uint32_t> flags; } cases[] = {
        {1, {0x1F}}, {2, {0x17, 0x1B}}, {3, {0x17, 0x13, 0x1B}}};
    for (const auto& c : cases) {
        const LoadOutcome out = roundTrip(randomImage(30, c.h, 0.5, 3, c.h), tempPath("flags.velm"));
        ASSERT_EQ(out.result, 1);
        EXPECT_EQ(out.rowFlags, c.flags);
    }
}

TEST_F(SaveLoad, OneByteReadsDeliverTheSameRows) {
    const BilevelImage img = randomImage(211, 50, 0.4, 5, 9);
    const std::string path = tempPath("io.velm");
    LoadOptions one;
    one.ioBufferSize = 1;
    const LoadOutcome out = roundTrip(img, path, {}, one);
    ASSERT_EQ(out.result, 1);
    EXPECT_TRUE(samePixels(out.image, img));
    // The header is fetched in one read and then every byte takes its own, about size - 27 reads
    // in all. The bound sits just below that, and a load that ignored the buffer size would fall
    // far short of it.
    EXPECT_GT(velmKernelCalls(VELM_KERNEL_READ), static_cast<int64_t>(readFile(path).size()) - 30);
}

TEST_F(SaveLoad, EmptyImagesWriteAndReadTheEmptyStream) {
    BilevelImage img = blankImage(40, 0);
    const std::string path = tempPath("empty.velm");
    startRecording();
    const SaveOutcome saved = saveImage(img, path);
    const std::vector<std::string> events = stopRecording();
    ASSERT_EQ(saved.result, 1);
    EXPECT_EQ(saved.endCalls, 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "row"), 0);
    const Bytes file = readFile(path);
    // An image without rows still gets a stream, made of these three bytes alone.
    EXPECT_EQ(Bytes(file.begin() + 28, file.end()), (Bytes{0x40, 0x00, 0x00}));

    const InfoOutcome info = describeFile(path);
    const LoadOutcome out = loadFile(path, 40, 0, info.info);
    EXPECT_EQ(out.result, 1);
    EXPECT_TRUE(out.rowFlags.empty());
    // Success without rows still fills in the bitmap and sets the palette.
    EXPECT_EQ(out.bitmap.xResolution, 300);
    EXPECT_EQ(velmKernelLastPalette(nullptr, nullptr, nullptr), 1);

    // With fewer than three bytes of data the decoder cannot start.
    writeFile(path, Bytes(file.begin(), file.begin() + 30));
    const LoadOutcome cut = loadFile(path, 40, 0, info.info);
    EXPECT_EQ(cut.result, -7);
    // Two data bytes are refused before the bitmap is written, even though no row was wanted.
    EXPECT_EQ(cut.bitmap.xResolution, 0x5A5A5A5A);
}

TEST_F(SaveLoad, SaveOverALongerFileLeavesNoStaleTail) {
    const std::string path = tempPath("over.velm");
    // Far longer than the new file, so any bytes left from the old one would show in the size.
    writeFile(path, Bytes(100000, 0xEE));
    const BilevelImage img = randomImage(50, 5, 0.5, 3, 4);
    ASSERT_EQ(saveImage(img, path).result, 1);
    EXPECT_EQ(readFile(path).size(), 28 + encodeImage(img).size());
}

TEST_F(SaveLoad, LongHeaderWithALargerSizeFieldIsSkippedForward) {
    const BilevelImage img = randomImage(70000, 2, 0.3, 20, 5);
    const std::string path = tempPath("long.velm");
    ASSERT_EQ(saveImage(img, path).result, 1);
    const Bytes file = readFile(path);
    const InfoOutcome info = describeFile(path);
    // The stream starts at size + 4. The smallest value, 41, puts it at 45, one byte past the
    // usual 44.
    for (uint32_t size : {41u, 47u, 48u, 60u, 1000u}) {
        // A writer that measures its header as size + 4 bytes.
        Bytes grown(file.begin(), file.begin() + 44);
        // Low byte first: 1000 is stored as 0xE8, 0x03.
        grown[4] = uint8_t(size); grown[5] = uint8_t(size >> 8);
        // Fills the gap from byte 44 to size + 4 with bytes that would spoil the image if they
        // were decoded. The size must be at least 40, or this would cut the header instead.
        grown.resize(size + 4, 0x99);
        grown.insert(grown.end(), file.begin() + 44, file.end());
        writeFile(path, grown);
        const LoadOutcome out = loadFile(path, img.width, img.height, info.info);
        ASSERT_EQ(out.result, 1) << "size " << size;
        EXPECT_TRUE(samePixels(out.image, img)) << "size " << size;
    }
}

TEST_F(SaveLoad, ForeignMagicLoadsLikeAShortHeaderWithItsColours) {
    const BilevelImage img = randomImage(30, 4, 0.5, 3, 6);
    const std::string path = tempPath("foreign.velm");
    ASSERT_EQ(saveImage(img, path).result, 1);
    Bytes file = readFile(path);
    std::memcpy(file.data(), "XXXX", 4);
    writeFile(path, file);
    // Built by hand, so the load does not depend on describeFile accepting the unknown magic.
    ImageInfo info{};
    info.orientation = 1;
    const LoadOutcome out = loadFile(path, img.width, img.height, info);
    ASSERT_EQ(out.result, 1);
    EXPECT_TRUE(samePixels(out.image, img));
    const uint8_t expected[8] = {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(out.palette, expected, 8), 0);
}

TEST_F(SaveLoad, HookPassesAnAddressInsideTheModule) {
    velmKernelSetHookResult(0x1234);
    EXPECT_EQ(VELM_Load(), 0x1234);
    Dl_info where{};
    ASSERT_NE(dladdr(velmKernelLastHookAddress(), &where), 0);
    // Reuses the same struct, which from here on describes the module that holds fltInfo.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&fltInfo), &where), 0);
    Dl_info hook{};
    dladdr(velmKernelLastHookAddress(), &hook);
    // Equal load bases mean that both addresses lie in the same shared object.
    EXPECT_EQ(hook.dli_fbase, where.dli_fbase);
    EXPECT_STREQ(hook.dli_sname, "VELM_Load");
}

}  // namespace
