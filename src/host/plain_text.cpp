/*
 * Makes text printable by writing its control characters inside $'...' and copying all other bytes
 * unchanged. quoteControls walks the text once, controlAt tells it whether a control begins at a
 * position, with sequenceAt judging bytes from 0x80 up, and escape spells each control byte. No
 * state is kept between calls.
 */
#include "velm/plain_text.hpp"

#include <cstdint>

namespace velm {

namespace {

// The length of the valid UTF-8 sequence at `at` (2 to 4), or 0.
size_t sequenceAt(std::string_view s, size_t at) {
    const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t lead = b(at);
    const size_t n = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    // A sequence cut short by the end of the text counts as none.
    if (!n || at + n > s.size()) return 0;
    for (size_t i = 1; i < n; ++i)
        if ((b(at + i) & 0xC0) != 0x80) return 0;
    return n;
}

// How many bytes of control character begin at `at` (0: none).
size_t controlAt(std::string_view s, size_t at) {
    const uint8_t c = static_cast<uint8_t>(s[at]);
    if (c < 0x20 || c == 0x7F) return 1;
    if (c < 0x80) return 0;
    const size_t n = sequenceAt(s, at);
    if (n == 2 && c == 0xC2 && static_cast<uint8_t>(s[at + 1]) <= 0x9F) return 2;  // U+0080..U+009F
    // Continuation bytes of a valid sequence never get here, as quoteControls steps over the whole
    // sequence.
    if (n == 0 && c <= 0x9F) return 1;  // a stray byte a terminal may take for C1
    return 0;
}

void escape(std::string& out, uint8_t c) {
    switch (c) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\v': out += "\\v"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: break;
    }
    // Always three octal digits, so a digit that follows in the text cannot join the escape: 0x1B
    // becomes \033.
    out += '\\';
    out += char('0' + (c >> 6));
    out += char('0' + ((c >> 3) & 7));
    out += char('0' + (c & 7));
}

}  // namespace

std::string quoteControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t n = controlAt(text, i);
        if (!n) {
            const size_t seq = static_cast<uint8_t>(text[i]) >= 0x80 ? sequenceAt(text, i) : 0;
            // A stray byte that is no control is copied alone, so the walk always advances.
            const size_t take = seq ? seq : 1;
            out.append(text.substr(i, take));
            i += take;
            continue;
        }
        // One $'...' for each run of controls.
        out += "$'";
        // Neighbouring controls share one pair of quotes: ESC and a newline give $'\033\n'.
        while (i < text.size() && (n = controlAt(text, i)) != 0) {
            for (size_t k = 0; k < n; ++k) escape(out, static_cast<uint8_t>(text[i + k]));
            i += n;
        }
        out += '\'';
    }
    return out;
}

}  // namespace velm
