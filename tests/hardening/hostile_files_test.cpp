// Hostile files: streams whose symbols move nothing, headers read two ways,
// declared sizes far beyond the data, damage that a load used to deliver as
// pixels. Each must end in time and memory bounded by the file and the
// width, with the module, the host library and the header's one reading
// agreeing.
#include "filter_host.h"
#include "temp_files.h"
#include "velm/host.hpp"
#include "kernel_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

using namespace velm::test;

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    put16(b, at, v);
    put16(b, at + 2, v >> 16);
}

Bytes shortHeader(uint32_t width, uint32_t height) {
    Bytes h(28, 0);
    std::memcpy(h.data(), "ZQWA", 4);
    put32(h, 4, 1);
    put16(h, 8, 1);
    put16(h, 10, width);
    put16(h, 12, height);
    put16(h, 18, 2);
    return h;
}

Bytes longHeader(uint32_t width, uint32_t height, uint32_t sizeField = 40) {
    Bytes h(44, 0);
    std::memcpy(h.data(), "ZQWa", 4);
    put32(h, 4, sizeField);
    put32(h, 8, 1);
    put16(h, 12, 1);
    put32(h, 14, width);
    put32(h, 18, height);
    put16(h, 34, 2);
    return h;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The densest rows there are: alternating pixels, a checkerboard (each row
// the inverse of the last), and the encoder's worst case on dither.
BilevelImage patternImage(uint32_t width, uint32_t height, int kind, uint32_t seed) {
    if (kind == 2) return randomImage(width, height, 0.5, 1.0, seed);
    BilevelImage img = blankImage(width, height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if ((x + (kind == 1 ? y : 0)) % 2 == 0) img.row(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
    return img;
}

class Hostile : public ::testing::Test {
protected:
    void SetUp() override { velmKernelReset(); }
    void TearDown() override {
        EXPECT_EQ(velmKernelLiveBlocks(), 0);
        EXPECT_EQ(velmKernelOpenHandles(), 0);
    }
    ImageInfo infoOf(const std::string& path) {
        const InfoOutcome info = describeFile(path);
        EXPECT_EQ(info.result, 1);
        return info.info;
    }
};

TEST_F(Hostile, DensestValidRowsStayUnderTheRowBound) {
    // Widths 1 to 4, around a byte and a word, past the short header's
    // 16 bits, and a single row near the widest that tests can afford.
    const struct { uint32_t w, h; } sizes[] = {{1, 40}, {2, 40}, {3, 40}, {4, 40}, {7, 9}, {8, 9}, {9, 9},
                                              {65, 5}, {1728, 12}, {65535, 2}, {70001, 2}, {1u << 20, 1}};
    for (const auto& size : sizes) {
        for (int kind = 0; kind < 3; ++kind) {
            const BilevelImage img = patternImage(size.w, size.h, kind, size.w + kind);
            const LoadOutcome out = roundTrip(img, tempPath("dense.velm"));
            ASSERT_EQ(out.result, 1) << size.w << "x" << size.h << " kind " << kind;
            EXPECT_TRUE(samePixels(out.image, img)) << size.w << "x" << size.h << " kind " << kind;
        }
    }
}

TEST_F(Hostile, StreamsOfSymbolsThatMoveNothingAreRefusedInTheFirstRow) {
    const Bytes ff(256 * 1024, 0xFF);
    for (uint32_t width : {1u, 8u, 1728u, 70000u}) {
        for (bool isLong : {false, true}) {
            if (!isLong && width > 0xFFFF) continue;
            const std::string path = tempPath("ff.velm");
            writeFile(path, concat(isLong ? longHeader(width, 2200) : shortHeader(width, 2200), ff));
            velmKernelReset();
            LoadOptions options;
            options.ioBufferSize = 4096;
            const LoadOutcome out = loadFile(path, width, 2200, infoOf(path), options);
            EXPECT_EQ(out.result, -7) << width;
            EXPECT_TRUE(out.rowFlags.empty()) << width << ": " << out.rowFlags.size() << " rows delivered";
            // Refused long before the data ends: a few reads of 4 KiB (the
            // row bound is about three symbols a pixel), not the 64 reads
            // that the whole 256 KiB take.
            EXPECT_LE(velmKernelCalls(VELM_KERNEL_READ), 2 + (3 * width + 8) / 4096 + 4) << width;
        }
    }
}

TEST_F(Hostile, EverySizeFieldIsReadAlikeByTheModuleAndTheLibrary) {
    const velm::Filter filter = velm::Filter::load();
    const BilevelImage img = randomImage(300, 40, 0.3, 6, 11);
    const std::string plain = tempPath("plain.velm");
    ASSERT_EQ(saveImage(img, plain).result, 1);
    const Bytes saved = readFile(plain);
    const Bytes stream(saved.begin() + 28, saved.end());
    std::vector<uint32_t> sizes;
    for (uint32_t s = 0; s <= 72; ++s) sizes.push_back(s);
    for (uint32_t s : {1000u, 70000u, 0x7FFFFFFFu, 0xFFFFFFFBu, 0xFFFFFFFFu}) sizes.push_back(s);
    for (uint32_t size : sizes) {
        for (bool padded : {true, false}) {
            // With the pad, the header is size + 4 bytes long, as a writer of
            // longer headers makes it; without, the size field points into
            // or before the stream.
            Bytes file = longHeader(300, 40, size);
            if (padded && size > 40 && size < 100000) file.resize(size + 4, 0x99);
            file = concat(file, stream);
            const std::string path = tempPath("sized.velm");
            writeFile(path, file);
            const std::string what = "size " + std::to_string(size) + (padded ? " padded" : "");
            velmKernelReset();
            const LoadOutcome module = loadFile(path, 300, 40, infoOf(path));
            bool libraryLoaded = false;
            velm::Bitmap back;
            try {
                back = filter.readImage(path);
                libraryLoaded = true;
            } catch (const velm::Error& e) {
                if (module.result == 1) ADD_FAILURE() << what << ": the library refuses what the module loads: " << e.what();
            }
            EXPECT_EQ(libraryLoaded, module.result == 1) << what;
            if (module.result == 1) {
                EXPECT_TRUE(samePixels(module.image, img)) << what << ": the module loads wrong pixels";
                EXPECT_EQ(back.bits, module.image.bits) << what;
            }
            // The header's reading: only the writer's measure of a header
            // loads, and then exactly.
            const bool sound = size >= 40 && (size == 40 || (padded && size < 100000));
            EXPECT_EQ(module.result == 1, sound) << what << ": result " << module.result;
        }
    }
}

TEST_F(Hostile, CutHeadersAreDamageWithTheByteCount) {
    const velm::Filter filter = velm::Filter::load();
    for (bool isLong : {false, true}) {
        const Bytes whole = concat(isLong ? longHeader(100, 10) : shortHeader(100, 10), Bytes{0x40, 0, 0});
        const size_t headerSize = isLong ? 44 : 28;
        for (size_t n = 0; n < headerSize; ++n) {
            const std::string path = tempPath("cut.velm");
            writeFile(path, Bytes(whole.begin(), whole.begin() + n));
            try {
                filter.describe(path);
                ADD_FAILURE() << n << " bytes described";
            } catch (const velm::Error& e) {
                if (n < 4) {
                    EXPECT_EQ(e.code(), FLT_NOT_RECOGNISED) << n;
                } else {
                    EXPECT_EQ(e.code(), velm::ERROR_BAD_HEADER) << n;
                    EXPECT_EQ(e.cause(), "header cut short: " + std::to_string(n) + " of " + std::to_string(headerSize) +
                                             " bytes");
                }
            }
        }
    }
}

TEST_F(Hostile, DeclaredSizesBeyondTheLimitAreRefusedBeforeAnything) {
    const struct { uint32_t w, h; } bombs[] = {{268435455, 100000}, {4294967280u, 1}, {100000, 100000}, {1, 0xFFFFFFFF},
                                               {0, 0xFFFFFFFF}};
    for (const auto& b : bombs) {
        const std::string path = tempPath("bomb.velm");
        writeFile(path, concat(longHeader(b.w, b.h), Bytes{0x40, 0, 0, 0, 0}));
        velm::Filter filter = velm::Filter::load();
        bool started = false;
        try {
            filter.readRows(path, [](uint32_t, const uint8_t*) {}, 65536, [&](const velm::ImageDescription&) { started = true; });
            ADD_FAILURE() << b.w << "x" << b.h << " read";
        } catch (const velm::Error& e) {
            EXPECT_EQ(e.code(), velm::ERROR_PIXEL_LIMIT) << e.what();
            EXPECT_NE(e.cause().find(std::to_string(b.w) + "x" + std::to_string(b.h)), std::string::npos) << e.what();
        }
        EXPECT_FALSE(started);
    }
    // Lifting the limit reads what it allows; the rows then fail where the
    // data does.
    const std::string path = tempPath("tall.velm");
    writeFile(path, concat(longHeader(16, 2000000), Bytes{0x40, 0, 0}));
    velm::Filter filter = velm::Filter::load();
    filter.setMaxPixels(1000);
    EXPECT_THROW(filter.readRows(path, [](uint32_t, const uint8_t*) {}), velm::Error);
    filter.setMaxPixels(0);
    try {
        filter.readRows(path, [](uint32_t, const uint8_t*) {});
        ADD_FAILURE() << "read";
    } catch (const velm::Error& e) {
        EXPECT_EQ(e.code(), FLT_READ_FAILED) << e.what();
    }
}

// Blocks the kernel holds at once while the trace runs.
struct PeakBytes {
    std::mutex lock;
    std::map<const void*, uint64_t> live;
    uint64_t now = 0, peak = 0;
    static void trace(void* user, const VelmKernelEvent* e) {
        auto* p = static_cast<PeakBytes*>(user);
        std::lock_guard<std::mutex> guard(p->lock);
        if (e->service == VELM_KERNEL_ALLOC && e->block) {
            const uint64_t bytes = uint64_t(e->count) * e->size;
            p->live[e->block] = bytes;
            p->now += bytes;
            p->peak = std::max(p->peak, p->now);
        } else if (e->service == VELM_KERNEL_FREE) {
            auto it = p->live.find(e->block);
            if (it != p->live.end()) {
                p->now -= it->second;
                p->live.erase(it);
            }
        }
    }
};

TEST_F(Hostile, MemoryForAnyHeaderIsBoundedByTheWidth) {
    // Declared heights from 1 to the limit, and data that ends at once or
    // runs on: the module's blocks never pass the bound that the host
    // library's documentation states, about 10 x width bytes plus the I/O
    // buffer and the coder's state.
    const velm::Filter filter = velm::Filter::load();
    for (uint32_t width : {1u, 1728u, 100000u, 1000000u}) {
        uint64_t peakAcross = 0;
        for (uint32_t height : {1u, 1000u, uint32_t(std::min<uint64_t>(velm::DEFAULT_MAX_PIXELS / width, 0xFFFFFFFFu))}) {
            for (const Bytes& stream : {Bytes{0x40, 0, 0}, Bytes(300000, 0x5A)}) {
                const std::string path = tempPath("mem.velm");
                writeFile(path, concat(longHeader(width, height), stream));
                PeakBytes peak;
                velmKernelSetTrace(PeakBytes::trace, &peak);
                try {
                    filter.readRows(path, [](uint32_t, const uint8_t*) {});
                } catch (const velm::Error&) {
                }
                velmKernelSetTrace(nullptr, nullptr);
                const uint64_t bound = 4 * 2 * (std::max<uint64_t>(width + 6, 32768)) + 2 * uint64_t(width) + 8 + 65536 +
                                       256 * 1024;
                EXPECT_LE(peak.peak, bound) << width << "x" << height;
                EXPECT_GT(peak.peak, uint64_t(width)) << "the trace saw the module's blocks";
                peakAcross = std::max(peakAcross, peak.peak);
            }
        }
        RecordProperty("peak_bytes_width_" + std::to_string(width), std::to_string(peakAcross));
    }
}

TEST_F(Hostile, DamagedRowsAreNotDeliveredAndTheLoadFails) {
    const BilevelImage img = randomImage(640, 300, 0.3, 12, 7);
    const std::string good = tempPath("good.velm");
    ASSERT_EQ(saveImage(img, good).result, 1);
    const Bytes file = readFile(good);
    const ImageInfo info = infoOf(good);
    uint32_t refused = 0, silent = 0;
    for (size_t at = 28; at < file.size(); at += 7) {
        Bytes bad = file;
        bad[at] ^= 0x10;
        const std::string path = tempPath("flip.velm");
        writeFile(path, bad);
        const LoadOutcome out = loadFile(path, img.width, img.height, info);
        // Whatever was delivered is the file's own pixels up to the row
        // where the damage showed.
        const uint32_t rows = static_cast<uint32_t>(out.rowFlags.size());
        for (uint32_t y = 0; y < rows; ++y)
            if (std::memcmp(out.image.row(y), img.row(y), img.rowBytes()) != 0 && out.result == 1) ++silent;
        if (out.result != 1) ++refused;
        EXPECT_TRUE(out.result == 1 || out.result == -7) << at;
    }
    EXPECT_GT(refused, 0u);
    // Before, nearly every flip loaded as success with wrong pixels.
    EXPECT_LE(silent, refused / 50) << refused << " refused, " << silent << " wrong rows delivered as success";
}

TEST_F(Hostile, TheStreamsEndIsTheEncodersOrTheLoadFails) {
    const BilevelImage img = randomImage(200, 30, 0.3, 6, 3);
    const std::string good = tempPath("end.velm");
    ASSERT_EQ(saveImage(img, good).result, 1);
    const Bytes file = readFile(good);
    const ImageInfo info = infoOf(good);
    // Trailing bytes after a complete stream: the load succeeds.
    writeFile(good, concat(file, Bytes{0xAB, 0xCD}));
    EXPECT_EQ(loadFile(good, img.width, img.height, info).result, 1);
    // Any set bit among the flush's zeros: every row arrives, then -7.
    for (int bit = 0; bit < 8; ++bit) {
        Bytes bad = file;
        bad.back() |= uint8_t(1 << bit);
        writeFile(good, bad);
        const LoadOutcome out = loadFile(good, img.width, img.height, info);
        EXPECT_EQ(out.result, -7) << bit;
        EXPECT_EQ(out.rowFlags.size(), img.height) << bit;
    }
    // Height 0: the three bytes of an empty stream, and with a bit set.
    const std::string empty = tempPath("empty.velm");
    writeFile(empty, concat(shortHeader(10, 0), Bytes{0x40, 0, 0}));
    EXPECT_EQ(loadFile(empty, 10, 0, infoOf(empty)).result, 1);
    writeFile(empty, concat(shortHeader(10, 0), Bytes{0x40, 0, 1}));
    EXPECT_EQ(loadFile(empty, 10, 0, infoOf(empty)).result, -7);
}

}  // namespace

namespace {

TEST_F(Hostile, TheLibraryTellsBytesAfterTheStreamFromTheStream) {
    const velm::Filter filter = velm::Filter::load();
    for (uint32_t seed = 0; seed < 40; ++seed) {
        const BilevelImage img = randomImage(1 + seed * 37, 1 + seed % 9, 0.1 + 0.02 * seed, 1 + seed % 7, seed);
        const std::string path = tempPath("clean.velm");
        ASSERT_EQ(saveImage(img, path).result, 1);
        EXPECT_FALSE(filter.readRows(path, [](uint32_t, const uint8_t*) {}).trailingBytes) << seed;
        const Bytes file = readFile(path);
        writeFile(path, concat(file, Bytes{uint8_t(seed | 1)}));
        EXPECT_TRUE(filter.readRows(path, [](uint32_t, const uint8_t*) {}).trailingBytes) << seed;
    }
}

}  // namespace
