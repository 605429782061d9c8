// The invisible text layer's Unicode, read back by poppler (pdftotext): each
// word in reading order whatever its direction, characters outside the BMP
// whole, and bytes that are not UTF-8 as U+FFFD, never as the character an
// overlong form would spell.
#include "external_tools.h"
#include "shell_run.h"
#include "temp_files.h"
#include "raster.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace velm::test {
namespace {

using raster::PdfWord;

// One line of words across a blank page 2000 pixels wide, at 200 dpi: the
// words' boxes follow each other left to right, or right to left for a line
// read so, as the engine gives them in reading order.
struct Line {
    std::vector<std::string> words;
    bool rightToLeft = false;
};

std::string extracted(const std::string& dir, const std::vector<Line>& lines, const std::string& flags = "") {
    raster::RasterInfo info;
    info.width = 2000;
    info.height = 100 + 120 * uint32_t(lines.size());
    info.xResolution = info.yResolution = 200;
    raster::PdfDocument pdf;
    pdf.beginPage(info);
    const std::vector<uint8_t> paper((info.width + 7) / 8, 0);
    for (uint32_t y = 0; y < info.height; ++y) pdf.writeRow(y, paper.data());
    pdf.endPage();
    std::vector<PdfWord> words;
    for (size_t l = 0; l < lines.size(); ++l) {
        const uint32_t top = 50 + 120 * uint32_t(l), bottom = top + 60;
        uint32_t x = 50;
        std::vector<PdfWord> line;
        for (const std::string& text : lines[l].words) {
            const auto characters = std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
            const uint32_t width = 30 * uint32_t(characters);
            line.push_back(PdfWord{text, x, top, x + width, bottom, top, bottom, false, 90, {}});
            x += width + 30;
        }
        if (lines[l].rightToLeft)  // the first word rightmost
            for (auto& w : line) {
                const uint32_t width = w.right - w.left;
                w.left = info.width - w.right;
                w.right = w.left + width;
            }
        if (!line.empty()) line.front().lineStart = true;
        words.insert(words.end(), line.begin(), line.end());
    }
    pdf.setPageText(0, words);
    const std::string path = dir + "/text.pdf";
    pdf.write(path, {});
    const Outcome r = runIn(dir, "pdftotext " + flags + " -enc UTF-8 text.pdf -");
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The extracted lines, their words joined by single spaces, without the
// marks poppler puts around a run of the other direction (U+202A..U+202E).
std::vector<std::string> linesOf(std::string text) {
    for (size_t at; (at = text.find("\xE2\x80")) != std::string::npos && at + 2 < text.size() &&
                    uint8_t(text[at + 2]) >= 0xAA && uint8_t(text[at + 2]) <= 0xAE;)
        text.erase(at, 3);
    std::vector<std::string> lines;
    std::string line, word;
    auto endWord = [&] {
        if (!word.empty()) line += (line.empty() ? "" : " ") + word;
        word.clear();
    };
    for (char c : text) {
        if (c == '\n' || c == '\f') {
            endWord();
            if (!line.empty()) lines.push_back(line);
            line.clear();
        } else if (c == ' ') {
            endWord();
        } else {
            word += c;
        }
    }
    endWord();
    if (!line.empty()) lines.push_back(line);
    return lines;
}

class TextLayer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(haveTools({"pdftotext"}));
        dir = tempPath("text-layer");
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

TEST_F(TextLayer, WordsOfEitherDirectionAndPastTheBmpReadBackInReadingOrder) {
    struct Case {
        const char* name;
        std::vector<Line> lines;
        std::vector<std::string> expected;
        // poppler's content order (-raw) turns right-to-left runs around
        // but leaves a number before the letters it follows.
        bool inContentOrderToo = true;
    };
    const std::vector<Case> cases = {
        {"left to right", {{{"plain", "words"}}}, {"plain words"}},
        {"Hebrew", {{{"שלום", "עולם"}, true}}, {"שלום עולם"}},
        {"Arabic", {{{"مرحبا", "بالعالم"}, true}}, {"مرحبا بالعالم"}},
        {"outside the BMP", {{{"𝔸𝔹", "😀", "x𝔸y"}}}, {"𝔸𝔹 😀 x𝔸y"}},
        // poppler takes a page's direction from the count of its letters
        // either way, and lays characters it has no direction for (all
        // outside the BMP) as the page goes: this page reads left to right.
        {"a right-to-left line beside a line past the BMP",
         {{{"שלום", "עולם"}, true}, {{"Sets", "𝔸𝔹", "and", "faces", "😀"}}},
         {"שלום עולם", "Sets 𝔸𝔹 and faces 😀"}},
        {"numbers in a right-to-left word", {{{"שלום123"}, true}}, {"שלום123"}, false},
    };
    // In content order (-raw), poppler ends a line where the next word lies
    // to the left: the words, in order, are what counts there.
    auto words = [](const std::vector<std::string>& lines) {
        std::string all;
        for (const auto& l : lines) all += (all.empty() ? "" : " ") + l;
        return all;
    };
    for (const Case& c : cases) {
        EXPECT_EQ(linesOf(extracted(dir, c.lines)), c.expected) << c.name;
        if (c.inContentOrderToo) {
            EXPECT_EQ(words(linesOf(extracted(dir, c.lines, "-raw"))), words(c.expected)) << c.name << " (-raw)";
        }
    }
}

TEST_F(TextLayer, BytesThatAreNotUtf8ReadBackAsReplacementCharacters) {
    // Overlong forms of U+0000 and '/', a lone continuation byte, a
    // surrogate's encoding, a sequence cut short and a byte past U+10FFFF.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\xC0\x80z", "a\uFFFD\uFFFDz"},         {"a\xE0\x80\xAFz", "a\uFFFD\uFFFD\uFFFDz"},
        {"a\x80z", "a\uFFFDz"},                   {"a\xED\xA0\x80z", "a\uFFFD\uFFFD\uFFFDz"},
        {"a\xE2\x82z", "a\uFFFD\uFFFDz"},         {"a\xF5\x80\x80\x80z", "a\uFFFD\uFFFD\uFFFD\uFFFDz"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(linesOf(extracted(dir, {{{text}}})), std::vector<std::string>{expected}) << expected;
}

// Codes of their own for the characters outside the BMP, given out per
// document: many distinct ones on one page all come back.
TEST_F(TextLayer, ManyCharactersPastTheBmpEachKeepTheirOwnCode) {
    std::vector<std::string> words;
    std::string expected;
    for (char32_t c = 0x1D400; c < 0x1D400 + 300; c += 10) {
        std::string w;
        for (char32_t d = c; d < c + 10; ++d) {
            w += char(0xF0 | (d >> 18));
            w += char(0x80 | ((d >> 12) & 0x3F));
            w += char(0x80 | ((d >> 6) & 0x3F));
            w += char(0x80 | (d & 0x3F));
        }
        words.push_back(w);
    }
    for (size_t i = 0; i < words.size(); i += 5) {
        const std::vector<std::string> line(words.begin() + long(i), words.begin() + long(i + 5));
        std::string joined;
        for (const auto& w : line) joined += (joined.empty() ? "" : " ") + w;
        EXPECT_EQ(linesOf(extracted(dir, {{line}})), std::vector<std::string>{joined});
    }
}

// Words on a sloping baseline, some with descenders (their boxes reaching
// below it), and a line on the page's bottom edge: poppler's box of each word
// is the word's own box, the line's font from the most any word rises above
// the baseline and falls below it, and no word of the bottom line is lost.
TEST_F(TextLayer, WordsSitOnTheirBaselineAndTheirBoxesAreTheirInk) {
    raster::RasterInfo info;
    info.width = 2000;
    info.height = 400;
    info.xResolution = info.yResolution = 72;  // a pixel a point
    raster::PdfDocument pdf;
    pdf.beginPage(info);
    const std::vector<uint8_t> paper((info.width + 7) / 8, 0);
    for (uint32_t y = 0; y < info.height; ++y) pdf.writeRow(y, paper.data());
    pdf.endPage();
    // The baseline falls 20 pixels over the line's 2000: "high" rises 40
    // above it, "deep" 30 and falls 12 below.
    const PdfWord::Baseline slope{0, 100, 2000, 120};
    auto base = [&](double x) { return 100 + 20 * x / 2000; };
    struct Drawn {
        std::string text;
        uint32_t left, right, rise, fall;
    };
    const std::vector<Drawn> drawn = {{"high", 100, 300, 40, 0}, {"deep", 900, 1100, 30, 12}, {"x", 1700, 1800, 20, 0}};
    std::vector<PdfWord> words;
    for (const Drawn& d : drawn) {
        const double b = base((d.left + d.right) / 2.0);
        words.push_back(PdfWord{d.text, d.left, uint32_t(b - d.rise), d.right, uint32_t(b + d.fall), 90, 132, false, 90,
                                slope});
    }
    words.front().lineStart = true;
    // On the bottom edge, without a baseline: on its box's bottom.
    words.push_back(PdfWord{"edge", 100, 370, 300, 400, 370, 400, true, 90, {}});
    pdf.setPageText(0, words);
    pdf.write(dir + "/text.pdf", {});
    const Outcome r = runIn(dir, "pdftotext -bbox text.pdf -");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const Drawn& d : drawn) {
        const double b = base((d.left + d.right) / 2.0);
        const size_t at = r.out.find(">" + d.text + "<");
        ASSERT_NE(at, std::string::npos) << d.text << r.out;
        const size_t start = r.out.rfind("<word", at);
        double xMin, yMin, xMax, yMax;
        ASSERT_EQ(std::sscanf(r.out.c_str() + start, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &xMin,
                              &yMin, &xMax, &yMax),
                  4);
        EXPECT_NEAR(xMin, d.left, 0.5) << d.text;
        // The line's size is 40 above and 12 below, whoever rises or falls.
        EXPECT_NEAR(yMin, b - 40, 0.5) << d.text;
        EXPECT_NEAR(yMax, b + 12, 0.5) << d.text;
    }
    EXPECT_NE(r.out.find(">edge<"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace velm::test
