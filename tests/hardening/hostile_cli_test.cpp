// Hostile files against the velm tool, run as a user runs it: every command
// reads a header the one way the module does, refuses declared sizes past
// the pixel limit before writing anything, and never exits 0 from a decode
// whose pixels damage changed where check can tell.
#include "bilevel_image.h"
#include "shell_run.h"
#include "temp_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace velm::test;
namespace fs = std::filesystem;

namespace {

// The temporary stream closes at the end of the statement, so the bytes are on disk before the
// tool is started. An existing file of that name is replaced, which lets the loops below reuse one
// name.
void spill(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Emits the low byte first, so le(640, 2) gives 80 02 in hex. Bits above the requested width are
// dropped, and bytes must not exceed 4, since a shift by 32 or more is undefined for a uint32_t.
std::string le(uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += char(uint8_t(v >> (8 * i)));
    return s;
}

// Builds exactly 28 bytes, the offset at which stream() cuts. Width and height keep just their low
// 16 bits, so larger sizes need longHeader. The last field is given its length of 8 because a
// plain literal would end at its first zero byte.
std::string shortHeader(uint32_t w, uint32_t h, uint32_t bpp = 1) {
    return "ZQWA" + le(1, 4) + le(bpp, 2) + le(w, 2) + le(h, 2) + le(200, 2) + le(200, 2) + le(2, 2) +
           std::string("\xff\xff\xff\0\0\0\0\0", 8);
}

// Builds 44 bytes whatever size says: the field counts the header without its 4-byte magic, so 40
// matches what is written. A caller who passes a larger size appends the size - 40 padding bytes
// itself, or leaves them out to make the field lie.
std::string longHeader(uint32_t w, uint32_t h, uint32_t size = 40) {
    return "ZQWa" + le(size, 4) + le(1, 4) + le(1, 2) + le(w, 4) + le(h, 4) + le(200, 4) + le(200, 4) + le(0, 4) +
           le(2, 2) + std::string("\xff\xff\xff\0\0\0\0\0", 8);
}

// A little-endian TIFF of one bilevel strip of 16 bytes.
std::string tiff(uint32_t w, uint32_t h, uint16_t compression) {
    // Entries stand in ascending tag order, as TIFF requires. Type 3 is a 16-bit value and type 4
    // a 32-bit one. The 0 for tag 273, the strip offset, is a placeholder that the loop replaces.
    const struct { uint16_t tag, type; uint32_t value; } entries[] = {
        {256, 4, w}, {257, 4, h}, {258, 3, 1}, {259, 3, compression}, {262, 3, 0},
        {273, 4, 0}, {277, 3, 1}, {278, 4, h}, {279, 4, 16}};
    // The pixel data starts behind the 8-byte file header, the 2-byte entry count, nine 12-byte
    // entries and the 4-byte link to the next directory: 8 + 2 + 108 + 4 = 122. Adding an entry
    // means changing both the 9 here and the count written below.
    const uint32_t strip = 8 + 2 + 12 * 9 + 4;
    std::string t = std::string("II*\0", 4) + le(8, 4) + le(9, 2);
    for (const auto& e : entries) {
        t += le(e.tag, 2) + le(e.type, 2) + le(1, 4);
        const uint32_t v = e.tag == 273 ? strip : e.value;
        // A 16-bit value sits in the first two bytes of the 4-byte value field, so the padding
        // goes behind it.
        t += e.type == 3 ? le(v, 2) + le(0, 2) : le(v, 4);
    }
    // The zero link ends the directory chain. The strip stays 16 bytes long however large w and h
    // are, which is how a tiny file can declare a huge page.
    return t + le(0, 4) + std::string(16, '\0');
}

// Gives each test its own directory holding page.pbm and the page.velm that the tool made from it.
// Tests damage copies of page in memory and compare decoded pixels with image, so the two must
// describe the same picture.
class HostileCli : public ::testing::Test {
protected:
    std::string dir;
    std::string page;  // a valid file of the format, short header
    BilevelImage image = randomImage(640, 300, 0.3, 12, 7);

    void SetUp() override {
        dir = tempPath("hostile-cli");
        fs::create_directories(dir);
        std::ofstream o(dir + "/page.pbm", std::ios::binary);
        o << "P4\n" << image.width << " " << image.height << "\n";
        o.write(reinterpret_cast<const char*>(image.bits.data()), std::streamsize(image.bits.size()));
        // Closed before the tool runs, or it could read a file whose last bytes are still in the
        // buffer.
        o.close();
        // A failed encode is fatal here, so no test body runs on an empty page.
        ASSERT_EQ(run("encode page.pbm page.velm").status, 0);
        page = slurp(dir + "/page.velm");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs inside dir, which is why tests pass bare file names. The quotes keep a tool path with
    // spaces in one piece.
    Outcome run(const std::string& args) { return runIn(dir, "'" VELM_TOOL "' " + args); }
    // The coded data without its 28-byte short header. It can be put behind any other header that
    // declares 640x300.
    std::string stream() const { return page.substr(28); }
};

TEST_F(HostileCli, EveryCommandReadsTheHeaderAsTheModuleDoes) {
    // A size field of 41 means a 45-byte header. pad41 supplies the extra byte and loads; nopad41
    // does not, so the first stream byte is taken for header, decoding starts one byte late and
    // the failure names a row.
    const struct { const char* name; std::string bytes; bool loads; const char* damage; } cases[] = {
        {"long.velm", longHeader(640, 300) + stream(), true, ""},
        {"pad41.velm", longHeader(640, 300, 41) + std::string(1, '\0') + stream(), true, ""},
        {"pad100.velm", longHeader(640, 300, 100) + std::string(60, 'x') + stream(), true, ""},
        {"nopad41.velm", longHeader(640, 300, 41) + stream(), false, " row "},
        {"size39.velm", longHeader(640, 300, 39) + stream(), false, "header size field 39 is below the 40 bytes"},
        {"size0.velm", longHeader(640, 300, 0) + stream(), false, "header size field 0 is below"},
        {"past.velm", longHeader(640, 300, 100000) + stream(), false, "past the end of the file"},
        {"cut20.velm", shortHeader(640, 300).substr(0, 20), false, "header cut short: 20 of 28 bytes"},
        {"cut40.velm", longHeader(640, 300).substr(0, 40), false, "header cut short: 40 of 44 bytes"},
    };
    for (const auto& c : cases) {
        spill(dir + "/" + c.name, c.bytes);
        const Outcome check = run(std::string("check ") + c.name);
        const Outcome decode = run(std::string("decode ") + c.name + " out.pbm");
        EXPECT_EQ(check.status, c.loads ? 0 : 1) << c.name << "\n" << check.out << check.err;
        EXPECT_EQ(decode.status, c.loads ? 0 : 1) << c.name << "\n" << decode.err;
        EXPECT_EQ(fs::exists(dir + "/out.pbm"), c.loads) << c.name;
        if (c.loads) {
            const auto back = readPbm(dir + "/out.pbm");
            ASSERT_TRUE(back) << c.name;
            EXPECT_TRUE(samePixels(*back, image)) << c.name;
        } else {
            // The two outputs of check are joined because a finding and an error may be printed to
            // different ones; decode is held to the error output alone.
            EXPECT_NE((check.out + check.err).find(c.damage), std::string::npos) << c.name << "\n" << check.out << check.err;
            EXPECT_NE(decode.err.find(c.damage), std::string::npos) << c.name << "\n" << decode.err;
        }
        // Without this, the output of a case that loads would make the next refused case look as
        // if it had written a file.
        fs::remove(dir + "/out.pbm");
    }
    // info: a header that cannot be is damage there too; fields it cannot
    // have are shown as they are.
    EXPECT_NE(run("info cut20.velm").err.find("header cut short: 20 of 28 bytes"), std::string::npos);
    EXPECT_EQ(run("info size39.velm").status, 1);
    spill(dir + "/bpp.velm", shortHeader(640, 300, 24) + stream());
    const Outcome info = run("info bpp.velm");
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("24 bpp"), std::string::npos) << info.out;
    // info shows a depth of 24 and exits 0, while check must refuse each depth other than 1 tried
    // here and quote the number it read.
    for (uint32_t bpp : {0u, 2u, 24u, 254u}) {
        spill(dir + "/bpp.velm", shortHeader(640, 300, bpp) + stream());
        const Outcome check = run("check bpp.velm");
        EXPECT_EQ(check.status, 1) << bpp;
        EXPECT_NE(check.out.find("bits per pixel is " + std::to_string(bpp)), std::string::npos) << check.out;
    }
}

TEST_F(HostileCli, DeclaredSizesPastTheLimitAreRefusedBeforeAnythingIsWritten) {
    spill(dir + "/bomb.velm", longHeader(268435455, 100000) + std::string("\x40\0\0", 3) + std::string(17, '\0'));
    spill(dir + "/wide.velm", longHeader(4294967280u, 1) + std::string("\x40\0\0\0", 4));
    spill(dir + "/tall.pbm", "P4 0 4294967295\n");
    spill(dir + "/wide.pbm", "P4 4294967295 1\n");
    spill(dir + "/wide.tif", tiff(0xFFFFFFFF, 1, 1));
    spill(dir + "/tall.tif", tiff(1728, 0xFFFFFFFF, 4));
    const struct { std::string args; std::string size; } cases[] = {
        {"check bomb.velm", "268435455x100000"},
        {"decode bomb.velm out.pbm", "268435455x100000"},
        {"decode wide.velm out.png", "4294967280x1"},
        {"convert --to pbm -o conv bomb.velm", "268435455x100000"},
        {"encode tall.pbm out.velm", "0x4294967295"},
        {"encode wide.pbm out.velm", "4294967295x1"},
        {"encode wide.tif out.velm", "4294967295x1"},
        {"encode tall.tif out.velm", "1728x4294967295"},
        {"encode page.pbm out.velm --max-pixels 1000", "640x300"},
    };
    for (const auto& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        // check reports on standard output; the others fail on standard error.
        const std::string& said = c.args.rfind("check ", 0) == 0 ? r.out : r.err;
        EXPECT_NE(said.find("declares " + c.size + " pixels"), std::string::npos) << c.args << "\n" << said;
        EXPECT_NE(said.find("--max-pixels"), std::string::npos) << c.args << "\n" << said;
        EXPECT_FALSE(fs::exists(dir + "/out.pbm") || fs::exists(dir + "/out.png") || fs::exists(dir + "/out.velm") ||
                     fs::exists(dir + "/conv/bomb.pbm"))
            << c.args;
    }
    // The limit lifted, the same file fails on its data instead.
    EXPECT_EQ(run("encode page.pbm out.velm --max-pixels 0").status, 0);
    const Outcome lifted = run("encode tall.tif lifted.velm --max-pixels 0");
    EXPECT_EQ(lifted.err.find("declares"), std::string::npos) << lifted.err;
}

TEST_F(HostileCli, PagesAreRangeChecked) {
    ASSERT_EQ(run("decode page.velm page.tif").status, 0);
    // Pages count from 0 and this TIFF has one, so 1 is already too far. 65536 would wrap to page
    // 0 if cut to 16 bits and be encoded without complaint; 65537 and 4294967295 probe the same
    // kind of narrowing.
    for (const char* p : {"1", "65536", "65537", "4294967295"}) {
        const Outcome r = run(std::string("encode page.tif p.velm --page ") + p);
        EXPECT_EQ(r.status, 1) << p;
        EXPECT_NE(r.err.find("has no page"), std::string::npos) << p << "\n" << r.err;
        EXPECT_FALSE(fs::exists(dir + "/p.velm"));
    }
    EXPECT_EQ(run("encode page.tif p.velm --page 0").status, 0);
}

TEST_F(HostileCli, StreamsThatMoveNothingFailAtOnce) {
    // 256 KiB of set bits is ample data, so a failure at row 0 shows that the stream was refused
    // for what it codes and not for running out.
    spill(dir + "/ff.velm", shortHeader(1728, 2200) + std::string(256 * 1024, '\xff'));
    spill(dir + "/ff-long.velm", longHeader(1728, 2200) + std::string(256 * 1024, '\xff'));
    for (const char* f : {"ff.velm", "ff-long.velm"}) {
        const Outcome check = run(std::string("check ") + f);
        EXPECT_EQ(check.status, 1);
        EXPECT_NE(check.out.find("at row 0"), std::string::npos) << check.out;
        const Outcome decode = run(std::string("decode ") + f + " ff.pbm");
        EXPECT_EQ(decode.status, 1);
        EXPECT_NE(decode.err.find("at row 0"), std::string::npos) << decode.err;
        EXPECT_FALSE(fs::exists(dir + "/ff.pbm"));
    }
}

TEST_F(HostileCli, DecodeNeverPassesDamageThatCheckSees) {
    int decodedDamage = 0, refused = 0;
    // Starts a few bytes into the stream and samples every 97th byte, flipping one bit of a fresh
    // copy each time, so damage never accumulates.
    for (size_t at = 28 + 5; at < page.size(); at += 97) {
        std::string bad = page;
        bad[at] ^= 0x10;
        spill(dir + "/flip.velm", bad);
        const Outcome check = run("check flip.velm");
        const Outcome decode = run("decode flip.velm flip.pbm");
        // Counts flips that decode accepts although check objects. Bytes left over behind the
        // stream are exempt, because decode keeps such an image and merely warns. Flips that
        // neither command notices are not counted.
        if (decode.status == 0 && check.status != 0 && check.out.find("follow the end of the stream") == std::string::npos)
            ++decodedDamage;
        if (decode.status != 0) {
            ++refused;
            EXPECT_FALSE(fs::exists(dir + "/flip.pbm")) << at;
            EXPECT_NE(decode.err.find(" row "), std::string::npos) << decode.err;
        }
        fs::remove(dir + "/flip.pbm");
    }
    EXPECT_EQ(decodedDamage, 0);
    // Guards against an empty result: if no flip were refused, the zero above would prove nothing.
    EXPECT_GT(refused, 0);
    // A cut stream: the decode fails and names the row where the data ends.
    spill(dir + "/cut.velm", page.substr(0, page.size() / 2));
    const Outcome cut = run("decode cut.velm cut.pbm");
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.err.find("coded data damaged or cut short at row "), std::string::npos) << cut.err;
    // A set bit among the flush's zeros: check and decode both refuse it.
    std::string tail = page;
    tail.back() = char(tail.back() | 1);
    spill(dir + "/tail.velm", tail);
    EXPECT_EQ(run("check tail.velm").status, 1);
    const Outcome decodeTail = run("decode tail.velm tail.pbm");
    EXPECT_EQ(decodeTail.status, 1);
    EXPECT_NE(decodeTail.err.find("non-zero bits after the end of the code"), std::string::npos) << decodeTail.err;
    // Bytes after a complete stream: check reports them, decode keeps the
    // image.
    spill(dir + "/trailing.velm", page + std::string(3, '\x01'));
    EXPECT_EQ(run("check trailing.velm").status, 1);
    EXPECT_EQ(run("decode trailing.velm trailing.pbm").status, 0);
    spill(dir + "/junk.velm", page + "junk");
    EXPECT_NE(run("check junk.velm").out.find("bytes follow the end of the stream"), std::string::npos);
    const Outcome junk = run("decode junk.velm junk.pbm");
    EXPECT_EQ(junk.status, 0);
    EXPECT_NE(junk.err.find("warning: junk.velm: bytes follow the end of the stream"), std::string::npos) << junk.err;
    // A sound page prints nothing to the error output, so the warning above is tied to the extra
    // bytes.
    EXPECT_EQ(run("decode page.velm clean.pbm").err, "");
}

// Where the decoder's stream ends is known to the byte: check counts what
// follows it (a second file, other bytes before zeros, zeros alone) and a
// file of the encoder's own is clean at every size.
TEST_F(HostileCli, CheckCountsTheBytesAfterTheStreamsEnd) {
    struct Case {
        const char* name;
        std::string bytes;
        uint64_t after;
    } cases[] = {
        {"two.velm", page + page, page.size()},
        {"then-zeros.velm", page + "second" + std::string(40, '\0'), 46},
        {"one-zero.velm", page + std::string(1, '\0'), 1},
        {"ff.velm", page + std::string(1, '\xff'), 1},
        {"page.velm", page, 0},
    };
    for (const Case& c : cases) {
        spill(dir + "/" + c.name, c.bytes);
        const Outcome check = run(std::string("check ") + c.name);
        if (c.after == 0) {
            EXPECT_EQ(check.status, 0) << c.name << ": " << check.out;
            continue;
        }
        EXPECT_EQ(check.status, 1) << c.name;
        EXPECT_NE(check.out.find("bytes follow the end of the stream after row " +
                                 std::to_string(image.height - 1) + " (" + std::to_string(c.after) +
                                 (c.after == 1 ? " byte)" : " bytes)")),
                  std::string::npos)
            << c.name << ": " << check.out;
        // The image is the first stream's, whatever follows, and decode
        // says how much follows it.
        const Outcome decode = run(std::string("decode ") + c.name + " out.pbm");
        EXPECT_EQ(decode.status, 0) << c.name;
        EXPECT_NE(decode.err.find("bytes follow the end of the stream (" + std::to_string(c.after) +
                                  (c.after == 1 ? " byte;" : " bytes;")),
                  std::string::npos)
            << c.name << ": " << decode.err;
        const auto out = readPbm(dir + "/out.pbm");
        EXPECT_TRUE(out && samePixels(*out, image)) << c.name;
    }
    // Pages of every width from 1 to 40 and a few heights, as the encoder
    // writes them: no byte after the stream.
    for (uint32_t w = 1; w <= 40; ++w) {
        const BilevelImage img = randomImage(w, 1 + w % 7, 0.4, 2, w);
        std::ofstream o(dir + "/w.pbm", std::ios::binary);
        o << "P4\n" << img.width << " " << img.height << "\n";
        o.write(reinterpret_cast<const char*>(img.bits.data()), std::streamsize(img.bits.size()));
        o.close();
        ASSERT_EQ(run("encode w.pbm w.velm").status, 0);
        EXPECT_EQ(run("check w.velm").status, 0) << w;
    }
}

TEST_F(HostileCli, LenientKeepsTheRowsBeforeTheDamage) {
    std::string bad = page;
    bad[28 + stream().size() / 2] ^= 0x10;
    spill(dir + "/flip.velm", bad);
    const Outcome strict = run("decode flip.velm flip.pbm");
    ASSERT_EQ(strict.status, 1);
    const Outcome lenient = run("decode --lenient flip.velm flip.pbm");
    EXPECT_EQ(lenient.status, 0) << lenient.err;
    EXPECT_NE(lenient.err.find("warning"), std::string::npos) << lenient.err;
    // In the library's words, which name no option of the tool's.
    EXPECT_NE(lenient.err.find("on are blank"), std::string::npos) << lenient.err;
    EXPECT_EQ(lenient.err.find("--lenient"), std::string::npos) << lenient.err;
    const auto back = readPbm(dir + "/flip.pbm");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->width, image.width);
    ASSERT_EQ(back->height, image.height);
    const size_t at = lenient.err.find("rows from ");
    ASSERT_NE(at, std::string::npos) << lenient.err;
    const uint32_t from = uint32_t(std::stoul(lenient.err.substr(at + 10)));
    ASSERT_LT(from, image.height);
    // The rows coded wholly before the flipped byte are the file's (those
    // just before the row where the damage shows may already be wrong: the
    // decoder reads 17 bits ahead and damage shows only when positions go
    // astray).
    for (uint32_t y = 0; y < from / 2; ++y)
        EXPECT_EQ(std::memcmp(back->row(y), image.row(y), image.rowBytes()), 0) << "row " << y;
    for (uint32_t y = from; y < image.height; ++y)
        for (uint32_t i = 0; i < image.rowBytes(); ++i) ASSERT_EQ(back->row(y)[i], 0) << "row " << y;
    // convert takes it the same way.
    EXPECT_EQ(run("convert --to pbm -o conv flip.velm").status, 1);
    EXPECT_FALSE(fs::exists(dir + "/conv/flip.pbm"));
    EXPECT_EQ(run("convert --to pbm -o conv --lenient flip.velm").status, 0);
    EXPECT_TRUE(fs::exists(dir + "/conv/flip.pbm"));
}

}  // namespace

// Hundreds of workers under an address-space limit run out of memory
// anywhere; each failure still names its file and says why, and the run
// ends with its summary, never a bare "std::bad_alloc" or an abort. (The
// sanitizers reserve more address space than the limit allows.)
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(HostileCli, ConvertOutOfMemoryNamesEveryFailedFile) {
    ASSERT_EQ(runIn(dir, "mkdir in && '" VELM_TOOL "' sample --width 2480 --height 3508 in/p0.pbm && "
                         "for i in $(seq 1 299); do ln in/p0.pbm in/p$i.pbm; done").status, 0);
    const Outcome r = runIn(dir, "prlimit --as=2000000000 '" VELM_TOOL "' convert -j 300 --to velm -o out in");
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
    std::istringstream lines(r.err);
    int said = 0;
    bool summary = false;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.find("bad_alloc"), std::string::npos) << line;
        if (line.rfind("velm: warning: could start only ", 0) == 0 || line.rfind("  failed: in/p", 0) == 0) continue;
        if (line.rfind("converted ", 0) == 0) {
            summary = true;
            continue;
        }
        // "velm: in/pN.pbm: cause", or the output named where it failed.
        const bool named = line.rfind("velm: in/p", 0) == 0 || line.rfind("velm: out/p", 0) == 0;
        EXPECT_TRUE(named) << line;
        said += line.find("memory") != std::string::npos;
    }
    EXPECT_TRUE(summary) << r.err;
    if (r.status == 1) {
        EXPECT_GT(said, 0) << r.err;
    }
}
#endif
