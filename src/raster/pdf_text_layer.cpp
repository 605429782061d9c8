#include "pdf_text_layer.h"

#include <algorithm>
#include <cstdio>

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

// UTF-8 as UTF-16 code units, in hex as a PDF string holds them; a byte that
// starts no character stands for U+FFFD.
std::string utf16Hex(const std::string& text, size_t* units) {
    static const char* digits = "0123456789ABCDEF";
    std::string hex;
    auto unit = [&](uint32_t u) {
        for (int shift = 12; shift >= 0; shift -= 4) hex += digits[(u >> shift) & 15];
        ++*units;
    };
    for (size_t i = 0; i < text.size();) {
        const uint8_t c = uint8_t(text[i]);
        const int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        uint32_t cp = extra == 0 ? c : extra == 1 ? c & 0x1f : extra == 2 ? c & 0x0f : c & 0x07;
        bool ok = extra >= 0 && i + extra < text.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const uint8_t next = uint8_t(text[i + k]);
            ok = (next >> 6) == 2;
            cp = (cp << 6) | (next & 0x3f);
        }
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
            unit(0xFFFD);
            ++i;
            continue;
        }
        i += size_t(extra) + 1;
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3ff));
        } else {
            unit(cp);
        }
    }
    return hex;
}

}  // namespace

std::string textLayer(const std::vector<PdfWord>& words, uint32_t width, uint32_t height, double w, double h) {
    if (words.empty() || width == 0 || height == 0) return {};
    const double sx = w / width, sy = h / height;
    std::string out = "q\nBT\n3 Tr\n";
    double size = -1, x = 0, y = 0;  // BT starts at the origin
    for (size_t i = 0; i < words.size(); ++i) {
        const PdfWord& word = words[i];
        // The line's height is the size of every word on it, its bottom their
        // baseline: the font has no descent, so a word's selection is its line.
        const double lineSize = std::max(1.0, (double(word.lineBottom) - double(word.lineTop)) * sy);
        if (lineSize != size) {
            size = lineSize;
            out += "/Tx0 " + fixed(size, 2) + " Tf\n";
        }
        // A space after each word but a line's last, stretched with it to
        // where the next word starts, so that extracted text keeps the gap.
        const bool more = i + 1 < words.size() && !words[i + 1].lineStart && words[i + 1].left > word.left;
        size_t units = 0;
        std::string hex = utf16Hex(word.text, &units);
        double span = (double(word.right) - double(word.left)) * sx;
        if (more) {
            hex += "0020";
            ++units;
            span = (double(words[i + 1].left) - double(word.left)) * sx;
        }
        if (units == 0 || span <= 0) continue;
        const double scale = 100.0 * span / (units * size * GLYPHLESS_ADVANCE / 1000.0);
        // Each word from where the one before it starts.
        const double wx = word.left * sx, wy = h - word.lineBottom * sy;
        out += fixed(scale, 1) + " Tz " + fixed(wx - x, 2) + " " + fixed(wy - y, 2) + " Td <" + hex + "> Tj\n";
        x = wx;
        y = wy;
    }
    return out + "ET\nQ\n";
}

}  // namespace velm::raster
