#include "pdf_words.h"

#include <algorithm>
#include <cmath>

namespace velm::raster {

namespace {

bool blank(const std::string& text) {
    // ASCII white space, and U+00A0 (no-break space) as U+2000 to U+200B.
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') continue;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
            ++i;
            continue;
        }
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            static_cast<unsigned char>(text[i + 2]) <= 0x8B) {
            i += 2;
            continue;
        }
        return false;
    }
    return true;
}

uint32_t pixel(double v, uint32_t limit, bool up) {
    if (!(v > 0)) return 0;
    const double r = up ? std::ceil(v) : std::floor(v);
    return r >= double(limit) ? limit : uint32_t(r);
}

}  // namespace

PageWords wordsOf(const std::vector<pdf::ShownGlyph>& glyphs, uint32_t width, uint32_t height) {
    PageWords out;
    // The word being gathered: its text, its box, its baseline's end and
    // the size of its font, in pixels.
    std::string text;
    double left = 0, right = 0, top = 0, bottom = 0, endX = 0, endY = 0, size = 0, baseline = 0;
    bool open = false, haveLast = false;
    double lastLeft = 0, lastBaseline = 0, lastSize = 0;
    const auto close = [&] {
        if (!open) return;
        open = false;
        if (text.empty()) return;
        PdfWord w;
        w.text = std::move(text);
        w.left = pixel(left, width, false);
        w.right = std::max(pixel(right, width, true), std::min(width, w.left + 1));
        w.top = pixel(top, height, false);
        w.bottom = std::max(pixel(bottom, height, true), std::min(height, w.top + 1));
        // The line's top and bottom: the font's size above the baseline,
        // which the text layer writer sizes and places the word by.
        w.lineBottom = std::max(pixel(bottom, height, false), std::min(height, 1u));
        w.lineTop = std::min(pixel(bottom - size, height, false), w.lineBottom - 1);
        w.lineStart = !haveLast || std::fabs(baseline - lastBaseline) > 0.5 * std::max(size, lastSize) ||
                      left < lastLeft;
        haveLast = true;
        lastLeft = left, lastBaseline = baseline, lastSize = size;
        out.words.push_back(std::move(w));
        text.clear();
    };
    for (const pdf::ShownGlyph& g : glyphs) {
        if (g.text.empty()) {
            ++out.unmapped;
            close();
            continue;
        }
        if (blank(g.text)) {
            close();
            continue;
        }
        const double x = g.x * width, y = g.y * height, ex = g.endX * width, ey = g.endY * height;
        const double ux = g.upX * width, uy = g.upY * height;
        const double glyphSize = std::hypot(ux, uy);
        if (open) {
            // Following on: it starts where the word's last character ends,
            // within a tenth of the size (kerning, character spacing).
            const double gap = std::hypot(x - endX, y - endY);
            if (gap > 0.1 * std::max(size, glyphSize) || std::fabs(glyphSize - size) > 0.5 * size) close();
        }
        const double xs[] = {x, ex, x + ux, ex + ux}, ys[] = {y, ey, y + uy, ey + uy};
        const double l = *std::min_element(xs, xs + 4), r = *std::max_element(xs, xs + 4);
        const double t = *std::min_element(ys, ys + 4), b = *std::max_element(ys, ys + 4);
        if (!open) {
            open = true;
            left = l, right = r, top = t, bottom = b, size = glyphSize, baseline = y;
        } else {
            left = std::min(left, l), right = std::max(right, r), top = std::min(top, t), bottom = std::max(bottom, b);
        }
        text += g.text;
        endX = ex, endY = ey;
    }
    close();
    return out;
}

}  // namespace velm::raster
