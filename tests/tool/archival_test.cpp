// The archival outputs, read back by programs that are not ours: poppler's
// pdfinfo, pdfimages and pdftoppm, qpdf --check, libtiff's tiffinfo and
// libtiff itself.
#include "bilevel_image.h"
#include "external_tools.h"
#include "shell_run.h"
#include "temp_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tiffio.h>
#include <vector>

using namespace velm::test;
namespace fs = std::filesystem;

namespace {

Outcome run(const std::string& command, const std::string& dir) { return runIn(dir, command); }
// VELM_TOOL is a string literal joined in at compile time, and the quotes around it keep a path
// with spaces in one word. The arguments reach the shell as they are, so a test has to quote
// whatever the shell would read for itself: an unquoted #f5f0dc would start a comment.
Outcome velm(const std::string& args, const std::string& dir) { return runIn(dir, "'" VELM_TOOL "' " + args); }

// P4 packs eight pixels to a byte and pads each row to a whole byte, so the packed rows go out in
// one write. Just one newline may follow the height, since the byte after it is already pixel
// data.
void writePbm(const std::string& path, const BilevelImage& img) {
    std::ofstream o(path, std::ios::binary);
    o << "P4\n" << img.width << " " << img.height << "\n";
    o.write(reinterpret_cast<const char*>(img.bits.data()), static_cast<std::streamsize>(img.bits.size()));
}

// A page of the format made by the tool from a PBM, with the options given.
struct Page {
    std::string name;  // the .velm, in the test's folder
    BilevelImage image;
    // Tests that encode with another resolution set these themselves. 200 stands for pages encoded
    // without one, and for a page whose header has no usable resolution.
    double xdpi = 200, ydpi = 200;  // what the PDF page should be sized by
};

// The G4 code that pdfimages -ccitt extracted, decoded by libtiff: the code
// becomes the one strip of a TIFF, which libtiff then reads.
BilevelImage decodeG4(const std::string& code, uint32_t width, uint32_t height, const std::string& scratch) {
    TIFF* t = TIFFOpen(scratch.c_str(), "w");
    EXPECT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    // The tags must describe the code exactly as it already is, because the raw write below stores
    // it without looking at it. A wrong compression or fill order would show up only as rows that
    // fail to decode or differ.
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    // All rows in one strip, so that strip 0 holds the whole code. G4 codes each row against the
    // one above it, and a strip boundary would restart that from a white row.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    TIFFWriteRawStrip(t, 0, const_cast<char*>(code.data()), static_cast<tmsize_t>(code.size()));
    TIFFClose(t);
    BilevelImage img = blankImage(width, height);
    t = TIFFOpen(scratch.c_str(), "r");
    std::vector<uint8_t> line(TIFFScanlineSize(t));
    for (uint32_t y = 0; y < height; ++y) {
        // The first bad row ends the reading, as the rows after it depend on it. They stay as
        // blankImage made them, and the image is still returned for the caller to compare.
        if (TIFFReadScanline(t, line.data(), y, 0) < 0) {
            ADD_FAILURE() << "libtiff cannot decode row " << y;
            break;
        }
        std::copy(line.begin(), line.begin() + img.rowBytes(), img.row(y));
    }
    TIFFClose(t);
    fs::remove(scratch);
    return img;
}

// pdfinfo's page sizes, in points, for every page.
std::vector<std::pair<double, double>> pageSizes(const std::string& pdf, const std::string& dir) {
    // A page range makes pdfinfo print a size line for each page instead of one for the document.
    // The upper end only has to lie beyond the last page, as pdfinfo stops there.
    const Outcome r = run("pdfinfo -f 1 -l 100000 '" + pdf + "'", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::pair<double, double>> sizes;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        unsigned page;
        double w, h;
        // A space in the format matches any run of spaces, so pdfinfo's column padding does not
        // matter. All three values must be read: "Page    1 rot:  0" yields only the page number
        // and is passed over.
        if (std::sscanf(line.c_str(), "Page %u size: %lf x %lf pts", &page, &w, &h) == 3) sizes.emplace_back(w, h);
    }
    return sizes;
}

// The colon belongs to the comparison, so a field is not mistaken for a longer one that begins the
// same way. "Pages:           4" gives "4". A field that is absent and one without a value both
// come back empty.
std::string infoField(const std::string& pdf, const std::string& field, const std::string& dir) {
    const Outcome r = run("pdfinfo '" + pdf + "'", dir);
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, field.size() + 1, field + ":") == 0) {
            const size_t value = line.find_first_not_of(' ', field.size() + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    return {};
}

// Every page of the PDF as poppler and libtiff see it: the counts, sizes and
// the code of each page's image (G4, decoded by libtiff, or with `codec`
// "jbig2" a JBIG2 stream without globals, decoded by jbig2dec) against the
// pages expected.
void expectPdfPages(const std::string& pdf, const std::vector<Page>& pages, const std::string& dir,
                    const std::string& codec = "g4") {
    const bool jbig2 = codec == "jbig2";
    const Outcome check = run("qpdf --check '" + pdf + "'", dir);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("No syntax or stream encoding errors"), std::string::npos) << check.out;

    EXPECT_EQ(infoField(pdf, "Pages", dir), std::to_string(pages.size()));
    const auto sizes = pageSizes(pdf, dir);
    ASSERT_EQ(sizes.size(), pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_NEAR(sizes[i].first, pages[i].image.width * 72.0 / pages[i].xdpi, 0.01) << pages[i].name;
        EXPECT_NEAR(sizes[i].second, pages[i].image.height * 72.0 / pages[i].ydpi, 0.01) << pages[i].name;
    }

    // One image a page in the codec, in page order.
    const Outcome list = run("pdfimages -list '" + pdf + "'", dir);
    std::istringstream rows(list.out);
    std::string header, rule, line;
    std::getline(rows, header);
    std::getline(rows, rule);
    size_t n = 0;
    while (std::getline(rows, line)) {
        std::istringstream f(line);
        unsigned page, num, width, height;
        std::string type, colour, comp, bpc, enc;
        f >> page >> num >> type >> width >> height >> colour >> comp >> bpc >> enc;
        ASSERT_LT(n, pages.size()) << list.out;
        EXPECT_EQ(page, n + 1);
        EXPECT_EQ(enc, jbig2 ? "jbig2" : "ccitt") << line;
        EXPECT_EQ(width, pages[n].image.width);
        EXPECT_EQ(height, pages[n].image.height);
        ++n;
    }
    EXPECT_EQ(n, pages.size()) << list.out;

    if (jbig2) {
        // poppler renders every page without a word of complaint.
        const Outcome render = run("pdftoppm -r 9 '" + pdf + "' render", dir);
        EXPECT_EQ(render.status, 0);
        EXPECT_EQ(render.err, "");
        // Each image's stream as it is embedded (.jb2e), with no globals
        // (.jb2g), as jbig2dec -e reads it.
        const Outcome extract = run("pdfimages -all '" + pdf + "' x-img", dir);
        ASSERT_EQ(extract.status, 0) << extract.err;
        for (size_t i = 0; i < pages.size(); ++i) {
            char stem[32];
            std::snprintf(stem, sizeof stem, "x-img-%03zu", i);
            EXPECT_FALSE(fs::exists(dir + "/" + stem + ".jb2g")) << pages[i].name;
            const Outcome decode =
                run(std::string("jbig2dec -e -t pbm -o ") + stem + ".pbm " + stem + ".jb2e", dir);
            ASSERT_EQ(decode.status, 0) << decode.err;
            EXPECT_EQ(decode.err, "") << pages[i].name;
            const auto back = readPbm(dir + "/" + stem + ".pbm");
            ASSERT_TRUE(back) << pages[i].name;
            EXPECT_TRUE(samePixels(*back, pages[i].image)) << pages[i].name << " page " << i + 1;
            fs::remove(dir + "/" + stem + ".pbm");
            fs::remove(dir + "/" + stem + ".jb2e");
        }
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind("render", 0) == 0) fs::remove(e.path());
        return;
    }

    const Outcome extract = run("pdfimages -ccitt '" + pdf + "' x-img", dir);
    ASSERT_EQ(extract.status, 0) << extract.err;
    for (size_t i = 0; i < pages.size(); ++i) {
        char stem[32];
        std::snprintf(stem, sizeof stem, "/x-img-%03zu", i);
        const std::string params = slurp(dir + stem + ".params");
        EXPECT_NE(params.find("-4"), std::string::npos) << params;  // K -1: G4
        const std::string code = slurp(dir + stem + ".ccitt");
        ASSERT_FALSE(code.empty()) << pages[i].name;
        const BilevelImage back = decodeG4(code, pages[i].image.width, pages[i].image.height, dir + "/x.tif");
        EXPECT_TRUE(samePixels(back, pages[i].image)) << pages[i].name << " page " << i + 1;
        fs::remove(dir + stem + ".params");
        fs::remove(dir + stem + ".ccitt");
    }
}

// Rows with their padding cleared, as they come back from any decoder.
BilevelImage clean(BilevelImage img) {
    // The shift leaves ones for the pixels in use: at width 31, 0xFF00 >> 7 is 0x1FE, cut to 0xFE,
    // which keeps seven bits. A width divisible by 8 has no padding and must be left out, as a
    // shift by 0 would give the mask 0x00 and clear eight real pixels.
    if (img.width % 8)
        for (uint32_t y = 0; y < img.height; ++y) img.row(y)[img.rowBytes() - 1] &= uint8_t(0xFF00 >> (img.width % 8));
    return img;
}

// Sets a short header's two resolutions (offsets 14 and 16) in place.
void setHeaderResolution(const std::string& path, uint16_t x, uint16_t y) {
    // Opening for reading as well as writing keeps the file's contents; for writing alone it would
    // be emptied first.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    // Low byte first: 300 is 0x012C and goes out as 2C 01.
    const char bytes[4] = {char(x & 0xFF), char(x >> 8), char(y & 0xFF), char(y >> 8)};
    f.seekp(14);
    f.write(bytes, 4);
}

// Looks at the folder itself and not into folders below it.
std::vector<std::string> leftovers(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".tmp-") != std::string::npos) names.push_back(e.path().string());
    return names;
}

class Archival : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        ASSERT_TRUE(velm::test::haveTools({"pdfinfo", "pdfimages", "pdftoppm", "qpdf", "tiffinfo", "jbig2dec"}));
        dir = tempPath("archival");
        fs::create_directories(dir);
    }
    void TearDown() override {
        if (dir.empty()) return;
        EXPECT_TRUE(leftovers(dir).empty());
        fs::remove_all(dir);
    }

    // The image as a .velm made by `velm encode` with `options`.
    Page makePage(const std::string& name, const BilevelImage& image, const std::string& options = "") {
        writePbm(dir + "/" + name + ".pbm", image);
        const Outcome r = velm("encode " + options + " " + name + ".pbm " + name + ".velm", dir);
        EXPECT_EQ(r.status, 0) << r.err;
        fs::remove(dir + "/" + name + ".pbm");
        // The padding is cleared because the image now stands for what a decoder returns. The
        // resolution stays at the default of 200, whatever the options say, until the caller sets
        // it.
        return Page{name + ".velm", clean(image)};
    }

    // Generated pages of awkward widths and resolutions, then the corpus.
    std::vector<Page> testPages() {
        std::vector<Page> pages;
        // None of the widths is a multiple of 8, so each row ends in padding. Several shapes
        // differ in their two resolutions, which shows up any exchange of x and y; at 72 dpi a
        // pixel is exactly one point.
        const struct { uint32_t w, h; int xdpi, ydpi; } shapes[] = {
            {1, 1, 200, 200},   {7, 3, 300, 300},  {9, 17, 204, 196}, {31, 40, 72, 72},
            {33, 5, 600, 150},  {255, 64, 100, 400}, {1729, 23, 200, 100}, {4097, 9, 300, 300},
        };
        // Counted up from a fixed start, so each shape has its own pattern and a failure can be
        // repeated.
        uint32_t seed = 1;
        for (const auto& s : shapes) {
            const std::string name = "gen-" + std::to_string(s.w) + "x" + std::to_string(s.h);
            Page p = makePage(name, randomImage(s.w, s.h, 0.4, 3, seed++),
                              "--xres " + std::to_string(s.xdpi) + " --yres " + std::to_string(s.ydpi));
            p.xdpi = s.xdpi;
            p.ydpi = s.ydpi;
            pages.push_back(p);
        }
        // A header with no usable resolution: the page is sized at 200 dpi.
        Page none = makePage("no-resolution", randomImage(50, 20, 0.5, 4, 99));
        // Changed in the finished file, after the encoder has written its own values. The page
        // keeps the default of 200 as what is expected.
        setHeaderResolution(dir + "/" + none.name, 0, 0);
        pages.push_back(none);
        // Only one of them usable: both take it.
        Page one = makePage("x-resolution-only", randomImage(40, 30, 0.5, 4, 98));
        setHeaderResolution(dir + "/" + one.name, 300, 0);
        one.xdpi = one.ydpi = 300;
        pages.push_back(one);
        for (const std::string& c : corpusPages()) {
            // A corpus file that cannot be read as a PBM is passed over without a failure. With no
            // corpus at all the list of names is empty, and the generated pages are the whole set.
            const auto image = readPbm(corpusDir() + "/" + c);
            if (!image) continue;
            // The file is encoded just as it is, not rewritten through writePbm, and it is copied
            // because the command runs in the test's folder.
            fs::copy_file(corpusDir() + "/" + c, dir + "/" + c);
            const std::string name = fs::path(c).stem().string();
            const Outcome r = velm("encode " + c + " " + name + ".velm", dir);
            EXPECT_EQ(r.status, 0) << r.err;
            fs::remove(dir + "/" + c);
            pages.push_back(Page{name + ".velm", clean(*image)});
        }
        return pages;
    }

    static std::vector<std::string> corpusPages() {
        std::vector<std::string> names;
        const std::string corpus = corpusDir();
        if (corpus.empty()) return names;
        for (const auto& e : fs::directory_iterator(corpus))
            if (e.path().extension() == ".pbm") names.push_back(e.path().filename().string());
        // Directory order is unspecified; sorting keeps the page order the same from run to run.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(Archival, DecodeToPdfGivesEveryPageBackThroughPopplerAndLibtiff) {
    for (const Page& page : testPages()) {
        SCOPED_TRACE(page.name);
        const std::string pdf = fs::path(page.name).stem().string() + ".pdf";
        const Outcome r = velm("decode " + page.name + " " + pdf, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        expectPdfPages(pdf, {page}, dir);
    }
    // --format pdf whatever the name says.
    const Page p = makePage("named", randomImage(64, 64, 0.3, 5, 7));
    // The name ends in neither .pdf nor anything else that stands for a format, so only the option
    // can choose PDF here.
    ASSERT_EQ(velm("decode --format pdf named.velm named.out", dir).status, 0);
    expectPdfPages("named.out", {p}, dir);
}

// The same pages with --pdf-codec jbig2: every one back through jbig2dec,
// rendered by poppler without complaint; g4 named is the default, byte for
// byte.
TEST_F(Archival, DecodeToPdfInJbig2GivesEveryPageBackThroughJbig2decAndPoppler) {
    const std::string fixed = "SOURCE_DATE_EPOCH=1 '" VELM_TOOL "' ";
    for (const Page& page : testPages()) {
        SCOPED_TRACE(page.name);
        const std::string stem = fs::path(page.name).stem().string();
        const Outcome r = velm("decode --pdf-codec jbig2 " + page.name + " " + stem + ".pdf", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        expectPdfPages(stem + ".pdf", {page}, dir, "jbig2");
        ASSERT_EQ(run(fixed + "decode " + page.name + " plain.pdf", dir).status, 0);
        ASSERT_EQ(run(fixed + "decode --pdf-codec G4 " + page.name + " named.pdf", dir).status, 0);
        EXPECT_EQ(slurp(dir + "/plain.pdf"), slurp(dir + "/named.pdf"));
    }
}

TEST_F(Archival, PdfMetadataTitleDateAndProducer) {
    makePage("letter", randomImage(80, 40, 0.3, 5, 3));
    ASSERT_EQ(velm("decode letter.velm a.pdf", dir).status, 0);
    // Without --title, decode takes the title from the input's name, letter.velm, and not from
    // a.pdf. A join has many inputs and takes it from the output, as folder.pdf shows at the end.
    EXPECT_EQ(infoField("a.pdf", "Title", dir), "letter");
    EXPECT_EQ(infoField("a.pdf", "Producer", dir), "velm 0.1.0");
    EXPECT_FALSE(infoField("a.pdf", "CreationDate", dir).empty());
    // The two escaped bytes are the UTF-8 form of u with diaeresis. The title has to pass through
    // the PDF's own string encoding and come out of pdfinfo as the same bytes.
    ASSERT_EQ(velm("decode --title 'Brief an Frau M\xc3\xbcller' letter.velm b.pdf", dir).status, 0);
    EXPECT_EQ(infoField("b.pdf", "Title", dir), "Brief an Frau M\xc3\xbcller");
    ASSERT_EQ(velm("join --to pdf --title Akte c.pdf letter.velm letter.velm", dir).status, 0);
    EXPECT_EQ(infoField("c.pdf", "Title", dir), "Akte");
    ASSERT_EQ(velm("join --to pdf folder.pdf letter.velm", dir).status, 0);
    EXPECT_EQ(infoField("folder.pdf", "Title", dir), "folder");
}

// pdftoppm at the page's own resolution gives back every pixel in the
// file's colours: bit 0's colour where the bit is 0, bit 1's where it is 1,
// in either codec.
TEST_F(Archival, PdfColoursRenderAsTheFileSays) {
    const BilevelImage image = clean(randomImage(61, 37, 0.4, 3, 5));
    const struct { const char* name; const char* options; uint8_t c0[3], c1[3]; } cases[] = {
        {"white-black", "", {255, 255, 255}, {0, 0, 0}},
        {"black-white", "--colour0 black --colour1 white", {0, 0, 0}, {255, 255, 255}},
        {"cream-navy", "--colour0 '#f5f0dc' --colour1 '#102a80'", {0xf5, 0xf0, 0xdc}, {0x10, 0x2a, 0x80}},
        {"red-grey", "--colour0 '#c00000' --colour1 '#808080'", {0xc0, 0, 0}, {0x80, 0x80, 0x80}},
    };
    for (const auto& c : cases)
      for (const std::string codec : {"g4", "jbig2"}) {
        SCOPED_TRACE(std::string(c.name) + " " + codec);
        makePage(c.name, image, std::string(c.options) + " --resolution 150");
        const std::string name = std::string(c.name) + "-" + codec;
        ASSERT_EQ(velm("decode --pdf-codec " + codec + " " + c.name + ".velm " + name + ".pdf", dir).status, 0);
        // The raster is the image's size; a page whose size in points is not
        // exact would round up by a pixel, which the crop leaves out.
        const Outcome r = run("pdftoppm -r 150 -x 0 -y 0 -W " + std::to_string(image.width) + " -H " +
                                  std::to_string(image.height) + " " + name + ".pdf " + name,
                              dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string ppm = slurp(dir + "/" + name + "-1.ppm");
        const std::string expectHeader = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
        ASSERT_EQ(ppm.substr(0, expectHeader.size()), expectHeader);
        const char* px = ppm.data() + expectHeader.size();
        ASSERT_EQ(ppm.size(), expectHeader.size() + size_t(image.width) * image.height * 3);
        size_t wrong = 0;
        for (uint32_t y = 0; y < image.height; ++y)
            for (uint32_t x = 0; x < image.width; ++x) {
                const uint8_t* want = image.pixel(x, y) ? c.c1 : c.c0;
                const auto* got = reinterpret_cast<const uint8_t*>(px + (size_t(y) * image.width + x) * 3);
                wrong += got[0] != want[0] || got[1] != want[1] || got[2] != want[2];
            }
        EXPECT_EQ(wrong, 0u);
    }
}

// A file whose rows run bottom-up shows its row 0 at the bottom of the page.
// Rendered at four times the page's resolution and sampled at the pixels'
// centres: poppler's own rounding of a mirrored image at exactly its
// resolution moves an edge row by one.
TEST_F(Archival, PdfBottomUpFileShowsRowZeroAtTheBottom) {
    const BilevelImage image = clean(randomImage(40, 24, 0.4, 3, 11));
    makePage("up", image, "--orientation 4 --resolution 72");
    ASSERT_EQ(velm("decode up.velm up.pdf", dir).status, 0);
    // 288 is 4 x 72, so each pixel of the page becomes a block of 4 x 4.
    ASSERT_EQ(run("pdftoppm -r 288 -mono up.pdf up", dir).status, 0);
    const auto shown = readPbm(dir + "/up-1.pbm");
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->height, image.height * 4);
    // Pixel x covers the columns 4x to 4x + 3 and is sampled at 4x + 2, well inside its block. The
    // rows are compared in reverse: the top row shown, y = 0, must be row 23 of the 24 stored.
    size_t wrong = 0;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            wrong += shown->pixel(4 * x + 2, 4 * y + 2) != image.pixel(x, image.height - 1 - y);
    EXPECT_EQ(wrong, 0u);
    // The flip must lie in how the image is drawn, with the page itself left unrotated.
    EXPECT_EQ(infoField("up.pdf", "Page rot", dir), "0");
}

TEST_F(Archival, JoinToPdfKeepsEveryPageInOrderWithItsOwnSize) {
    const std::vector<Page> pages = testPages();
    std::string names;
    for (const Page& p : pages) names += " " + p.name;
    const Outcome r = velm("join --to pdf all.pdf" + names, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    expectPdfPages("all.pdf", pages, dir);

    // The same from a list, which may mix in other formats: a PBM page and
    // a two-page TIFF count as one and two pages.
    std::ofstream list(dir + "/list.txt");
    for (const Page& p : pages) list << p.name << "\n";
    // Closed before the tool starts, as names still in the stream's buffer would be missing from
    // the list it reads.
    list.close();
    ASSERT_EQ(velm("join --to pdf --from-list list.txt listed.pdf", dir).status, 0);
    expectPdfPages("listed.pdf", pages, dir);
}

// A JBIG2 document holds the same pages in order, each back through
// jbig2dec; on the scanned sample pages it takes at most 0.85 of the G4
// document's bytes.
TEST_F(Archival, JoinToPdfInJbig2KeepsEveryPageInOrderAndIsSmaller) {
    const std::vector<Page> pages = testPages();
    std::string names;
    for (const Page& p : pages) names += " " + p.name;
    const Outcome r = velm("join --to pdf --pdf-codec jbig2 all.pdf" + names, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    expectPdfPages("all.pdf", pages, dir, "jbig2");

    std::string scanned;
    for (const std::string& c : corpusPages()) scanned += " " + fs::path(c).stem().string() + ".velm";
    if (scanned.empty()) GTEST_SKIP() << scannedPagesNeeded();
    ASSERT_EQ(velm("join --to pdf --pdf-codec jbig2 scanned-jbig2.pdf" + scanned, dir).status, 0);
    ASSERT_EQ(velm("join --to pdf scanned-g4.pdf" + scanned, dir).status, 0);
    const double ratio = double(fs::file_size(dir + "/scanned-jbig2.pdf")) / double(fs::file_size(dir + "/scanned-g4.pdf"));
    RecordProperty("jbig2_over_g4", std::to_string(ratio));
    EXPECT_LE(ratio, 0.85);
}

// Reads every page of a TIFF with libtiff.
struct TiffPage {
    BilevelImage image;
    uint16_t photometric = 0;
    // TIFFGetField leaves its target alone when the tag is absent, so 0 means that the file gives
    // no resolution.
    float xres = 0, yres = 0;
    // The red values of palette entries 0 and 1; empty when the page has no palette.
    std::vector<uint16_t> red;
};
// A file that does not open gives an empty list, which the caller notices by its length.
std::vector<TiffPage> readTiffPages(const std::string& path) {
    std::vector<TiffPage> pages;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return pages;
    // TIFFOpen has already read the first directory, so the page is handled before moving on.
    // TIFFReadDirectory returns 0 after the last one.
    do {
        TiffPage p;
        uint32_t w = 0, h = 0;
        uint16_t compression = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
        EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &p.photometric);
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &p.xres);
        TIFFGetField(t, TIFFTAG_YRESOLUTION, &p.yres);
        // libtiff sets these to arrays that it owns and that go with the directory, so the two
        // values needed are copied out at once.
        uint16_t *r, *g, *b;
        if (p.photometric == PHOTOMETRIC_PALETTE && TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b)) p.red = {r[0], r[1]};
        p.image = blankImage(w, h);
        std::vector<uint8_t> line(TIFFScanlineSize(t));
        for (uint32_t y = 0; y < h; ++y) {
            EXPECT_GE(TIFFReadScanline(t, line.data(), y, 0), 0);
            std::copy(line.begin(), line.begin() + p.image.rowBytes(), p.image.row(y));
        }
        pages.push_back(std::move(p));
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return pages;
}

TEST_F(Archival, JoinToTiffKeepsEveryPageWithItsResolutionAndPhotometric) {
    std::vector<Page> pages = testPages();
    // These two must stay the last pages, as the photometric checks at the end count back from the
    // end of the list.
    pages.push_back(makePage("inverse", randomImage(70, 30, 0.5, 4, 21), "--colour0 black --colour1 white --resolution 300"));
    pages.push_back(makePage("tinted", randomImage(70, 30, 0.5, 4, 22), "--colour0 '#ffeecc' --colour1 '#0000aa' --xres 240 --yres 120"));
    std::string names;
    for (const Page& p : pages) names += " " + p.name;
    const Outcome r = velm("join --to tiff all.tif" + names, dir);
    ASSERT_EQ(r.status, 0) << r.err;

    const Outcome info = run("tiffinfo all.tif", dir);
    size_t directories = 0;
    // Each hit moves the search one character on; without that step it would find the same place
    // for ever.
    for (size_t at = 0; (at = info.out.find("TIFF Directory at", at)) != std::string::npos; ++at) ++directories;
    EXPECT_EQ(directories, pages.size()) << info.out << info.err;

    const auto back = readTiffPages(dir + "/all.tif");
    ASSERT_EQ(back.size(), pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(pages[i].name);
        EXPECT_TRUE(samePixels(back[i].image, pages[i].image));
        if (pages[i].name == "no-resolution.velm") {
            EXPECT_EQ(back[i].xres, 0.f);  // none written where the file has none
        } else if (pages[i].name != "x-resolution-only.velm") {
            // What was written is compared with what the tool reports for the page's own file, so
            // corpus pages need no table of resolutions. The page with only one usable value is
            // left out of this comparison.
            const Outcome d = velm("info --json " + pages[i].name, dir);
            const size_t at = d.out.find("\"xResolution\":");
            int x = 0, y = 0;
            ASSERT_NE(at, std::string::npos) << d.out;
            // The pattern needs yResolution directly after xResolution, without spaces; any other
            // layout of the JSON fails here.
            ASSERT_EQ(std::sscanf(d.out.c_str() + at, "\"xResolution\":%d,\"yResolution\":%d", &x, &y), 2) << d.out;
            EXPECT_EQ(back[i].xres, float(x));
            EXPECT_EQ(back[i].yres, float(y));
        }
    }
    // Third from the end is the last of testPages(), then come "inverse" and "tinted".
    EXPECT_EQ(back[back.size() - 3].photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(back[back.size() - 2].photometric, PHOTOMETRIC_MINISBLACK);
    EXPECT_EQ(back.back().photometric, PHOTOMETRIC_PALETTE);
    // TIFF colour maps hold 16 bits a value, so the ff of #ffeecc becomes 0xffff. The red of
    // #0000aa is 0.
    EXPECT_EQ(back.back().red, (std::vector<uint16_t>{0xffff, 0}));
}

// join then encode --all-pages gives back the pages, pixel for pixel, in
// files named from OUT.
TEST_F(Archival, JoinThenEncodeAllPagesRoundTrips) {
    std::vector<Page> pages;
    for (uint32_t i = 0; i < 4; ++i)
        pages.push_back(makePage("p" + std::to_string(i), randomImage(100 + 13 * i, 50 + i, 0.3, 4, 30 + i),
                                 "--resolution " + std::to_string(100 * (i + 1))));
    ASSERT_EQ(velm("join --to tiff doc.tif p0.velm p1.velm p2.velm p3.velm", dir).status, 0);

    const struct { std::string pattern; std::vector<std::string> names; } cases[] = {
        {"back.velm", {"back-001.velm", "back-002.velm", "back-003.velm", "back-004.velm"}},
        {"page%d.velm", {"page1.velm", "page2.velm", "page3.velm", "page4.velm"}},
        {"out/%03d-100%%.velm", {"out/001-100%.velm", "out/002-100%.velm", "out/003-100%.velm", "out/004-100%.velm"}},
    };
    fs::create_directories(dir + "/out");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const Outcome r = velm("encode --all-pages doc.tif '" + c.pattern + "'", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string printed;
        for (const auto& n : c.names) printed += n + "\n";
        EXPECT_EQ(r.out, printed);
        for (size_t i = 0; i < pages.size(); ++i) {
            ASSERT_EQ(velm("decode '" + c.names[i] + "' back.pbm", dir).status, 0);
            const auto img = readPbm(dir + "/back.pbm");
            ASSERT_TRUE(img);
            EXPECT_TRUE(samePixels(*img, pages[i].image)) << c.names[i];
            const Outcome info = velm("info '" + c.names[i] + "'", dir);
            const std::string res = std::to_string(100 * (i + 1));
            EXPECT_NE(info.out.find(res + "x" + res + " dpi"), std::string::npos) << info.out;
        }
    }
    // Names that cannot count pages are refused before anything is written.
    for (const std::string bad : {"'x%s.velm'", "'%d-%d.velm'", "-"}) {
        const Outcome r = velm("encode --all-pages doc.tif " + bad, dir);
        EXPECT_EQ(r.status, 2) << bad << r.err;
        EXPECT_NE(r.err.find("velm encode: "), std::string::npos) << r.err;
    }
    // A PDF that tiff2pdf made of the same TIFF reads back the same.
    ASSERT_TRUE(velm::test::haveTools({"tiff2pdf"}));
    {
        ASSERT_EQ(run("tiff2pdf -o t2p.pdf doc.tif", dir).status, 0);
        const Outcome r = velm("encode --all-pages t2p.pdf t2p.velm", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        for (size_t i = 0; i < pages.size(); ++i) {
            const std::string name = "t2p-00" + std::to_string(i + 1) + ".velm";
            ASSERT_EQ(velm("decode " + name + " back.pbm", dir).status, 0);
            const auto img = readPbm(dir + "/back.pbm");
            ASSERT_TRUE(img);
            EXPECT_TRUE(samePixels(*img, pages[i].image)) << name;
            const std::string res = std::to_string(100 * (i + 1));
            EXPECT_NE(velm("info " + name, dir).out.find(res + "x" + res + " dpi"), std::string::npos) << name;
        }
    }
    // convert --all-pages: NAME-001.velm beside the input.
    const Outcome conv = velm("convert --to velm --all-pages doc.tif", dir);
    ASSERT_EQ(conv.status, 0) << conv.err;
    for (const char* n : {"doc-001.velm", "doc-002.velm", "doc-003.velm", "doc-004.velm"})
        EXPECT_TRUE(fs::exists(dir + "/" + n)) << n;
    // And a PDF of the multi-page TIFF holds all four pages.
    ASSERT_EQ(velm("convert --to pdf doc.tif", dir).status, 0);
    for (Page& p : pages) p.xdpi = p.ydpi = 100.0 * (&p - &pages[0] + 1);
    expectPdfPages("doc.pdf", pages, dir);
}

// Through a PDF or a multi-page TIFF and back, a page comes back as the same
// file, byte for byte: pixels, resolution (x and y), colours and, through
// PDF, a bottom-up orientation.
TEST_F(Archival, JoinThenEncodeAllPagesGivesBackTheSameFiles) {
    const struct { const char* name; const char* options; bool bottomUp; } shapes[] = {
        {"plain", "--resolution 100", false},
        {"inverse", "--colour0 black --colour1 white --xres 300 --yres 150", false},
        {"tinted", "--colour0 '#f5f0dc' --colour1 '#102a80' --resolution 400", false},
        {"greys", "--colour0 '#e0e0e0' --colour1 '#404040' --xres 204 --yres 98", false},
        {"bottom-up", "--orientation 4 --resolution 200", true},
    };
    std::vector<std::string> names;
    uint32_t seed = 50;
    for (const auto& s : shapes) {
        makePage(s.name, randomImage(97 + seed % 7 * 13, 41 + seed % 5, 0.35, 4, seed), s.options);
        ++seed;
        names.push_back(std::string(s.name) + ".velm");
    }
    std::string inputs;
    for (const auto& n : names) inputs += " " + n;
    for (const std::string to : {"pdf", "tiff", "jbig2"}) {
        SCOPED_TRACE(to);
        const std::string doc = to == "jbig2" ? "doc-jbig2.pdf" : "doc." + to;
        const std::string join = to == "jbig2" ? "join --to pdf --pdf-codec jbig2 " : "join --to " + to + " ";
        ASSERT_EQ(velm(join + doc + inputs, dir).status, 0);
        const Outcome r = velm("encode --all-pages " + doc + " back-" + to + ".velm", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        for (size_t i = 0; i < names.size(); ++i) {
            char back[64];
            std::snprintf(back, sizeof back, "/back-%s-%03zu.velm", to.c_str(), i + 1);
            ASSERT_TRUE(fs::exists(dir + back)) << back;
            // A TIFF says bottom-up in its Orientation tag, which readers may
            // turn upright: its pixels then differ from the stored rows.
            if (to == "tiff" && shapes[i].bottomUp) continue;
            EXPECT_EQ(slurp(dir + back), slurp(dir + "/" + names[i])) << names[i] << " vs " << back;
        }
    }
}

TEST_F(Archival, AFailingInputFailsTheJoinNamesItAndWritesNothing) {
    makePage("good", randomImage(300, 200, 0.3, 5, 1));
    const auto whole = slurp(dir + "/good.velm");
    std::ofstream(dir + "/cut.velm", std::ios::binary) << whole.substr(0, whole.size() / 3);
    std::ofstream(dir + "/notes.txt") << "not an image\n";
    ASSERT_EQ(run("qpdf --empty no-pages.pdf", dir).status, 0);
    const struct { std::string input, cause; } cases[] = {
        {"cut.velm", "cut.velm: "},
        {"notes.txt", "notes.txt: "},
        {"missing.velm", "missing.velm: no such file"},
        {"no-pages.pdf", "no-pages.pdf: has no pages"},
    };
    for (const char* to : {"pdf", "tiff"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(to) + " " + c.input);
            const std::string out = std::string("doc.") + to;
            const Outcome r = velm("join --to " + std::string(to) + " " + out + " good.velm " + c.input + " good.velm", dir);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find("velm: " + c.cause), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(dir + "/" + out));
            EXPECT_TRUE(leftovers(dir).empty());
        }
    }
    // An output that exists stays as it was: refused without --force, and
    // with it kept when an input fails.
    std::ofstream(dir + "/kept.pdf") << "old";
    EXPECT_EQ(velm("join --to pdf kept.pdf good.velm", dir).status, 2);
    EXPECT_EQ(velm("join --force --to pdf kept.pdf good.velm cut.velm", dir).status, 1);
    EXPECT_EQ(slurp(dir + "/kept.pdf"), "old");
    // Usage: no inputs, or a format join does not write.
    EXPECT_EQ(velm("join --to pdf x.pdf", dir).status, 2);
    EXPECT_EQ(velm("join --to png x.png good.velm", dir).status, 2);
}

}  // namespace
