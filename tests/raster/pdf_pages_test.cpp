// PDF pages read as they show: the page's painting interpreted (matrices,
// turns, Forms, colours, clips) and checked against poppler's rendering of
// the same page; pages that cannot be read as shown refused with the reason.
#include "bilevel_image.h"
#include "read_back.h"
#include "shell_run.h"
#include "temp_files.h"
#include "raster.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace velm;
using namespace velm::raster;
using namespace velm::test;

namespace {

using PdfPages = RasterFiles;

// The page as seen from rows stored under a TIFF orientation code.
BilevelImage shown(const BilevelImage& s, int orientation) {
    const uint32_t w = s.width, h = s.height;
    const bool swap = orientation >= 5;
    BilevelImage out = blankImage(swap ? h : w, swap ? w : h);
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c) {
            uint32_t x = c, y = r;
            switch (orientation) {
            case 2: x = w - 1 - c; break;
            case 3: x = w - 1 - c, y = h - 1 - r; break;
            case 4: y = h - 1 - r; break;
            case 5: x = r, y = c; break;
            case 6: x = h - 1 - r, y = c; break;
            case 7: x = h - 1 - r, y = w - 1 - c; break;
            case 8: x = r, y = w - 1 - c; break;
            }
            out.set(x, y, s.pixel(c, r));
        }
    return out;
}

// Pixels of poppler's rendering (at four device pixels a pixel, each
// pixel's centre taken: poppler resamples a turned or mirrored mask a
// device pixel off) that are not the colour our reading gives them, or
// with `pattern` not the same partition into two colours.
int differences(const Rgb& rendered, const Read& r, bool pattern) {
    if (rendered.width != 4 * r.info.width || rendered.height != 4 * r.info.height) return -1;
    std::map<int, Colour> seen;
    int wrong = 0;
    for (uint32_t y = 0; y < r.info.height; ++y)
        for (uint32_t x = 0; x < r.info.width; ++x) {
            const int bit = r.image.pixel(x, y);
            const Colour c = rendered.at(4 * x + 2, 4 * y + 2);
            if (!pattern) wrong += c != r.info.colours[bit];
            else if (!seen.emplace(bit, c).second) wrong += seen[bit] != c;
        }
    if (pattern && (seen.size() != 2 || seen[0] == seen[1])) return -2;
    return wrong;
}

}  // namespace

TEST_F(PdfPages, EachPageIsReadAsItShows) {
    mustRun("/usr/bin/python3 '" VELM_SOURCE_DIR "/tests/raster/make_painted_pdfs.py' .");
    const auto page = readPbm(at("page.pbm"));
    ASSERT_TRUE(page);
    const Colour red{255, 0, 0}, grey{128, 128, 128};
    struct Case {
        const char* name;
        int orientation;   // how the stored page is seen
        int dpi;
        Colour white, black;  // what the page's white and black pixels show in
        const char* warning;  // "" for none
        int renderDpi;        // poppler renders the page at this (times 4); 0 for no rendering
        bool colourExact;     // poppler's colours are ours (DeviceCMYK it converts its own way)
    } cases[] = {
        {"plain", 1, 72, WHITE, BLACK, "", 72, true},
        {"nested-cm", 1, 72, WHITE, BLACK, "", 72, true},
        {"saved", 1, 72, WHITE, BLACK, "", 72, true},
        {"doubled", 1, 36, WHITE, BLACK, "", 36, true},
        {"user-unit", 1, 36, WHITE, BLACK, "", 0, true},
        {"bottom-up", 4, 72, WHITE, BLACK, "", 0, true},
        {"mirrored", 2, 72, WHITE, BLACK, "", 72, true},
        {"rotate-90", 6, 72, WHITE, BLACK, "", 72, true},
        {"rotate-180", 3, 72, WHITE, BLACK, "", 72, true},
        {"turned-cm", 8, 72, WHITE, BLACK, "", 72, true},
        {"form", 1, 72, WHITE, BLACK, "", 72, true},
        {"text-layer", 1, 72, WHITE, BLACK, "", 72, true},
        {"visible-text", 1, 72, WHITE, BLACK, "page 0 shows text beside its image; only the image is read", 0, true},
        {"cmyk", 1, 72, BLACK, WHITE, "", 72, false},
        {"rgb-sc", 1, 72, WHITE, red, "", 72, true},
        {"icc-scn", 1, 72, WHITE, grey, "", 0, true},
        {"clip-around", 1, 72, WHITE, BLACK, "", 72, true},
        {"indexed-cmyk", 1, 72, WHITE, Colour{0, 255, 255}, "", 72, false},
    };
    for (const Case& c : cases) {
        std::string notes;
        raster::ReaderOptions o;
        o.note = [&](const std::string& m) { notes += m + "\n"; };
        const std::string file = std::string(c.name) + ".pdf";
        Read r;
        try {
            r = readAll(at(file), o);
        } catch (const std::exception& e) {
            ADD_FAILURE() << file << ": " << e.what();
            continue;
        }
        // Row 0 at the bottom is kept as stored and said; other turns are
        // made, the rows as the page shows them.
        const BilevelImage expected = c.orientation == 4 ? *page : shown(*page, c.orientation);
        EXPECT_EQ(r.info.orientation, c.orientation == 4 ? 4 : 1) << file;
        ASSERT_EQ(r.info.width, expected.width) << file;
        ASSERT_EQ(r.info.height, expected.height) << file;
        int wrong = 0;
        for (uint32_t y = 0; y < expected.height; ++y)
            for (uint32_t x = 0; x < expected.width; ++x)
                wrong += r.info.colours[r.image.pixel(x, y)] != (expected.pixel(x, y) ? c.black : c.white);
        EXPECT_EQ(wrong, 0) << file;
        EXPECT_EQ(r.info.xResolution, c.dpi) << file;
        EXPECT_EQ(r.info.yResolution, c.dpi) << file;
        if (*c.warning) EXPECT_NE(notes.find(c.warning), std::string::npos) << file << ": " << notes;
        else EXPECT_EQ(notes, "") << file;
        if (c.renderDpi) {
            mustRun("pdftoppm -r " + std::to_string(4 * c.renderDpi) + " -singlefile " + file + " r-" + c.name);
            EXPECT_EQ(differences(readPpm(at(std::string("r-") + c.name + ".ppm")), r, !c.colourExact), 0) << file;
        }
    }
    struct Refused {
        const char* name;
        const char* error;
    } refused[] = {
        {"separation", "its image mask is painted in the colour space /CS0, which the reader cannot tell"},
        {"two-images", "it shows 2 images"},
        {"clip-cuts", "its image is clipped"},
        {"clip-path", "its image is clipped by a path other than a rectangle"},
        {"skewed", "its image is drawn turned by 30 degrees or skewed, not along the page's edges"},
        {"form-loop", "a Form XObject that paints itself"},
        {"deep-q", "its content nests q more than 256 deep"},
    };
    for (const Refused& c : refused) {
        const std::string file = std::string(c.name) + ".pdf";
        try {
            readAll(at(file));
            ADD_FAILURE() << file << " read";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("page 0 is not a scanned page (") + c.error),
                      std::string::npos)
                << file << ": " << e.what();
        }
    }
}

// PDFs that the programs users have make of the project's own page, plain
// and with a text layer from OCR, each read back to the page as it was: the
// same pixels, resolution and colours, and the same file where the G4 code
// went through unchanged (Ghostscript, behind the PDF/A output, codes the
// image again, its bits the other way round).
TEST_F(PdfPages, PdfsFromOtherProgramsReadBackToThePage) {
    ASSERT_TRUE(haveTools({"pbmtext", "pamscale", "pamthreshold", "pamtopnm", "tiff2pdf", "img2pdf", "tesseract",
                           "ocrmypdf", "pdftotext"}));
    mustRun("pbmtext 'Velm reads pages' | pamscale 4 2>/dev/null | pamthreshold 2>/dev/null | pamtopnm > page.pbm && '" VELM_TOOL
            "' encode --resolution 300 page.pbm page.velm && '" VELM_TOOL "' decode page.velm page.tif && '" VELM_TOOL
            "' decode page.velm own.pdf");
    struct Case {
        const char* name;
        const char* command;  // makes NAME.pdf
        bool sameCode;
    } cases[] = {
        {"tiff2pdf", "tiff2pdf -o tiff2pdf.pdf page.tif", true},
        {"img2pdf", "img2pdf page.tif -o img2pdf.pdf", true},
        {"tesseract", "tesseract page.tif tesseract pdf 2>/dev/null", true},
        {"ocrmypdf", "ocrmypdf -q --output-type pdf img2pdf.pdf ocrmypdf.pdf", true},
        {"ocrmypdf-pdfa", "ocrmypdf -q --output-type pdfa img2pdf.pdf ocrmypdf-pdfa.pdf", false},
        // The project's own PDF with an invisible text layer in its content.
        {"own-ocr", "ocrmypdf -q --output-type pdf own.pdf own-ocr.pdf", true},
        {"own-ocr-pdfa", "ocrmypdf -q --output-type pdfa own.pdf own-ocr-pdfa.pdf", false},
        // The project's own text layer, written by decode --ocr.
        {"velm-ocr", "'" VELM_TOOL "' decode --ocr eng page.velm velm-ocr.pdf", true},
    };
    // Each word poppler finds, in order, with its left edge.
    struct Box {
        std::string text;
        double xMin;
    };
    const auto wordBoxes = [&](const std::string& pdf) {
        std::vector<Box> boxes;
        const std::string xml = sh("pdftotext -bbox " + pdf + " -").out;
        static const std::regex word(R"re(<word xMin="([\d.]+)"[^>]*>([^<]*)</word>)re");
        for (auto it = std::sregex_iterator(xml.begin(), xml.end(), word); it != std::sregex_iterator(); ++it)
            boxes.push_back(Box{(*it)[2].str(), std::stod((*it)[1].str())});
        return boxes;
    };
    for (const Case& c : cases) {
        const std::string name = c.name;
        mustRun(c.command);
        const Outcome encode = sh("'" VELM_TOOL "' encode " + name + ".pdf " + name + ".velm && '" VELM_TOOL "' decode " +
                                  name + ".velm " + name + ".pbm && cmp page.pbm " + name + ".pbm && '" VELM_TOOL
                                  "' info " + name + ".velm");
        ASSERT_EQ(encode.status, 0) << name << ": " << encode.err;
        EXPECT_EQ(encode.err, "") << name;
        EXPECT_NE(encode.out.find("300x300 dpi, orientation top-down, colours #"), std::string::npos) << encode.out;
        EXPECT_TRUE(encode.out.find("#ffffff/#000000") != std::string::npos ||
                    encode.out.find("#000000/#ffffff") != std::string::npos)
            << encode.out;
        if (c.sameCode) {
            EXPECT_EQ(slurp(at(name + ".velm")), slurp(at("page.velm"))) << name;
        }
        // The text layer is there, and reads back as a text layer should;
        // joined into a PDF of the project's, the page keeps its words where
        // they were (each word's left edge and bottom within a point), and
        // --ocr asks whether to keep them or recognise the page anew.
        if (name.find("ocr") != std::string::npos || name == "tesseract") {
            EXPECT_NE(sh("pdftotext " + name + ".pdf -").out.find("reads"), std::string::npos) << name;
            const Outcome join = sh("'" VELM_TOOL "' join j-" + name + ".pdf " + name + ".pdf");
            ASSERT_EQ(join.status, 0) << name << ": " << join.err;
            const auto before = wordBoxes(name + ".pdf"), after = wordBoxes("j-" + name + ".pdf");
            ASSERT_EQ(before.size(), after.size()) << name;
            ASSERT_FALSE(before.empty()) << name;
            for (size_t i = 0; i < before.size(); ++i) {
                EXPECT_EQ(after[i].text, before[i].text) << name;
                EXPECT_NEAR(after[i].xMin, before[i].xMin, 1) << name << ": " << before[i].text;
            }
            const Outcome refused = sh("'" VELM_TOOL "' join --ocr eng r-" + name + ".pdf " + name + ".pdf");
            EXPECT_EQ(refused.status, 2) << name;
            EXPECT_NE(refused.err.find(name + ".pdf: page 0 has text already; pass --skip-text to keep it or "
                                              "--redo-ocr to replace it"),
                      std::string::npos)
                << refused.err;
            EXPECT_FALSE(std::filesystem::exists(at("r-" + name + ".pdf"))) << name;
            mustRun("'" VELM_TOOL "' join --ocr eng --skip-text k-" + name + ".pdf " + name + ".pdf && '" VELM_TOOL
                    "' join --ocr eng --redo-ocr o-" + name + ".pdf " + name + ".pdf");
            EXPECT_EQ(sh("pdftotext k-" + name + ".pdf -").out, sh("pdftotext j-" + name + ".pdf -").out) << name;
            EXPECT_NE(sh("pdftotext o-" + name + ".pdf -").out.find("reads"), std::string::npos) << name;
        }
    }
}

// Text of a page's own (a visible line, an invisible layer as OCR programs
// write it, on a turned page too), handed over as words in pixels of the
// page as it shows, when the reader is asked for it; the page's rows are as
// they were.
TEST_F(PdfPages, PageTextIsReadAsWordsWhereItShows) {
    mustRun("/usr/bin/python3 '" VELM_SOURCE_DIR "/tests/raster/make_painted_pdfs.py' .");
    struct Word {
        std::string text;
        uint32_t left, top, right, bottom;
        int lineTop, lineBottom, lineStart;  // -1: not asked (text that runs down the page)
    };
    const std::string kept = "page 0 shows text beside its image; only the image is read, its text kept as searchable text";
    struct Case {
        const char* name;
        std::vector<Word> words;
        std::string warning;
    } cases[] = {
        {"text-words", {{"Two", 4, 4, 19, 12, 4, 12, 1}, {"words", 23, 4, 48, 12, 4, 12, 0}}, kept},
        {"text-words-rotate-90", {{"Two", 20, 4, 28, 19, -1, -1, -1}, {"words", 20, 23, 28, 48, -1, -1, -1}}, kept},
        {"text-type0", {{"Hi", 2, 4, 10, 14, 4, 14, 1}, {"fine", 26, 4, 42, 14, 4, 14, 0}, {"A", 2, 16, 6, 26, 16, 26, 1}}, ""},
        {"plain", {}, ""},
    };
    for (const Case& c : cases) {
        std::string notes;
        std::vector<raster::PdfWord> words;
        int calls = 0;
        raster::ReaderOptions o;
        o.note = [&](const std::string& m) { notes += m; };
        o.text = [&](std::vector<raster::PdfWord> w) { words = std::move(w), ++calls; };
        const std::string file = std::string(c.name) + ".pdf";
        const Read withText = readAll(at(file), o);
        EXPECT_EQ(calls, c.words.empty() ? 0 : 1) << file;
        ASSERT_EQ(words.size(), c.words.size()) << file;
        for (size_t i = 0; i < words.size(); ++i) {
            const Word& e = c.words[i];
            const raster::PdfWord& w = words[i];
            EXPECT_EQ(w.text, e.text) << file;
            EXPECT_EQ(std::vector<uint32_t>({w.left, w.top, w.right, w.bottom}),
                      std::vector<uint32_t>({e.left, e.top, e.right, e.bottom}))
                << file << ": " << e.text;
            if (e.lineStart < 0) continue;
            EXPECT_EQ(int(w.lineTop), e.lineTop) << file << ": " << e.text;
            EXPECT_EQ(int(w.lineBottom), e.lineBottom) << file << ": " << e.text;
            EXPECT_EQ(w.lineStart, e.lineStart == 1) << file << ": " << e.text;
        }
        if (c.warning.empty()) EXPECT_EQ(notes, "") << file;
        else EXPECT_NE(notes.find(c.warning), std::string::npos) << file << ": " << notes;
        // The rows do not change with the text asked for.
        const Read without = readAll(at(file));
        EXPECT_EQ(withText.image.bits, without.image.bits) << file;
    }
}

// The project's own PDF with an invisible text layer written into the
// page's own content stream, as OCR writes one (render mode 3, under the
// image and over it): the same file of the format comes back.
TEST_F(PdfPages, AnInvisibleTextLayerInThePagesContentLeavesThePageAsItWas) {
    ASSERT_TRUE(haveTools({"qpdf", "fix-qdf"}));
    writePbm("page.pbm", randomImage(120, 40, 0.3, 4, 30));
    mustRun("'" VELM_TOOL "' encode --resolution 300 page.pbm page.velm && '" VELM_TOOL "' decode page.velm own.pdf && "
            "qpdf --qdf --object-streams=disable own.pdf own.qdf");
    const std::string layer = "BT /GlyphLessFont 8 Tf 3 Tr 1 0 0 1 2 2 Tm (invisible words) Tj ET\n";
    std::string qdf = slurp(at("own.qdf"));
    const size_t draw = qdf.find("/Im0 Do");
    ASSERT_NE(draw, std::string::npos);
    const size_t start = qdf.rfind("stream\n", draw) + 7, end = qdf.find("\nendstream", draw);
    const std::string content = qdf.substr(start, end - start);
    for (const auto& [name, text] : {std::pair{"under", layer + content}, std::pair{"over", content + "\n" + layer},
                                     std::pair{"both", layer + content + "\n" + layer}}) {
        std::ofstream(at(std::string(name) + ".qdf"), std::ios::binary) << qdf.substr(0, start) << text << qdf.substr(end);
        const std::string n = name;
        // poppler shows the page as it was (the layer is unseen), and the
        // reader says nothing of it.
        mustRun("fix-qdf " + n + ".qdf > " + n + ".pdf && pdftoppm -r 72 -singlefile own.pdf own && pdftoppm -r 72 "
                "-singlefile " + n + ".pdf " + n + " 2>/dev/null && cmp own.ppm " + n + ".ppm && '" VELM_TOOL "' encode " +
                n + ".pdf " + n + ".velm 2> " + n + ".err && cmp page.velm " + n + ".velm && ! test -s " + n + ".err");
        EXPECT_NE(slurp(at(n + ".pdf")).find("3 Tr 1 0 0 1 2 2 Tm (invisible words) Tj"), std::string::npos) << n;
    }
}

// Pages whose image is in the filters other programs write: 1-bit in every
// filter qpdf decodes, in JBIG2 (the page's G4 code as a generic region in
// MMR code, jbig2dec's own reading of it the page), and grey or colour
// through the colour rules, as the same pixels in a PNG are read. Refusals
// name the filter or the colour space.
TEST_F(PdfPages, ImagesInEveryFilterAreReadAsTheyShow) {
    ASSERT_TRUE(haveTools({"img2pdf", "tiffcp", "pnmtotiff", "jbig2dec", "pdftoppm"}));
    mustRun("/usr/bin/python3 '" VELM_SOURCE_DIR "/tests/raster/make_filtered_pdfs.py' .");
    const auto page = readPbm(at("page.pbm"));
    ASSERT_TRUE(page);
    mustRun("jbig2dec -e -o jbig2dec.pbm page.jb2 && cmp jbig2dec.pbm page.pbm");
    for (const char* name : {"img2pdf", "flate-pikepdf", "flate-predictor", "lzw", "run-length", "ascii", "mask-flate",
                             "jbig2-mmr", "jbig2-mask", "jbig2-globals"}) {
        const std::string file = std::string(name) + ".pdf";
        Read r;
        try {
            r = readAll(at(file));
        } catch (const std::exception& e) {
            ADD_FAILURE() << file << ": " << e.what();
            continue;
        }
        ASSERT_EQ(r.info.width, page->width) << file;
        ASSERT_EQ(r.info.height, page->height) << file;
        int wrong = 0;
        for (uint32_t y = 0; y < page->height; ++y)
            for (uint32_t x = 0; x < page->width; ++x)
                wrong += r.info.colours[r.image.pixel(x, y)] != (page->pixel(x, y) ? BLACK : WHITE);
        EXPECT_EQ(wrong, 0) << file;
        EXPECT_EQ(r.info.xResolution, 72) << file;
        mustRun("pdftoppm -r 288 -singlefile " + file + " r-" + name);
        EXPECT_EQ(differences(readPpm(at(std::string("r-") + name + ".ppm")), r, false), 0) << file;
    }
    // Grey and colour: the reading of the same pixels in a PNG, by the
    // threshold, and two greys kept without one.
    struct Same {
        const char* pdf;
        const char* png;
        bool threshold;
    } same[] = {
        {"grey", "grey", true},   {"dct", "dct", true},         {"grey2", "grey2", true},
        {"rgb16", "rgb16", true}, {"cmyk", "rgb16", true},      {"palette", "palette", true},
        {"two-greys", "two-greys", false},
    };
    for (const Same& c : same) {
        raster::ReaderOptions o;
        if (c.threshold) o.threshold = 128;
        try {
            const Read fromPdf = readAll(at(std::string(c.pdf) + ".pdf"), o);
            const Read fromPng = readAll(at(std::string(c.png) + ".png"), o);
            EXPECT_EQ(fromPdf.image.bits, fromPng.image.bits) << c.pdf;
            EXPECT_EQ(fromPdf.info.colours, fromPng.info.colours) << c.pdf;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.pdf << ": " << e.what();
        }
    }
    struct Refused {
        const char* name;
        bool threshold;
        const char* error;
    } refused[] = {
        {"grey", false, "not a bilevel PDF image (8-bit grey with a third colour at"},
        {"three-greys", false, "not a bilevel PDF image (8-bit grey with a third colour at 32,0)"},
        {"jpx", true, "page 0 is not a scanned page (its image is in /JPXDecode, which the reader does not take)"},
        {"dct-then-flate", true, "(its image is in /DCTDecode with other filters, which the reader does not take)"},
        {"dct-wrong-size", true, "(its image's DCT code is 48 x 24 pixels where the image is 480 x 24)"},
        {"separation", true, "(its image is in the colour space /Separation, which the reader does not take)"},
        {"lab", true, "(its image is in the colour space /Lab, which the reader does not take)"},
        {"short-flate", false, "its image data (/FlateDecode) ends after 16 of its 32 rows"},
        {"jbig2-cut", false, "JBIG2: its code ends inside a segment"},
        {"jbig2-bad-globals", false, "JBIG2: its globals are damaged"},
    };
    for (const Refused& c : refused) {
        raster::ReaderOptions o;
        if (c.threshold) o.threshold = 128;
        const std::string file = std::string(c.name) + ".pdf";
        try {
            readAll(at(file), o);
            ADD_FAILURE() << file << " read";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << file << ": " << e.what();
        }
    }
}

// The project's own PDF pages with their G4 code moved into JBIG2 segments
// (a generic region in MMR code: a stencil mask as a JBIG2 page of the
// project's own is laid out): read back to the very files, and shown by
// poppler as the G4 pages are.
TEST_F(PdfPages, JbigPagesOfTheProjectsLayoutReadBackToTheSameFiles) {
    ASSERT_TRUE(haveTools({"pdftoppm"}));
    writePbm("p1.pbm", randomImage(200, 120, 0.3, 4, 31));
    writePbm("p2.pbm", randomImage(131, 77, 0.2, 3, 32));
    mustRun("'" VELM_TOOL "' encode --resolution 300 p1.pbm p1.velm && '" VELM_TOOL
            "' encode --resolution 200 --colour0 '#fff0e0' --colour1 '#102030' p2.pbm p2.velm && '" VELM_TOOL
            "' join --to pdf g4.pdf p1.velm p2.velm && /usr/bin/python3 '" VELM_SOURCE_DIR
            "/tests/raster/g4_to_jbig2.py' g4.pdf jbig2.pdf");
    const Outcome pages = sh("'" VELM_TOOL "' encode --all-pages jbig2.pdf 'back-%d.velm' && cmp back-1.velm p1.velm && "
                             "cmp back-2.velm p2.velm");
    EXPECT_EQ(pages.status, 0) << pages.err;
    for (const char* p : {"1", "2"})
        mustRun(std::string("pdftoppm -r 300 -f ") + p + " -l " + p + " -singlefile g4.pdf g4 && pdftoppm -r 300 -f " + p +
                " -l " + p + " -singlefile jbig2.pdf jbig2 && cmp g4.ppm jbig2.ppm");
}
