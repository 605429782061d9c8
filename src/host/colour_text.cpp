/*
 * Turns a written colour into its three components and back. Parsing tries the two words first,
 * then three or six hex digits with or without a leading #, and gives no value for other text. The
 * text written back is the six-digit form, which the parser accepts.
 */
#include "velm/colour_text.hpp"

#include <cstdio>

namespace velm::colour {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only text is lowered, so word must be given in lower case.
bool sameWord(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<Colour> parseColour(std::string_view text) {
    if (sameWord(text, "white")) return WHITE;
    if (sameWord(text, "black")) return BLACK;
    if (!text.empty() && text[0] == '#') text.remove_prefix(1);
    if (text.size() != 3 && text.size() != 6) return std::nullopt;
    uint8_t c[3];
    const size_t digits = text.size() / 3;  // a component's digits: 1 in #rgb, 2 in #rrggbb
    for (size_t k = 0; k < 3; ++k) {
        int v = 0;
        for (size_t i = 0; i < digits; ++i) {
            const int d = hexDigit(text[k * digits + i]);
            if (d < 0) return std::nullopt;
            v = v * 16 + d;
        }
        // Times 17 doubles a digit: f gives 15 * 17 = 255 and 8 gives 136, the same as ff and 88.
        c[k] = uint8_t(digits == 1 ? v * 17 : v);
    }
    return Colour{c[0], c[1], c[2]};
}

std::string colourText(const Colour& c) {
    // Seven characters and the terminating null.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
    return buf;
}

}  // namespace velm::colour
