#include "pdf_text_layer.h"

#include "utf8_sequence.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace velm::raster {

namespace {

// Two decimals place a word to a hundredth of a point, a tenth of a pixel
// at 720 dpi; fewer digits compress better.
std::string fixed(double v, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    std::string s = text;
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

bool within(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

// Marks that combine with the character before them (and the joiners and
// selectors that bind to it): they go where it goes.
bool combining(char32_t c) {
    return within(c, 0x0300, 0x036F) || within(c, 0x0483, 0x0489) || within(c, 0x0591, 0x05BD) || c == 0x05BF ||
           within(c, 0x05C1, 0x05C2) || within(c, 0x05C4, 0x05C5) || c == 0x05C7 || within(c, 0x0610, 0x061A) ||
           within(c, 0x064B, 0x065F) || c == 0x0670 || within(c, 0x06D6, 0x06DC) || within(c, 0x06DF, 0x06E4) ||
           within(c, 0x06E7, 0x06E8) || within(c, 0x06EA, 0x06ED) || c == 0x0711 || within(c, 0x0730, 0x074A) ||
           within(c, 0x07A6, 0x07B0) || within(c, 0x07EB, 0x07F3) || within(c, 0x0816, 0x082D) ||
           within(c, 0x0859, 0x085B) || within(c, 0x08D3, 0x08FF) || within(c, 0x1AB0, 0x1AFF) ||
           within(c, 0x1DC0, 0x1DFF) || c == 0x200D || within(c, 0x20D0, 0x20FF) || within(c, 0xFE00, 0xFE0F) ||
           within(c, 0xFE20, 0xFE2F) || within(c, 0x1F3FB, 0x1F3FF) || within(c, 0xE0100, 0xE01EF);
}

// A character's direction, from its bidirectional class: the strong
// right-to-left classes (Hebrew, Arabic and the other scripts written so),
// numbers, which run left to right in any word, the neutrals (spaces,
// punctuation, symbols), which take their surroundings' direction, and the
// rest, left to right.
enum class Direction { Left, Right, Number, Neutral };

Direction directionOf(char32_t c) {
    if (within(c, '0', '9') || within(c, 0x0660, 0x0669) || within(c, 0x06F0, 0x06F9)) return Direction::Number;
    if (within(c, 0x0590, 0x08FF) || within(c, 0xFB1D, 0xFDFF) || within(c, 0xFE70, 0xFEFF) ||
        within(c, 0x10800, 0x10FFF) || within(c, 0x1E800, 0x1EFFF))
        return Direction::Right;
    if (c < 0x80 ? !((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
                 : within(c, 0x00A0, 0x00BF) || c == 0x00D7 || c == 0x00F7 || within(c, 0x2000, 0x2BFF) ||
                       within(c, 0x3000, 0x303F) || within(c, 0xFE30, 0xFE4F) || within(c, 0xFF01, 0xFF0F) ||
                       c == 0xFFFD)
        return Direction::Neutral;
    return Direction::Left;
}

// A word's characters (UTF-8, each invalid byte U+FFFD) in the order they
// show from left to right: a word whose first strong character is
// right-to-left shows its characters from right to left, except runs of
// left-to-right letters and numbers, which keep their order; in a
// left-to-right word, runs of right-to-left characters turn around.
std::vector<char32_t> shownOrder(const std::string& text) {
    // Characters, each with the marks that follow it.
    std::vector<std::vector<char32_t>> clusters;
    for (size_t i = 0; i < text.size();) {
        const kernel::Utf8Sequence seq = kernel::utf8SequenceAt(text, i);
        const char32_t c = seq.valid ? seq.value : 0xFFFD;
        i += seq.length;
        if (combining(c) && !clusters.empty()) clusters.back().push_back(c);
        else clusters.push_back({c});
    }
    const size_t n = clusters.size();
    std::vector<Direction> dir(n);
    bool rightToLeft = false, strong = false;
    for (size_t k = 0; k < n; ++k) {
        dir[k] = directionOf(clusters[k][0]);
        if (!strong && (dir[k] == Direction::Left || dir[k] == Direction::Right)) {
            strong = true;
            rightToLeft = dir[k] == Direction::Right;
        }
    }
    // Each character resolved to right-to-left or not: a neutral takes the
    // direction of its neighbours when they agree, else the word's.
    std::vector<bool> right(n);
    for (size_t k = 0; k < n; ++k) {
        if (dir[k] != Direction::Neutral) {
            right[k] = dir[k] == Direction::Right;
            continue;
        }
        std::optional<bool> before, after;
        for (size_t j = k; j-- > 0;)
            if (dir[j] != Direction::Neutral) {
                before = dir[j] == Direction::Right;
                break;
            }
        for (size_t j = k + 1; j < n; ++j)
            if (dir[j] != Direction::Neutral) {
                after = dir[j] == Direction::Right;
                break;
            }
        right[k] = before && after && *before == *after ? *before : rightToLeft;
    }
    // Runs of one direction; the word's own direction's runs are laid in
    // order, the others' characters turned around, and in a right-to-left
    // word the runs themselves from right to left.
    std::vector<std::vector<size_t>> runs;
    for (size_t k = 0; k < n; ++k) {
        if (k == 0 || right[k] != right[k - 1]) runs.emplace_back();
        runs.back().push_back(k);
    }
    for (auto& run : runs)
        if (right[run[0]]) std::reverse(run.begin(), run.end());
    if (rightToLeft) std::reverse(runs.begin(), runs.end());
    std::vector<char32_t> out;
    for (const auto& run : runs)
        for (size_t k : run) out.insert(out.end(), clusters[k].begin(), clusters[k].end());
    return out;
}

void hex16(std::string& out, uint32_t u) {
    static const char* digits = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(u >> shift) & 15];
}

}  // namespace

uint16_t TextCodes::codeFor(char32_t c) {
    if (c < 0x10000 && !within(c, 0xD800, 0xDFFF)) return uint16_t(c);
    if (c < 0x10000) return 0xFFFD;
    if (const auto at = codes.find(c); at != codes.end()) return at->second;
    if (wide.size() >= WIDE_CODES) return 0xFFFD;
    const uint16_t code = uint16_t(FIRST_WIDE + wide.size());
    wide.push_back(c);
    codes.emplace(c, code);
    return code;
}

namespace {

// Where a line's words sit, in pixels: each on the line's baseline where it
// stands (so that on a skewed page the words step down or up the slope, each
// box about its own ink), the font sized from the most any word of the line
// rises above the baseline (the engine gives no row heights, only the words'
// boxes) and the most any falls below it, since the font has no descent and
// its boxes run from the origin up: the origin goes that much under the
// baseline, so that a word's box covers its descenders too. Without a
// baseline from the engine, the line's box: every word on its bottom, sized
// by its height.
struct LineFit {
    std::vector<double> base;  // each word's baseline, at its middle
    double rise = 0, fall = 0;
};

LineFit fitLine(const std::vector<PdfWord>& words, size_t first, size_t last) {
    LineFit fit;
    for (size_t i = first; i < last; ++i) {
        const PdfWord& word = words[i];
        double y = word.lineBottom;
        if (const auto& b = word.baseline; b && b->x2 != b->x1) {
            const double x = (double(word.left) + double(word.right)) / 2;
            y = b->y1 + (double(b->y2) - b->y1) * (x - b->x1) / (double(b->x2) - b->x1);
            // A baseline the word does not reach is not its own.
            y = std::clamp(y, double(word.top), double(word.bottom));
        } else {
            fit.rise = std::max(fit.rise, double(word.lineBottom) - double(word.lineTop));
        }
        fit.base.push_back(y);
        fit.rise = std::max(fit.rise, y - word.top);
        fit.fall = std::max(fit.fall, double(word.bottom) - y);
    }
    return fit;
}

}  // namespace

std::string textLayer(const std::vector<PdfWord>& words, uint32_t width, uint32_t height, double w, double h,
                      TextCodes& codes) {
    if (words.empty() || width == 0 || height == 0) return {};
    const double sx = w / width, sy = h / height;
    std::string out = "q\nBT\n3 Tr\n";
    double size = -1, x = 0, y = 0;  // BT starts at the origin
    LineFit fit;
    size_t lineFirst = 0;
    bool placed = false;  // the last word set its own matrix: the next sets one too
    for (size_t i = 0; i < words.size(); ++i) {
        const PdfWord& word = words[i];
        if (word.direction) {
            // A word of a vertical (or upside-down) line, along its line:
            // its letters' height across its box, its length along it, its
            // baseline a fifth of the height in from the side its letters'
            // feet point to.
            std::string hex;
            size_t units = 0;
            for (char32_t c : shownOrder(word.text)) {
                hex16(hex, codes.codeFor(c));
                ++units;
            }
            const bool across = word.direction != 180;
            const double l = word.left * sx, r = word.right * sx, t = h - word.top * sy, b = h - word.bottom * sy;
            const double tall = across ? r - l : t - b, span = across ? t - b : r - l;
            if (units == 0 || tall <= 0 || span <= 0) continue;
            const double wordSize = std::max(1.0, tall);
            if (wordSize != size) {
                size = wordSize;
                out += "/Tx0 " + fixed(size, 2) + " Tf\n";
            }
            const double scale = 100.0 * span / (units * size * GLYPHLESS_ADVANCE / 1000.0);
            const double feet = 0.2 * tall;
            const std::string matrix = word.direction == 90    ? "0 1 -1 0 " + fixed(r - feet, 2) + " " + fixed(b, 2)
                                       : word.direction == 270 ? "0 -1 1 0 " + fixed(l + feet, 2) + " " + fixed(t, 2)
                                                               : "-1 0 0 -1 " + fixed(r, 2) + " " + fixed(t - feet, 2);
            out += fixed(scale, 1) + " Tz " + matrix + " Tm <" + hex + "> Tj\n";
            placed = true;
            continue;
        }
        if (i == 0 || word.lineStart) {
            size_t end = i + 1;
            while (end < words.size() && !words[end].lineStart) ++end;
            fit = fitLine(words, i, end);
            lineFirst = i;
        }
        const double lineSize = std::max(1.0, (fit.rise + fit.fall) * sy);
        // A space after each word but a line's last, stretched with it to
        // where the next word starts, so that extracted text keeps the gap.
        const bool more = i + 1 < words.size() && !words[i + 1].lineStart && words[i + 1].left > word.left;
        std::string hex;
        size_t units = 0;
        for (char32_t c : shownOrder(word.text)) {
            hex16(hex, codes.codeFor(c));
            ++units;
        }
        double span = (double(word.right) - double(word.left)) * sx;
        if (more) {
            hex += "0020";
            ++units;
            span = (double(words[i + 1].left) - double(word.left)) * sx;
        }
        if (units == 0 || span <= 0) continue;
        if (lineSize != size) {
            size = lineSize;
            out += "/Tx0 " + fixed(size, 2) + " Tf\n";
        }
        const double scale = 100.0 * span / (units * size * GLYPHLESS_ADVANCE / 1000.0);
        // Each word from where the one before it starts; its origin inside
        // the page, half a pixel up from the bottom edge at least, as readers
        // drop a glyph whose origin lies on the edge or past it.
        const double wx = word.left * sx, bottom = std::min(fit.base[i - lineFirst] + fit.fall, height - 0.5);
        const double wy = h - bottom * sy;
        if (placed) out += fixed(scale, 1) + " Tz 1 0 0 1 " + fixed(wx, 2) + " " + fixed(wy, 2) + " Tm <" + hex + "> Tj\n";
        else out += fixed(scale, 1) + " Tz " + fixed(wx - x, 2) + " " + fixed(wy - y, 2) + " Td <" + hex + "> Tj\n";
        placed = false;
        x = wx;
        y = wy;
    }
    return out + "ET\nQ\n";
}

std::string textToUnicode(const TextCodes& codes) {
    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // Every code of the BMP but the surrogates as itself: ranges that differ
    // only in their last byte, at most 100 a block.
    std::vector<int> high;
    for (int hi = 0; hi < 256; ++hi)
        if (hi < (TextCodes::FIRST_WIDE >> 8) || hi >= ((TextCodes::FIRST_WIDE + TextCodes::WIDE_CODES) >> 8))
            high.push_back(hi);
    for (size_t first = 0; first < high.size(); first += 100) {
        const size_t last = std::min(first + 100, high.size());
        cmap += std::to_string(last - first) + " beginbfrange\n";
        for (size_t k = first; k < last; ++k) {
            std::string h;
            hex16(h, uint32_t(high[k]) << 8);
            h.resize(2);
            cmap += "<" + h + "00> <" + h + "FF> <" + h + "00>\n";
        }
        cmap += "endbfrange\n";
    }
    // The characters outside it, each as its surrogate pair.
    for (size_t first = 0; first < codes.wide.size(); first += 100) {
        const size_t last = std::min(first + 100, codes.wide.size());
        cmap += std::to_string(last - first) + " beginbfchar\n";
        for (size_t k = first; k < last; ++k) {
            const uint32_t c = codes.wide[k] - 0x10000;
            std::string entry = "<";
            hex16(entry, uint32_t(TextCodes::FIRST_WIDE + k));
            entry += "> <";
            hex16(entry, 0xD800 + (c >> 10));
            hex16(entry, 0xDC00 + (c & 0x3FF));
            cmap += entry + ">\n";
        }
        cmap += "endbfchar\n";
    }
    return cmap + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

}  // namespace velm::raster
