// The raster library's readers and writers, case by case of the colour
// rules, with the inputs made and the outputs read by programs that are not
// ours: netpbm, libtiff's tools and poppler.
#include "bilevel_image.h"
#include "external_tools.h"
#include "read_back.h"
#include "shell_run.h"
#include "temp_files.h"
#include "colour_rules.hpp"
#include "raster.hpp"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>
#include <tiffio.h>
#include <zlib.h>

using namespace velm;
using namespace velm::raster;
using namespace velm::test;
namespace fs = std::filesystem;

namespace {

using RasterFormats = RasterFiles;

// netpbm's binary PGM/PPM, 8 or 16 bits.
void writePnm(const std::string& path, char kind, uint32_t w, uint32_t h, unsigned maxval,
              const std::vector<uint16_t>& samples) {
    std::ofstream o(path, std::ios::binary);
    o << 'P' << kind << "\n" << w << " " << h << "\n" << maxval << "\n";
    for (uint16_t v : samples) {
        if (maxval > 255) o.put(char(v >> 8));
        o.put(char(v & 0xFF));
    }
}

// A PNG put together by hand, for what the writers of others will not make.
std::string pngChunk(const char* type, const std::string& data) {
    std::string c;
    const uint32_t n = uint32_t(data.size());
    for (int s = 24; s >= 0; s -= 8) c += char(n >> s);
    c += type;
    c += data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
    for (int s = 24; s >= 0; s -= 8) c += char(crc >> s);
    return c;
}
void writePng(const std::string& path, uint32_t w, uint32_t h, int depth, int colourType, const std::string& raw,
              const std::string& extra) {
    std::string ihdr;
    for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) ihdr += char(v >> s);
    ihdr += char(depth);
    ihdr += char(colourType);
    ihdr += std::string(3, '\0');
    uLongf size = compressBound(uLong(raw.size()));
    std::string z(size, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
    z.resize(size);
    std::ofstream(path, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << pngChunk("IHDR", ihdr) << extra
                                          << pngChunk("IDAT", z) << pngChunk("IEND", "");
}

}  // namespace

// Grey T itself is paper, T - 1 ink, in every container and at 8 and 16
// bits: a ramp of every grey level through each, at four thresholds.
TEST_F(RasterFormats, ThresholdIsTheSameInEveryContainer) {
    std::vector<uint16_t> grey, rgb, deep;
    for (int y = 0; y < 2; ++y)
        for (uint16_t v = 0; v < 256; ++v) {
            grey.push_back(v);
            deep.push_back(uint16_t(v * 257));
            for (int k = 0; k < 3; ++k) rgb.push_back(v);
        }
    writePnm(at("ramp.pgm"), '5', 256, 2, 255, grey);
    writePnm(at("ramp.ppm"), '6', 256, 2, 255, rgb);
    writePnm(at("ramp16.pgm"), '5', 256, 2, 65535, deep);
    mustRun("pnmtopng ramp.pgm > ramp.png && pnmtotiff -none ramp.pgm > ramp.tif 2>/dev/null");
    mustRun("pnmtopng -force ramp.ppm > ramp-rgb.png && pnmtotiff -none -color -truecolor ramp.ppm > ramp-rgb.tif 2>/dev/null");
    mustRun("pnmtopng ramp16.pgm > ramp16.png && pnmtotiff -none ramp16.pgm > ramp16.tif 2>/dev/null");
    mustRun("tiffinfo ramp16.tif | grep -q 'Bits/Sample: 16' && tiffinfo ramp-rgb.tif | grep -q 'Samples/Pixel: 3'");
    for (const char* file : {"ramp.pgm", "ramp.ppm", "ramp16.pgm", "ramp.png", "ramp-rgb.png", "ramp16.png", "ramp.tif",
                             "ramp-rgb.tif", "ramp16.tif"})
        for (int t : {1, 127, 128, 255}) {
            raster::ReaderOptions o;
            o.threshold = t;
            const Read r = readAll(at(file), o);
            ASSERT_EQ(r.info.width, 256u) << file;
            EXPECT_EQ(r.info.colours, (std::array<Colour, 2>{WHITE, BLACK})) << file;
            int wrong = 0;
            for (uint32_t y = 0; y < 2; ++y)
                for (uint32_t x = 0; x < 256; ++x) wrong += r.image.pixel(x, y) != int(x < uint32_t(t));
            EXPECT_EQ(wrong, 0) << file << " at threshold " << t;
        }
}

// Grey of 2 and 4 bits: each level on its own scale (a 4-bit 7 is 119 of
// 255, an 8 is 136), with and without tRNS.
TEST_F(RasterFormats, LowBitDepthGreyKeepsItsScale) {
    for (int depth : {2, 4}) {
        const int levels = 1 << depth;
        std::string raw;
        for (int y = 0; y < 2; ++y) {
            raw += '\0';
            uint32_t acc = 0;
            int bits = 0;
            for (int v = 0; v < 16; ++v) {
                acc = (acc << depth) | uint32_t(v % levels);
                bits += depth;
                if (bits == 8) raw += char(acc), acc = 0, bits = 0;
            }
        }
        // tRNS on a level no pixel below the threshold has: the same bits.
        const std::string trns = pngChunk("tRNS", std::string("\0", 1) + char(levels - 1));
        for (bool transparent : {false, true}) {
            const std::string name = "grey" + std::to_string(depth) + (transparent ? "t" : "") + ".png";
            writePng(at(name), 16, 2, depth, 0, raw, transparent ? trns : "");
            for (int t : {1, 120, 128, 255}) {
                raster::ReaderOptions o;
                o.threshold = t;
                const Read r = readAll(at(name), o);
                for (uint32_t x = 0; x < 16; ++x) {
                    const int grey = int(x % levels) * 255 / (levels - 1);
                    EXPECT_EQ(r.image.pixel(x, 1), int(grey < t)) << name << " x " << x << " at " << t;
                }
            }
        }
    }
}

// One luminance for RGB: the same page gives the same bits from PPM, PNG
// and TIFF, and they are Rec. 601's (299 R + 587 G + 114 B below 1000 T).
TEST_F(RasterFormats, AnRgbPageGivesTheSameBitsFromEveryContainer) {
    const uint32_t w = 64, h = 64;
    std::mt19937 random(7);
    std::vector<uint16_t> rgb(w * h * 3);
    for (auto& v : rgb) v = uint16_t(random() & 0xFF);
    writePnm(at("page.ppm"), '6', w, h, 255, rgb);
    mustRun("pnmtopng page.ppm > page.png && pnmtotiff -none page.ppm > page.tif 2>/dev/null");
    for (int t : {77, 128}) {
        BilevelImage expected = blankImage(w, h);
        for (uint32_t i = 0; i < w * h; ++i)
            if (299 * rgb[3 * i] + 587 * rgb[3 * i + 1] + 114 * rgb[3 * i + 2] < 1000 * t) expected.set(i % w, i / w, 1);
        for (const char* file : {"page.ppm", "page.png", "page.tif"}) {
            raster::ReaderOptions o;
            o.threshold = t;
            EXPECT_TRUE(samePixels(readAll(at(file), o).image, expected)) << file << " at " << t;
        }
    }
}

// Two 16-bit levels that are one 8-bit value are still two colours, the
// darker ink, stored as the nearest two distinct 8-bit values (so that the
// page does not decode to one flat grey); 220 levels are not two colours.
TEST_F(RasterFormats, SixteenBitPagesAreComparedAsSixteenBit) {
    const uint32_t w = 40, h = 10;
    std::vector<uint16_t> two, many;
    BilevelImage dark = blankImage(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const bool ink = (x * 7 + y * 3) % 5 == 0;
            two.push_back(ink ? 0x8000 : 0x8001);
            if (ink) dark.set(x, y, 1);
            many.push_back(uint16_t(((y * w + x) % 220) * 300));
        }
    writePnm(at("two.pgm"), '5', w, h, 65535, two);
    writePnm(at("many.pgm"), '5', w, h, 65535, many);
    mustRun("pnmtopng two.pgm > two.png && pnmtotiff -none two.pgm > two.tif 2>/dev/null");
    mustRun("pnmtopng many.pgm > many.png && pnmtotiff -none many.pgm > many.tif 2>/dev/null");
    for (const char* file : {"two.pgm", "two.png", "two.tif"}) {
        const Read r = readAll(at(file));
        EXPECT_TRUE(samePixels(r.image, dark)) << file;
        // 127.502 and 127.506 of 255: 127 and 128 are the nearest pair.
        EXPECT_EQ(r.info.colours, (std::array<Colour, 2>{Colour{128, 128, 128}, Colour{127, 127, 127}})) << file;
        EXPECT_EQ(velm::inkBitOf(r.info.colours[0], r.info.colours[1]), 1) << file;
    }
    // 30000 and 30100: 116.7 and 117.1, both 117 when rounded alone.
    std::vector<uint16_t> near;
    for (uint32_t i = 0; i < w * h; ++i) near.push_back(dark.pixel(i % w, i / w) ? 30000 : 30100);
    writePnm(at("near.pgm"), '5', w, h, 65535, near);
    mustRun("pnmtopng near.pgm > near.png && pnmtotiff -none near.pgm > near.tif 2>/dev/null");
    for (const char* file : {"near.pgm", "near.png", "near.tif"}) {
        const Read r = readAll(at(file));
        EXPECT_TRUE(samePixels(r.image, dark)) << file;
        EXPECT_EQ(r.info.colours, (std::array<Colour, 2>{Colour{117, 117, 117}, Colour{116, 116, 116}})) << file;
    }
    for (const char* file : {"many.pgm", "many.png", "many.tif"}) {
        try {
            readAll(at(file));
            ADD_FAILURE() << file << " read as two colours";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("a third colour at 2,0"), std::string::npos) << e.what();
        }
    }
}

// Palette pages: two entries kept as the colours, the darker ink; indexes
// past the palette refused; transparency is white paper.
TEST_F(RasterFormats, PalettesAndTransparencyFollowTheRules) {
    // Navy and yellow through netpbm's palette PNG.
    const uint32_t w = 24, h = 6;
    std::vector<uint16_t> rgb;
    BilevelImage navy = blankImage(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const bool ink = (x + y) % 3 == 0;
            if (ink) navy.set(x, y, 1);
            for (uint16_t v : ink ? std::vector<uint16_t>{0, 0, 128} : std::vector<uint16_t>{255, 255, 0}) rgb.push_back(v);
        }
    writePnm(at("navy.ppm"), '6', w, h, 255, rgb);
    // netpbm's 1-bit palette keeps its bits as they stand; an 8-bit one
    // goes through the two-colour test, the darker ink.
    mustRun("pnmtopng navy.ppm > navy.png && pngtopnm navy.png | cmp -s - navy.ppm && "
            "pngtopnm navy.png | pnmtopng -force > navy8.png");
    for (const char* file : {"navy.png", "navy8.png"}) {
        const Read pal = readAll(at(file));
        int wrong = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                wrong += pal.info.colours[pal.image.pixel(x, y)] != (navy.pixel(x, y) ? Colour{0, 0, 128} : Colour{255, 255, 0});
        EXPECT_EQ(wrong, 0) << file;
    }
    const Read pal8 = readAll(at("navy8.png"));
    EXPECT_EQ(pal8.info.colours, (std::array<Colour, 2>{Colour{255, 255, 0}, Colour{0, 0, 128}}));

    // A 4-bit palette of two entries with an index 2 at (3, 1); a 1-bit
    // palette of one entry with a 1 bit.
    const std::string plte = pngChunk("PLTE", std::string("\xff\x00\x00\x00\x00\x00", 6));
    std::string raw;
    for (int y = 0; y < 2; ++y) raw += std::string("\0", 1) + (y ? std::string("\x01\x02", 2) : std::string("\x01\x01", 2));
    writePng(at("past.png"), 4, 2, 4, 3, raw, plte);
    writePng(at("one.png"), 8, 1, 1, 3, std::string("\0\x10", 2), pngChunk("PLTE", std::string("\xff\xff\xff", 3)));
    for (auto [file, message] : {std::pair{"past.png", "palette index 2 at 3,1 is past its 2 entries"},
                                 std::pair{"one.png", "palette index 1 at 3,0 is past its 1 entry"}})
        for (bool threshold : {false, true}) {
            raster::ReaderOptions o;
            if (threshold) o.threshold = 128;
            try {
                readAll(at(file), o);
                if (!(threshold && std::string(file) == "one.png")) ADD_FAILURE() << file << " read";
            } catch (const Error& e) {
                EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
            }
        }

    // Black with alpha: transparent pixels are white paper, on both paths.
    std::vector<uint16_t> black(w * h * 3, 0), alpha;
    for (uint32_t i = 0; i < w * h; ++i) alpha.push_back(navy.pixel(i % w, i / w) ? 255 : 0);
    writePnm(at("black.ppm"), '6', w, h, 255, black);
    writePnm(at("alpha.pgm"), '5', w, h, 255, alpha);
    mustRun("pnmtopng -alpha=alpha.pgm black.ppm > alpha.png");
    for (bool threshold : {false, true}) {
        raster::ReaderOptions o;
        if (threshold) o.threshold = 128;
        const Read r = readAll(at("alpha.png"), o);
        EXPECT_TRUE(samePixels(r.image, navy)) << threshold;
        EXPECT_EQ(r.info.colours, (std::array<Colour, 2>{WHITE, BLACK})) << threshold;
    }
}

// TIFF grey with a second sample: alpha over white whether premultiplied
// or not; a sample of no stated meaning is no part of the colour.
TEST_F(RasterFormats, TiffExtraSamplesAreAlphaOnlyWhenTheyAreSaidToBe) {
    // 4 x 1, 8-bit grey and one extra sample: black opaque, black clear, ...
    const char* script =
        "import struct, sys\n"
        "kind = int(sys.argv[1])\n"
        "data = bytes([0, 255, 0, 0, 0, 255, 0, 0])\n"
        "e = [(256, 3, 1, 4), (257, 3, 1, 1), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1), (273, 4, 1, 0),\n"
        "     (277, 3, 1, 2), (278, 3, 1, 1), (279, 4, 1, 8), (338, 3, 1, kind)]\n"
        "at = 8 + 2 + 12 * len(e) + 4\n"
        "out = b'II*\\0' + struct.pack('<IH', 8, len(e))\n"
        "for t, k, n, v in e:\n"
        "    v = at if t == 273 else v\n"
        "    out += struct.pack('<HHIHH', t, k, n, v, 0) if k == 3 else struct.pack('<HHII', t, k, n, v)\n"
        "sys.stdout.buffer.write(out + struct.pack('<I', 0) + data)\n";
    std::ofstream(at("extra.py")) << script;
    struct Case {
        int kind;
        uint8_t bits;
    } cases[] = {{2, 0xA0}, {1, 0xA0}, {0, 0xF0}};  // unassociated, associated, unspecified
    for (const Case& c : cases) {
        const std::string name = "extra" + std::to_string(c.kind) + ".tif";
        mustRun("/usr/bin/python3 extra.py " + std::to_string(c.kind) + " > " + name + " && tiffinfo " + name +
                " >/dev/null 2>&1");
        for (bool threshold : {false, true}) {
            raster::ReaderOptions o;
            if (threshold) o.threshold = 128;
            const Read r = readAll(at(name), o);
            const uint8_t ink = velm::inkBitOf(r.info.colours[0], r.info.colours[1]) ? 0 : 0xF0;
            EXPECT_EQ(uint8_t(r.image.bits[0] ^ ink), c.bits) << name << " threshold " << threshold;
        }
    }
}

// TIFF sample formats as their values: IEEE floats of 16, 32 and 64 bits
// on 0..1, signed integers from their least value up; layouts not read
// (LogLuv, separate planes with extra samples) refused by name; a tile
// larger than the image read as libtiff's tools read it.
TEST_F(RasterFormats, TiffSampleFormatsAndLayoutsAreReadAsTheySay) {
    mustRun("/usr/bin/python3 '" VELM_SOURCE_DIR "/tests/raster/make_tiff_layouts.py' . && "
            "for f in float16 float32 float64 signed8 signed16 logluv planar-extra; do tiffinfo $f.tif >/dev/null; done");
    // The ramp 0, 0.2 .. 1: below 128 of 255 are the first three.
    for (const char* file : {"float16.tif", "float32.tif", "float64.tif"}) {
        raster::ReaderOptions o;
        o.threshold = 128;
        const Read r = readAll(at(file), o);
        ASSERT_EQ(r.info.width, 6u) << file;
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(r.image.pixel(x, y), int(x < 3)) << file << " " << x;
    }
    // Floats off 0..1 are never clamped into one colour: on the range
    // SMinSampleValue and SMaxSampleValue give, else on the data's own, said
    // in a note; then the colour rules, as for any image. The 74 / 255 page,
    // in libtiff's predictor-2 LZW as well, is its two halves.
    mustRun("tiffcp -c lzw:2 float-74-255.tif float-lzw.tif && tiffinfo float-lzw.tif | grep -q 'horizontal differencing'");
    for (const char* file : {"float-74-255.tif", "float-lzw.tif"}) {
        std::vector<std::string> notes;
        raster::ReaderOptions o;
        o.note = [&](const std::string& n) { notes.push_back(n); };
        const Read r = readAll(at(file), o);
        ASSERT_EQ(r.info.width, 20u) << file;
        for (uint32_t x = 0; x < 20; ++x)
            EXPECT_EQ(r.info.colours[r.image.pixel(x, 19)], x < 10 ? BLACK : WHITE) << file << " " << x;
        ASSERT_EQ(notes.size(), 1u) << file;
        EXPECT_NE(notes[0].find("float samples from 74 to 255, not on 0 to 1"), std::string::npos) << notes[0];
    }
    {
        // A ramp of 74..255 is grey: a threshold, on the data's range.
        EXPECT_THROW(readAll(at("float-ramp.tif")), Error);
        raster::ReaderOptions o;
        o.threshold = 128;
        const Read r = readAll(at("float-ramp.tif"), o);
        for (uint32_t x = 0; x < 20; ++x) EXPECT_EQ(r.image.pixel(x, 0), int(x < 10)) << x;
        // 100 and 900 of 0..1000: a tenth and nine tenths of white.
        const Read placed = readAll(at("float-placed.tif"));
        EXPECT_EQ(placed.info.colours[placed.image.pixel(0, 0)], (Colour{26, 26, 26}));
        EXPECT_EQ(placed.info.colours[placed.image.pixel(19, 0)], (Colour{230, 230, 230}));
        try {
            readAll(at("float-nan.tif"));
            ADD_FAILURE() << "a NaN sample read";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("float TIFF samples that are not numbers"), std::string::npos) << e.what();
        }
    }
    // Two signed levels: the negative one is the darker, and is ink.
    for (auto [file, dark, light] : {std::tuple{"signed8.tif", Colour{28, 28, 28}, Colour{228, 228, 228}},
                                     std::tuple{"signed16.tif", Colour{50, 50, 50}, Colour{205, 205, 205}}}) {
        const Read r = readAll(at(file));
        for (uint32_t x = 0; x < 6; ++x)
            EXPECT_EQ(r.info.colours[r.image.pixel(x, 0)], x < 3 ? dark : light) << file << " " << x;
    }
    for (auto [file, error] : {std::pair{"logluv.tif", "a LogLuv TIFF"},
                               std::pair{"planar-extra.tif", "a TIFF of separate planes with 1 extra sample is not read"}})
        for (bool threshold : {false, true}) {
            raster::ReaderOptions o;
            if (threshold) o.threshold = 128;
            try {
                readAll(at(file), o);
                ADD_FAILURE() << file << " read";
            } catch (const Error& e) {
                EXPECT_NE(std::string(e.what()).find(error), std::string::npos) << e.what();
            }
        }
    // A 1000 x 240 page in tiles of 256 x 256, past its edges both ways.
    const BilevelImage page = randomImage(1000, 240, 0.3, 4, 28);
    writePbm("wide.pbm", page);
    mustRun("pnmtotiff -miniswhite wide.pbm > wide.tif 2>/dev/null && tiffcp -c g4 -t -w 256 -l 256 wide.tif tiles.tif && "
            "tiffcp -t -w 256 -l 256 wide.tif tiles-raw.tif && tifftopnm tiles.tif 2>/dev/null | cmp -s - wide.pbm");
    for (const char* file : {"tiles.tif", "tiles-raw.tif"}) {
        const Read r = readAll(at(file));
        int wrong = 0;
        for (uint32_t y = 0; y < 240; ++y)
            for (uint32_t x = 0; x < 1000; ++x) wrong += r.info.colours[r.image.pixel(x, y)] != (page.pixel(x, y) ? BLACK : WHITE);
        EXPECT_EQ(wrong, 0) << file;
    }
}

// PAM alpha is laid on white in every tuple type that has it, 1-bit
// BLACKANDWHITE_ALPHA as GRAYSCALE_ALPHA of the same samples; a header
// number longer than any 32-bit number is refused, not cut.
TEST_F(RasterFormats, PamAlphaIsCompositedAndOverlongNumbersRefused) {
    // Black opaque, black clear, white opaque, white clear.
    const std::string samples("\x00\x01\x00\x00\x01\x01\x01\x00", 8);
    for (const char* type : {"BLACKANDWHITE_ALPHA", "GRAYSCALE_ALPHA"}) {
        const std::string name = std::string(type) + ".pam";
        std::ofstream(at(name), std::ios::binary)
            << "P7\nWIDTH 4\nHEIGHT 1\nDEPTH 2\nMAXVAL 1\nTUPLTYPE " << type << "\nENDHDR\n" << samples;
        mustRun("pamfile " + name + " >/dev/null");
        const Read r = readAll(at(name));
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(r.info.colours[r.image.pixel(x, 0)], x == 0 ? BLACK : WHITE) << type << " " << x;
    }
    const std::string zeros(73, '0');
    for (const std::string& header : std::vector<std::string>{"P7\nWIDTH " + zeros + "8\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n",
                                      "P7\nWIDTH 8\nHEIGHT 1\nDEPTH 1\nMAXVAL 1x\nENDHDR\n", "P4\n" + zeros + "8 1\n",
                                      "P5\n8 1 " + zeros + "255\n"}) {
        std::ofstream(at("long.pnm"), std::ios::binary) << header << std::string(8, '\0');
        try {
            readAll(at("long.pnm"));
            ADD_FAILURE() << header << " read";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("bad"), std::string::npos) << e.what();
        }
    }
}

// A page whose marks are only in its alpha (light text on a clear ground)
// shows one colour on white paper: every container refuses it, in one line,
// rather than storing a blank page; one colour with one alpha is kept, and
// dark marks on a clear ground are two colours.
TEST_F(RasterFormats, MarksOnlyInAlphaAreRefusedNotStoredBlank) {
    mustRun("/usr/bin/python3 '" VELM_SOURCE_DIR "/tests/raster/make_alpha_pages.py' in && "
            "tiffinfo in/text-rgba.tif | grep -q unassoc-alpha && pamfile in/text-grey-alpha.pam in/text-bw-alpha.pam "
            ">/dev/null && pngtopnm -alpha in/text-rgba.png | pamsumm -max -brief | grep -q '^255'");
    // Refused by the reader, whatever the container ...
    for (const char* file : {"text-rgba.png", "text-la.png", "text-palette.png", "text-rgba.tif", "text-grey-alpha.pam",
                             "text-bw-alpha.pam", "text-1bit-grey.png", "text-1bit-palette.png"}) {
        try {
            readAll(at(std::string("in/") + file));
            ADD_FAILURE() << file << " read as a page of one colour";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(colour::MARKS_ONLY_IN_ALPHA), std::string::npos) << file << ": " << e.what();
        }
    }
    // ... and so in one line by the tool, nothing written.
    const Outcome o = sh("'" VELM_TOOL "' encode in/text-rgba.png out.velm");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "velm: in/text-rgba.png: its marks are only in its transparency; on white paper it shows one colour\n");
    EXPECT_FALSE(fs::exists(at("out.velm")));
    // Kept: white paper, and ink (black text) exactly where netpbm finds
    // the ground opaque.
    for (const char* file : {"white.png", "clear.png", "clear-1bit.png"}) {
        const Read r = readAll(at(std::string("in/") + file));
        EXPECT_EQ(r.info.colours, (std::array<Colour, 2>{WHITE, BLACK})) << file;
        EXPECT_EQ(r.image.bits, std::vector<uint8_t>(r.image.bits.size(), 0)) << file;
    }
    mustRun("pngtopnm -alpha in/black-text-la.png > alpha.pgm");
    raster::ReaderOptions t;
    t.threshold = 128;
    const Read alpha = readAll(at("alpha.pgm"), t), text = readAll(at("in/black-text-la.png"));
    EXPECT_EQ(text.info.colours, (std::array<Colour, 2>{WHITE, BLACK}));
    int wrong = 0, ink = 0;
    for (uint32_t y = 0; y < text.info.height; ++y)
        for (uint32_t x = 0; x < text.info.width; ++x) {
            ink += text.image.pixel(x, y);
            wrong += text.image.pixel(x, y) == alpha.image.pixel(x, y);  // clear alpha is ink there
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(ink, 0);
}

// Two colours kept by every writer that can hold them, as other programs
// read them back, and by our readers; a bottom-up page said so by TIFF and
// drawn so by PDF.
TEST_F(RasterFormats, ColoursGoThroughEveryWriterAndBack) {
    const Colour yellow{255, 255, 0}, navy{0, 0, 128};
    const uint32_t w = 50, h = 20;
    const BilevelImage page = randomImage(w, h, 0.4, 3, 11);
    RasterInfo info;
    info.width = w;
    info.height = h;
    info.colours = {yellow, navy};
    info.xResolution = info.yResolution = 72;
    // The page through every writer, as STEM.png, .tif, .pbm and .pdf.
    auto writeEvery = [&](const std::string& stem, RowOrder order = RowOrder::AsShown) {
        for (const char* ext : {".png", ".tif", ".pbm"}) {
            const std::string name = stem + ext;
            auto writer = createRaster(*formatFromExtension(name), at(name), info, order);
            for (uint32_t y = 0; y < h; ++y) writer->writeRow(y, page.row(y));
            writer->finish();
        }
        PdfDocument pdf;
        pdf.beginPage(info);
        for (uint32_t y = 0; y < h; ++y) pdf.writeRow(y, page.row(y));
        pdf.endPage();
        pdf.write(at(stem + ".pdf"), {});
    };
    writeEvery("out");
    mustRun("pngtopnm out.png > png.ppm && tifftopnm out.tif > tif.ppm 2>/dev/null && "
            "pdftoppm -r 72 -singlefile out.pdf pdf");
    for (const char* ppm : {"png.ppm", "tif.ppm", "pdf.ppm"}) {
        const Rgb rgb = readPpm(at(ppm));
        ASSERT_EQ(rgb.width, w) << ppm;
        int wrong = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) wrong += rgb.at(x, y) != (page.pixel(x, y) ? navy : yellow);
        EXPECT_EQ(wrong, 0) << ppm;
    }
    // PBM's black is the darker colour, navy.
    EXPECT_TRUE(samePixels(*readPbm(at("out.pbm")), page));
    for (const char* name : {"out.png", "out.tif", "out.pdf"}) {
        const Read r = readAll(at(name));
        EXPECT_EQ(r.info.colours, info.colours) << name;
        EXPECT_TRUE(samePixels(r.image, page)) << name;
        EXPECT_EQ(r.info.xResolution, 72) << name;
    }

    // Bottom-up rows: PNG and PBM (which cannot say how a page is seen) get
    // the page as it is seen, turned upright as tifftopnm turns it; TIFF
    // keeps the stored rows and says so in its Orientation tag, a PDF draws
    // row 0 at the bottom of the page. Asked to, PNG and PBM keep the stored rows.
    info.orientation = 4;
    writeEvery("up");
    writeEvery("kept", RowOrder::AsStored);
    mustRun("tiffinfo up.tif | grep -q 'Orientation: row 0 bottom, col 0 lhs'");
    mustRun("pngtopnm up.png | pamflip -tb | cmp -s - png.ppm && tifftopnm up.tif > seen.ppm 2>/dev/null && "
            "pngtopnm up.png | cmp -s - seen.ppm");
    mustRun("pngtopnm kept.png | cmp -s - png.ppm");
    mustRun("pdftoppm -r 72 -singlefile up.pdf up && pamflip -tb up.ppm > flipped.ppm");
    {
        // poppler places a flipped mask a row off at 72 dpi: the page turned
        // back matches the upright one at some shift of at most a row.
        const Rgb flipped = readPpm(at("flipped.ppm")), upright = readPpm(at("pdf.ppm"));
        ASSERT_EQ(flipped.height, h);
        bool matched = false;
        for (int shift = -1; shift <= 1 && !matched; ++shift) {
            matched = true;
            for (uint32_t y = 1; y + 1 < h; ++y)
                for (uint32_t x = 0; x < w; ++x) matched = matched && flipped.at(x, uint32_t(int(y) + shift)) == upright.at(x, y);
        }
        EXPECT_TRUE(matched);
    }
    EXPECT_TRUE(samePixels(*readPbm(at("kept.pbm")), page));
    BilevelImage upright = blankImage(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) upright.set(x, h - 1 - y, page.pixel(x, y));
    EXPECT_TRUE(samePixels(*readPbm(at("up.pbm")), upright));
    const Read back = readAll(at("up.pdf"));
    EXPECT_EQ(back.info.orientation, 4);
    EXPECT_TRUE(samePixels(back.image, page));
}

// CCITT code that ends before the page's rows (cut strips and tiles, code
// that ends a third of the way, a PDF /Height past its code, random bytes)
// is damage at the row where it ran out, as libtiff's own reading says;
// --lenient keeps the rows before it and says so.
TEST_F(RasterFormats, CutCcittCodeIsDamageAtItsRow) {
    mustRun("/usr/bin/python3 '" VELM_SOURCE_DIR "/tests/raster/make_cut_ccitt.py' .");
    const auto page = readPbm(at("page.pbm"));
    ASSERT_TRUE(page);
    struct Case {
        const char* file;
        uint32_t row;
        const char* cause;
    } cases[] = {
        {"short-g4.tif", 32, "its CCITT code ends before the page's 96 rows do"},
        {"short-g4.pdf", 32, "its CCITT code ends before the page's 96 rows do"},
        {"tall-g4.pdf", 96, "its CCITT code ends before the page's 136 rows do"},
        {"cut-g4.tif", 32, "Bad code word at line 32"},
        {"cut-g4.pdf", 32, "Bad code word at line 32"},
        {"cut-g3.tif", 32, "Line length mismatch at line 32"},
        {"cut-tiles.tif", 32, "Bad code word at line 8 of tile 2"},
        {"random-g4.tif", 0, "Line length mismatch at line 0"},
    };
    for (const Case& c : cases) {
        const std::string file = c.file;
        if (file.find(".tif") != std::string::npos) {
            // libtiff's own reading of the page says so too.
            const Outcome libtiff = sh("tiffinfo -D " + file + " 2>&1 >/dev/null");
            EXPECT_NE(libtiff.out.find(" at line "), std::string::npos) << file << ": " << libtiff.out;
        }
        try {
            readAll(at(file));
            ADD_FAILURE() << file << " read";
        } catch (const Error& e) {
            EXPECT_NE(e.cause().find(c.cause), std::string::npos) << file << ": " << e.what();
            EXPECT_EQ(e.row(), std::optional<uint32_t>(c.row)) << file << ": " << e.what();
        }
        std::string notes;
        raster::ReaderOptions o;
        o.lenient = true;
        o.note = [&](const std::string& m) { notes += m; };
        const Read kept = readAll(at(file), o);
        EXPECT_NE(notes.find("at row " + std::to_string(c.row) + "; keeping the " + std::to_string(c.row) + " rows"),
                  std::string::npos)
            << file << ": " << notes;
        int wrong = 0;
        for (uint32_t y = 0; y < kept.info.height; ++y)
            for (uint32_t x = 0; x < kept.info.width; ++x) {
                const Colour shown = kept.info.colours[kept.image.pixel(x, y)];
                wrong += shown != (y < c.row && page->pixel(x, y) ? BLACK : WHITE);
            }
        EXPECT_EQ(wrong, 0) << file;
    }
    // The whole code in the same PDF reads back whole.
    const Read whole = readAll(at("whole.pdf"));
    EXPECT_TRUE(samePixels(whole.image, *page));
}

namespace {
int processMessages = 0;
void countMessage(const char*, const char*, va_list) { ++processMessages; }
}  // namespace

// libtiff's handlers are the process's: another library reading TIFF in the
// same process (in Python, Pillow's own plugin) keeps its handlers while
// velm reads and writes TIFF, whole or damaged, and hears none of velm's
// messages, which velm keeps with each file.
TEST_F(RasterFormats, LibtiffsProcessHandlersStayTheCallers) {
    mustRun("/usr/bin/python3 '" VELM_SOURCE_DIR "/tests/raster/make_cut_ccitt.py' .");
    mustRun("pnmtotiff -g4 page.pbm > whole-g4.tif && printf 'P1\\n1 1\\n0\\n' > not-a.tif");
    const TIFFErrorHandler errorsBefore = TIFFSetErrorHandler(countMessage);
    const TIFFErrorHandler warningsBefore = TIFFSetWarningHandler(countMessage);
    for (const char* file : {"whole-g4.tif", "short-g4.tif", "cut-g4.tif", "cut-g3.tif", "cut-tiles.tif",
                             "random-g4.tif", "short-g4.pdf", "cut-g4.pdf", "not-a.tif"}) {
        for (const bool lenient : {false, true}) {
            raster::ReaderOptions o;
            o.lenient = lenient;
            o.note = [](const std::string&) {};
            try {
                auto reader = raster::openRaster(raster::formatFromExtension(file).value(), at(file), o);
                std::vector<uint8_t> row((reader->info().width + 7) / 8);
                for (uint32_t y = 0; y < reader->info().height; ++y) reader->readRow(y, row.data());
            } catch (const Error&) {
                // what velm says of it is the other tests'; here only where libtiff said it
            }
        }
    }
    const Read page = readAll(at("whole-g4.tif"));
    auto out = raster::createTiff(at("out.tif"), page.info);
    for (uint32_t y = 0; y < page.info.height; ++y) out->writeRow(y, page.image.row(y));
    out->finish();
    EXPECT_EQ(raster::tiffPageCount(at("out.tif")), 1u);
    EXPECT_EQ(processMessages, 0);
    // The caller's own handle still speaks to the caller's handlers.
    EXPECT_EQ(TIFFOpen(at("not-a.tif").c_str(), "r"), nullptr);
    EXPECT_GT(processMessages, 0);
    EXPECT_EQ(TIFFSetErrorHandler(errorsBefore), &countMessage);
    EXPECT_EQ(TIFFSetWarningHandler(warningsBefore), &countMessage);
}

// The format's own pages through join (TIFF and PDF) and back are the same
// file: a bottom-up page stays bottom-up as stored, the extreme resolutions
// come back to the dot.
TEST_F(RasterFormats, JoinedPagesComeBackAsTheSameFile) {
    writePbm("p.pbm", randomImage(61, 23, 0.3, 3, 61));
    struct Case {
        const char* name;
        const char* options;
    } cases[] = {{"up", "--orientation 4"}, {"fine", "--resolution 65535"}, {"coarse", "--resolution 1"},
                 {"both", "--orientation 4 --resolution 65535"}};
    for (const Case& c : cases) {
        const std::string n = c.name;
        mustRun("'" VELM_TOOL "' encode " + std::string(c.options) + " p.pbm " + n + ".velm");
        mustRun("'" VELM_TOOL "' join --to tiff " + n + ".tif " + n + ".velm && '" VELM_TOOL "' encode --all-pages " +
                n + ".tif " + n + "-t%d.velm && cmp " + n + ".velm " + n + "-t1.velm");
        mustRun("'" VELM_TOOL "' join --to pdf " + n + ".pdf " + n + ".velm && '" VELM_TOOL "' encode " + n + ".pdf " + n +
                "-p.velm && cmp " + n + ".velm " + n + "-p.velm");
    }
    // libtiff's and poppler's reading of the bottom-up page: shown turned.
    mustRun("tiffinfo up.tif | grep -q 'row 0 bottom' && pdfinfo fine.pdf >/dev/null");
}

// With SOURCE_DATE_EPOCH a PDF is the same bytes from run to run, /ID too.
TEST_F(RasterFormats, PdfIsReproducibleUnderSourceDateEpoch) {
    const BilevelImage page = randomImage(30, 30, 0.3, 2, 5);
    RasterInfo info;
    info.width = info.height = 30;
    auto write = [&](const std::string& name) {
        PdfDocument pdf;
        pdf.beginPage(info);
        for (uint32_t y = 0; y < 30; ++y) pdf.writeRow(y, page.row(y));
        pdf.endPage();
        PdfMetadata metadata;
        metadata.title = "same";
        pdf.write(at(name), metadata);
    };
    ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    write("a.pdf");
    write("b.pdf");
    ::unsetenv("SOURCE_DATE_EPOCH");
    EXPECT_EQ(slurp(at("a.pdf")), slurp(at("b.pdf")));
    EXPECT_NE(slurp(at("a.pdf")).find("/ID"), std::string::npos);
}

// Hostile inputs (made by make_hostile_inputs.py): each a clear refusal or
// an exact result. Their time and memory are scripts/bench-hostile's.
TEST_F(RasterFormats, HostileInputsAreRefusedOrReadExactly) {
    mustRun("/usr/bin/python3 '" VELM_SOURCE_DIR "/tests/raster/make_hostile_inputs.py' in");
    struct Case {
        const char* file;
        bool threshold;
        const char* error;
    } refused[] = {
        {"deep-tree.pdf", false, "page tree deeper than 256 levels"},
        {"repeating-contents.pdf", false, "(its content is more than the 2984288 bytes read for a file of 120982 bytes)"},
        {"flate-bomb.pdf", false, "(its content is more than the 9410032 bytes read for a file of 522591 bytes)"},
        {"many-operators.pdf", false, "(its content has more than 69252 operators, the most read for a file of 1858"},
        {"huge-declared.pdf", false, "declares 40000x40000 pixels"},
        {"tera-pixels.pdf", false, "declares 1000000x1000000 pixels"},
        {"wide-g4.tif", false, "a CCITT page 268435455 pixels wide, past the 1048576"},
        {"turned-row.tif", false, "a page of 1073741824 x 1 stored turned would take 1152 MiB to turn"},
        {"big-tile.tif", false, "TIFF tiles of 131072 x 131072 for an image of 16 x 16"},
        {"interlaced.png", true, "more than its 69 bytes can hold"},
        {"inflating.png", false, "bytes of image code, more than an image of 72 bytes is ever coded in"},
        {"deflate.tif", true, "bytes of image data, more than its"},
        {"clips-do.pdf", false, "page 0 is not a scanned page (it shows 40000 images)"},
        {"predictor-rows.pdf", false,
         "(its stream 5 0 has predictor rows of 2147483584 bytes, past the 1048576 the reader decodes)"},
        {"grey-short.pdf", true, "its image data (/FlateDecode) holds not one of its 30000 rows"},
        {"predictor-palette.pdf", false, "(its stream 6 0 has predictor rows of 2147483584 bytes, past the 1048576"},
        {"user-unit.pdf", false, "page 0 is damaged: its page object, 7 0, cannot be read (error reading object: "
                                 "overflow/underflow converting 99999999999999999999 to 64-bit integer)"},
    };
    for (const Case& c : refused) {
        raster::ReaderOptions o;
        if (c.threshold) o.threshold = 128;
        try {
            readAll(at(std::string("in/") + c.file), o);
            ADD_FAILURE() << c.file << " read";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.file << ": " << e.what();
        }
    }
    for (const char* file : {"res-70000.tif", "res-70000.png", "res-70000.pdf"}) {
        const Read r = readAll(at(std::string("in/") + file));
        EXPECT_EQ(r.info.xResolution, VELM_MAX_RESOLUTION) << file;
        EXPECT_EQ(r.info.yResolution, VELM_MAX_RESOLUTION) << file;
    }
    // Rectangle clips by the hundred thousand, q on top of them; palettes
    // that inflate to a gigabyte: read at once, as they show.
    for (const char* file : {"clips-saved.pdf", "clips-saved-300k.pdf", "clips-q.pdf"}) {
        const Read r = readAll(at(std::string("in/") + file));
        EXPECT_EQ(r.info.width, 64u) << file;
    }
    {
        raster::ReaderOptions o;
        o.threshold = 128;
        const Read r = readAll(at("in/grey-bomb.pdf"), o);
        EXPECT_EQ(r.image.bits, std::vector<uint8_t>(r.image.bits.size(), 0));  // white, a row at a time
    }
    for (const char* file : {"palette-bomb.pdf", "palette-length.pdf"}) {
        const Read r = readAll(at(std::string("in/") + file));
        EXPECT_EQ(r.info.colours[0], (Colour{0, 0, 128})) << file;  // sample 1, the palette's second entry
        EXPECT_EQ(r.info.colours[1], (Colour{255, 255, 255})) << file;
    }
    // One content budget for one read of a document, whichever pages it
    // reads; another read starts afresh.
    {
        raster::ReaderOptions first, second, again;
        first.document = raster::startDocumentRead();
        again.document = first.document;
        again.page = 1;
        second.document = raster::startDocumentRead();
        EXPECT_EQ(readAll(at("in/shared-content.pdf"), first).info.width, 64u);
        EXPECT_EQ(readAll(at("in/shared-content.pdf"), second).info.width, 64u);
        try {
            readAll(at("in/shared-content.pdf"), again);
            ADD_FAILURE() << "page 1 read on the spent budget";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("page 1 is not a scanned page (its content, with the pages read "
                                                 "before it, has more than 792588 operators"),
                      std::string::npos)
                << e.what();
        }
        const Outcome join = sh("'" VELM_TOOL "' join --to tiff shared.tif in/shared-content.pdf");
        EXPECT_EQ(join.status, 1);
        EXPECT_NE(join.err.find("page 1 is not a scanned page (its content, with the pages read before it"),
                  std::string::npos)
            << join.err;
        const Outcome pages = sh("'" VELM_TOOL "' encode --all-pages in/shared-content.pdf 's-%03d.velm'");
        EXPECT_NE(pages.err.find("page 1 is not a scanned page (its content, with the pages read before it"),
                  std::string::npos)
            << pages.err;
    }
    const Read comment = readAll(at("in/comment.pbm"));
    EXPECT_EQ(comment.image.bits, (std::vector<uint8_t>{0x81, 0x42, 0x24}));
    EXPECT_EQ(pdfPageCount(at("in/many-pages.pdf")), 2000u);
    raster::ReaderOptions last;
    last.page = 1999;
    EXPECT_EQ(readAll(at("in/many-pages.pdf"), last).info.width, 64u);
    EXPECT_EQ(tiffPageCount(at("in/pages-300.tif")), 300u);
    // Every page its own file: more temporaries at once than any fixed table.
    const Outcome all = sh("'" VELM_TOOL "' encode --all-pages in/pages-300.tif 'p-%03d.velm' >/dev/null && ls p-*.velm | wc -l");
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, "300\n");
    // The PDF's page tree refused, a join leaves nothing behind.
    const Outcome join = sh("'" VELM_TOOL "' join --to tiff j.tif in/deep-tree.pdf; ls -A | grep -c velm-tmp");
    EXPECT_EQ(join.out, "0\n") << join.err;
    EXPECT_FALSE(fs::exists(at("j.tif")));
}

#ifdef VELM_FAILING_THREADS
// convert -j N on a machine that runs out of threads: the workers that
// started do the work (or this thread alone), every output right, nothing
// left behind.
TEST_F(RasterFormats, ConvertGoesOnWithTheWorkersThatStarted) {
    const BilevelImage page = randomImage(64, 32, 0.3, 3, 9);
    std::string names;
    for (int i = 0; i < 6; ++i) {
        std::ofstream o(at("p" + std::to_string(i) + ".pbm"), std::ios::binary);
        o << "P4\n64 32\n";
        o.write(reinterpret_cast<const char*>(page.bits.data()), std::streamsize(page.bits.size()));
        names += " p" + std::to_string(i) + ".pbm";
    }
    for (const char* allowed : {"0", "2"}) {
        const Outcome r = sh(std::string("VELM_TEST_THREADS=") + allowed + " LD_PRELOAD='" VELM_FAILING_THREADS
                             "' '" VELM_TOOL "' convert -j 4 --to velm -o out-" + allowed + names);
        EXPECT_EQ(r.status, 0) << allowed << "\n" << r.err;
        EXPECT_NE(r.err.find("could start only " + std::string(allowed) + " of 4 workers"), std::string::npos) << r.err;
        for (int i = 0; i < 6; ++i)
            EXPECT_TRUE(fs::exists(at("out-" + std::string(allowed) + "/p" + std::to_string(i) + ".velm"))) << i;
        EXPECT_EQ(sh("ls -A out-" + std::string(allowed) + " | grep -c velm-tmp").out, "0\n");
    }
}
#endif
