// The velm tool, run as a user runs it.
#include "bilevel_image.h"
#include "shell_run.h"
#include "temp_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <png.h>
#include <sstream>
#include <string>
#include <vector>

using namespace velm::test;
namespace fs = std::filesystem;

namespace {

// Runs the tool in `dir` with the arguments (already quoted where needed).
Outcome velm(const std::string& args, const std::string& dir, const std::string& stdinFile = "") {
    // VELM_TOOL has to expand to a string literal, since it is joined here to the quotes around
    // it. Those single quotes keep a tool path with blanks in one word, while `args` goes to the
    // shell as it stands and is split and expanded there.
    return runIn(dir, "'" VELM_TOOL "' " + args, stdinFile);
}

// The raw form writes `img.bits` in one go, so it relies on the image keeping its rows as P4 does:
// packed eight pixels to a byte, each row filled up to a whole byte. Its header carries a comment
// line, which makes a reader skip one before the size. The plain form spells out each pixel as
// text.
void writePbm(const std::string& path, const BilevelImage& img, bool plain = false) {
    std::ofstream o(path, std::ios::binary);
    if (!plain) {
        o << "P4\n# made by a test\n" << img.width << " " << img.height << "\n";
        o.write(reinterpret_cast<const char*>(img.bits.data()), static_cast<std::streamsize>(img.bits.size()));
        return;
    }
    o << "P1\n" << img.width << " " << img.height << "\n";
    for (uint32_t y = 0; y < img.height; ++y) {
        // The break after every thirtieth pixel keeps a text line at 60 characters, below the 70
        // that plain PBM asks for. The counter restarts with each row, and a row ends its own
        // line.
        for (uint32_t x = 0; x < img.width; ++x) o << img.pixel(x, y) << (x % 30 == 29 ? "\n" : " ");
        o << "\n";
    }
}

// A chequerboard of dark and light squares; `third` puts one pixel of a
// third grey in it.
void writeRgbPng(const std::string& path, uint32_t w, uint32_t h, bool third = true) {
    FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Three bytes a pixel, so a row 64 pixels wide takes 192 bytes.
    std::vector<uint8_t> row(w * 3);
    for (uint32_t y = 0; y < h; ++y) {
        // Squares are four pixels wide and high. Pixel (0, 0) gives 0 + 0, even, so 10 and dark;
        // pixel (4, 0) gives 1 + 0, odd, so 250 and light. Equal red, green and blue make the
        // picture grey although the file is stored as RGB.
        for (uint32_t x = 0; x < w; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = ((x / 4 + y / 4) % 2) ? 250 : 10;
        // The odd pixel is column 5 of the middle row, so the image must be at least 6 wide. With
        // a height of 40 it lies in row 20, where 5/4 + 20/4 = 6 makes the square dark. The loop
        // above fills the whole row again each time, so the grey does not carry over into the next
        // one.
        if (third && y == h / 2) row[3 * 5] = row[3 * 5 + 1] = row[3 * 5 + 2] = 128;
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// Raster bytes of a P4 file (after its header).
std::string raster(const std::string& path, const BilevelImage& img) {
    // Counting back from the end spares parsing the header, whose length differs between writers.
    // The file must hold at least `img.bits.size()` bytes: with fewer the subtraction wraps round
    // and substr throws.
    const std::string all = slurp(path);
    return all.substr(all.size() - img.bits.size());
}

// Looks at the entries of `dir` itself and does not go down into its subfolders. A name counts
// when either marker stands anywhere in it.
std::vector<std::string> leftovers(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".tmp-") != std::string::npos ||
            e.path().filename().string().find(".velm-tmp-") != std::string::npos)
            names.push_back(e.path().string());
    return names;
}

// Gives each test a folder holding page.pbm, the raw form of `page`, and lets the tests name files
// relative to it because the tool runs there. Other inputs, page.velm among them, exist only once
// a test has made them.
class Cli : public ::testing::Test {
protected:
    std::string dir;
    BilevelImage page = randomImage(203, 61, 0.3, 9, 42);
    void SetUp() override {
        dir = tempPath("cli");
        fs::create_directories(dir);
        // At 203 pixels a row takes 26 bytes, and the last holds 203 - 25 * 8 = 3 pixels in its
        // top bits. 0xE0 keeps those three and zeroes the other five, without which a byte
        // comparison with a decoded page could fail over bits that are no pixels. Another width
        // would need another mask.
        for (uint32_t y = 0; y < page.height; ++y) page.row(y)[page.rowBytes() - 1] &= 0xE0;  // clear padding
        writePbm(dir + "/page.pbm", page);
    }
    void TearDown() override {
        // Has to come before the folder is removed. EXPECT rather than ASSERT lets the removal go
        // on after a failure.
        EXPECT_TRUE(leftovers(dir).empty());
        fs::remove_all(dir);
    }
};

// Exit status 2 stands for a wrong command line, against 1 for work that failed. No step here
// makes page.velm, so the rows that name it also require the arguments to be judged before a
// missing input is noticed.
TEST_F(Cli, HelpVersionAndUsageErrors) {
    const struct { std::string args; int status; std::string text; } cases[] = {
        {"--help", 0, "encode"},
        {"encode --help", 0, "--threshold"},
        {"--version", 0, "velm 0.1.0"},
        {"", 2, ""},
        {"frobnicate", 2, ""},
        {"encode page.pbm", 2, "OUT"},
        {"decode page.velm out.xyz", 2, "unknown output format"},
        {"convert --to gif page.pbm", 2, "unknown output format 'gif'"},
        {"encode --colour1 purple page.pbm x.velm", 2, "not a colour"},
        // info reads only the header and refuses no size: it offers no limit.
        {"info --max-pixels 1 page.velm", 2, "--max-pixels"},
        {"encode --max-pixels -1 page.pbm x.velm", 2, "--max-pixels"},
    };
    // The text is looked for in both streams joined, so the table need not say whether a message
    // belongs to standard output or standard error. The arguments are printed with a failure to
    // tell which row it was.
    for (const auto& c : cases) {
        const Outcome r = velm(c.args, dir);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << c.args << "\n" << r.out << r.err;
    }
}

// Each command's help: every line within 79 columns, and each option's
// value shown before its description with none of CLI11's tags run into it
// ("--ocr-data DIR Needs: --ocr with --ocr: ...").
TEST_F(Cli, HelpLinesFitAndCarryNoTags) {
    for (const char* command : {"info", "encode", "decode", "check", "convert", "join", "sample"}) {
        const Outcome r = velm(std::string(command) + " --help", dir);
        ASSERT_EQ(r.status, 0) << command;
        std::istringstream lines(r.out);
        // getline drops the newline, so the 79 covers the text alone, counted in bytes.
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 79u) << command << ": " << line;
            EXPECT_EQ(line.find("Needs:"), std::string::npos) << command << ": " << line;
            EXPECT_EQ(line.find("Excludes:"), std::string::npos) << command << ": " << line;
        }
    }
}

// The first encoding is the yardstick. Each format is decoded from it and encoded again, and the
// result must match it byte for byte, which covers the header as well as the pixels. again.velm is
// written anew on every pass, so the tool must also replace an output that exists.
TEST_F(Cli, RoundTripsThroughEachFormat) {
    ASSERT_EQ(velm("encode page.pbm page.velm", dir).status, 0);
    const std::string stream = slurp(dir + "/page.velm");
    for (const char* ext : {"pbm", "png", "tif"}) {
        const std::string back = std::string("back.") + ext;
        ASSERT_EQ(velm("decode page.velm " + back, dir).status, 0) << ext;
        ASSERT_EQ(velm("encode " + back + " again.velm", dir).status, 0) << ext;
        EXPECT_EQ(slurp(dir + "/again.velm"), stream) << "through " << ext;
    }
    // back.pbm is still there from the first pass of the loop. Rasters are compared instead of
    // whole files because page.pbm has a comment line in its header that the tool has no reason to
    // repeat.
    EXPECT_EQ(raster(dir + "/back.pbm", page), raster(dir + "/page.pbm", page));

    // Plain PBM reads as the same image.
    writePbm(dir + "/plain.pbm", page, true);
    ASSERT_EQ(velm("encode plain.pbm plain.velm", dir).status, 0);
    EXPECT_EQ(slurp(dir + "/plain.velm"), stream);

    // Standard input and output, in binary.
    const Outcome enc = velm("encode - -", dir, dir + "/page.pbm");
    ASSERT_EQ(enc.status, 0) << enc.err;
    EXPECT_EQ(enc.out, stream);
    const Outcome dec = velm("decode - -", dir, dir + "/page.velm");
    ASSERT_EQ(dec.status, 0) << dec.err;
    // The same count from the end as in raster(), done on the captured output because there is no
    // file to read. The ASSERT on the status comes first, as a failed run may print too little for
    // the subtraction.
    EXPECT_EQ(dec.out.substr(dec.out.size() - page.bits.size()), raster(dir + "/page.pbm", page));
}

TEST_F(Cli, EncodeOptionsReachTheHeader) {
    // The quotes round #102030 are for the shell, which would take a word starting with # as a
    // comment and drop the rest of the command. One --resolution has to fill both the x and the y
    // value, which the JSON below shows separately.
    ASSERT_EQ(velm("encode --resolution 300 --orientation 4 --colour0 '#102030' --colour1 black page.pbm p.velm", dir).status, 0);
    const Outcome r = velm("info --json p.velm", dir);
    ASSERT_EQ(r.status, 0);
    for (const char* text : {"\"xResolution\":300", "\"yResolution\":300", "\"orientation\":4", "\"#102030\"",
                             "\"width\":203", "\"height\":61", "\"header\":\"short\""})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    const Outcome line = velm("info p.velm", dir);
    EXPECT_NE(line.out.find("p.velm: 203x61, short header, 1 bpp, 300x300 dpi"), std::string::npos) << line.out;
}

// An image with more than two colours is a failure of the input, status 1, and not of the command
// line. The same file is then accepted with --threshold 128, which lies between the 10 of the dark
// squares and the 250 of the light ones.
TEST_F(Cli, ColourImagesNeedAThreshold) {
    writeRgbPng(dir + "/colour.png", 64, 40);
    const Outcome refused = velm("encode colour.png c.velm", dir);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("velm: colour.png: not a bilevel PNG"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir + "/c.velm"));
    ASSERT_EQ(velm("encode --threshold 128 colour.png c.velm", dir).status, 0);
    ASSERT_EQ(velm("decode c.velm c.pbm", dir).status, 0);
    // What readPbm returns is tested before it is used, so an unreadable file ends the test here
    // and the pixel checks never dereference an empty result.
    const auto img = readPbm(dir + "/c.pbm");
    ASSERT_TRUE(img);
    EXPECT_EQ(img->pixel(0, 0), 1);  // dark squares are ink
    EXPECT_EQ(img->pixel(4, 0), 0);
}

// One good stream is damaged in four ways: cut in half, one bit changed, bytes added, last byte
// removed. check has to answer each with status 1 and a report on standard output, whereas decode
// puts its error on standard error.
TEST_F(Cli, DamagedFilesAreReportedByCheck) {
    const BilevelImage big = randomImage(640, 300, 0.3, 12, 7);
    writePbm(dir + "/big.pbm", big);
    ASSERT_EQ(velm("encode big.pbm big.velm", dir).status, 0);
    EXPECT_EQ(velm("check big.velm", dir).status, 0);
    const std::string good = slurp(dir + "/big.velm");
    // The ofstream is a temporary that is destroyed at the end of the statement, which flushes and
    // closes the file before the tool opens it.
    auto variant = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    };
    std::string flipped = good;
    // Changes one bit of the middle byte. Where a decoder notices that depends on the data, so the
    // table below asks for a row to be named but not for which one. For the appended bytes it can
    // be exact: 300 rows end with row 299.
    flipped[good.size() / 2] ^= 0x10;
    variant("cut.velm", good.substr(0, good.size() / 2));
    variant("flipped.velm", flipped);
    // Bytes behind the stream, found where the decoder's stream ends.
    variant("appended.velm", good + std::string(3, '\n'));
    variant("lastbyte.velm", good.substr(0, good.size() - 1));
    const struct { const char* file; const char* text; } cases[] = {
        {"cut.velm", "coded data damaged or cut short at row "},
        {"flipped.velm", " row "},
        {"appended.velm", "bytes follow the end of the stream after row 299"},
        {"lastbyte.velm", " row "},
    };
    for (const auto& c : cases) {
        const Outcome r = velm(std::string("check ") + c.file, dir);
        EXPECT_EQ(r.status, 1) << c.file << "\n" << r.out;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << c.file << "\n" << r.out;
    }
    // A decode of a cut file fails, names the row, and leaves no output.
    const Outcome dec = velm("decode cut.velm cut.pbm", dir);
    EXPECT_EQ(dec.status, 1);
    EXPECT_NE(dec.err.find("velm: cut.velm: coded data damaged or cut short at row "), std::string::npos) << dec.err;
    EXPECT_FALSE(fs::exists(dir + "/cut.pbm"));
}

TEST_F(Cli, FailuresLeaveNoOutputAndNeverTouchTheInput) {
    // A row of 100 pixels takes 13 bytes, so the header promises 1300 bytes. The 50 given make
    // three whole rows and 11 bytes of a fourth.
    std::ofstream(dir + "/short.pbm", std::ios::binary) << "P4\n100 100\n" << std::string(50, 'x');
    // One row wider than a PDF page's G4 code takes.
    std::ofstream(dir + "/wide.pbm", std::ios::binary) << "P4\n1048577 1\n" << std::string(131073, '\0');
    // Kept to compare with after the refusals below. page.bin is a copy of page.pbm, so the one
    // snapshot serves for both.
    const std::string before = slurp(dir + "/page.pbm");
    // Each row is a failure during the work, status 1. The wide image has (1048577 + 7) / 8 =
    // 131073 bytes, exactly one full row, so its width is the sole reason for the refusal and not
    // missing data.
    const struct { std::string args; std::string message; std::string mustNotExist; } cases[] = {
        {"encode short.pbm short.velm", "velm: short.pbm: PBM data ends at row", "short.velm"},
        {"encode missing.pbm m.velm", "velm: missing.pbm: no such file", "m.velm"},
        {"decode page.pbm x.pbm", "velm: page.pbm: not a file of this format", "x.pbm"},
        {"encode page.pbm nodir/x.velm", "nodir/x.velm", "nodir/x.velm"},
        {"join wide.pdf wide.pbm", "velm: wide.pdf: a page 1048577 pixels wide", "wide.pdf"},
        {"convert --to pdf wide.pbm -o pdfs", "pdfs/wide.pdf: a page 1048577 pixels wide", "pdfs/wide.pdf"},
        // TIFF's writer is given the output's name, never its temporary's.
        {"join wide.tif wide.pbm", "velm: wide.tif: a page 1048577 pixels wide", "wide.tif"},
        {"convert --to tiff wide.pbm -o tifs", "velm: tifs/wide.tif: a page 1048577 pixels wide", "tifs/wide.tif"},
    };
    for (const auto& c : cases) {
        const Outcome r = velm(c.args, dir);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        if (!c.mustNotExist.empty()) {
            EXPECT_FALSE(fs::exists(dir + "/" + c.mustNotExist)) << c.args;
        }
    }
    // Writing over the input is a refusal of the arguments: under a name
    // that says no format, which --format then names...
    fs::copy_file(dir + "/page.pbm", dir + "/page.bin");
    const Outcome self = velm("encode --format velm page.bin page.bin", dir);
    // Status 2 and not 1, as the command itself is refused. The byte comparison shows that the
    // input was not even opened for writing, which would have emptied it.
    EXPECT_EQ(self.status, 2);
    EXPECT_NE(self.err.find("velm encode: page.bin: is the input"), std::string::npos) << self.err;
    EXPECT_EQ(slurp(dir + "/page.bin"), before);
    // ...and under one that says another format than --format, refused
    // for that before the input is looked at.
    const Outcome named = velm("encode --format velm page.pbm page.pbm", dir);
    EXPECT_EQ(named.status, 2);
    EXPECT_NE(named.err.find("velm encode: page.pbm: the name says pbm, but encode writes velm"), std::string::npos)
        << named.err;
    EXPECT_EQ(slurp(dir + "/page.pbm"), before);
}

// The steps build on each other: the first run fills out/, the second finds its outputs there and
// skips them, --force does the work again, and the last one reads p1.velm and p2.velm back from
// out/. The summary is read from standard error.
TEST_F(Cli, ConvertBatchesSkipsAndNamesFailures) {
    for (int i = 0; i < 5; ++i) writePbm(dir + "/p" + std::to_string(i) + ".pbm", randomImage(100, 30, 0.4, 5, i));
    const Outcome first = velm("convert --to velm -j 3 -o out p0.pbm p1.pbm p2.pbm p3.pbm p4.pbm", dir);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("converted 5, skipped 0"), std::string::npos) << first.err;
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(fs::exists(dir + "/out/p" + std::to_string(i) + ".velm"));
    const Outcome again = velm("convert --to velm -o out p0.pbm p1.pbm", dir);
    EXPECT_NE(again.err.find("converted 0, skipped 2"), std::string::npos) << again.err;
    const Outcome forced = velm("convert --to velm --force -o out p0.pbm", dir);
    EXPECT_NE(forced.err.find("converted 1, skipped 0"), std::string::npos) << forced.err;

    std::ofstream(dir + "/bad.pbm", std::ios::binary) << "P4\n10 10\n";
    // bad.pbm has a header for 10x10 pixels, which needs 20 bytes, and no raster at all. One such
    // input is enough to make the batch end with status 1, and the message names it.
    const Outcome mixed = velm("convert --to velm -o out p0.pbm bad.pbm --force", dir);
    EXPECT_EQ(mixed.status, 1);
    EXPECT_NE(mixed.err.find("failed: bad.pbm"), std::string::npos) << mixed.err;

    const Outcome back = velm("convert --to png -o pngs out/p1.velm out/p2.velm", dir);
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(fs::exists(dir + "/pngs/p2.png"));
}

// The output's name picks the format. Encoding s.pbm must give the very bytes of s.velm, so the
// page has to depend on its size alone and not on the format or the run.
TEST_F(Cli, SamplePagesAreMadeInEveryFormat) {
    for (const char* out : {"s.pbm", "s.png", "s.tif", "s.velm"}) {
        const Outcome r = velm(std::string("sample --width 300 --height 200 ") + out, dir);
        EXPECT_EQ(r.status, 0) << out << r.err;
    }
    ASSERT_EQ(velm("encode s.pbm s2.velm", dir).status, 0);
    EXPECT_EQ(slurp(dir + "/s2.velm"), slurp(dir + "/s.velm"));
    EXPECT_EQ(velm("check s.velm", dir).status, 0);
}

}  // namespace
