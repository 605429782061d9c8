// What counts as one character of UTF-8, for every decoder of it (the
// host's names, the text of a PDF's text layer): the shortest form only, no
// encoded surrogate, nothing past U+10FFFF. Beside the encoder of the
// kernel's names (utf16_path.cpp); header-only, so that each library that
// decodes compiles the one rule in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velm::kernel {

struct Utf8Sequence {
    char32_t value = 0;  // the character; meaningless when not valid
    size_t length = 1;   // bytes taken: the sequence's, or 1 for a byte that starts none
    bool valid = false;
};

// The character that starts at byte `at` of `s` (at < s.size()). A byte that
// is not the start of a valid sequence is invalid by itself, so a decoder
// goes on at the next byte: C0 80 is two invalid bytes, not U+0000.
inline Utf8Sequence utf8SequenceAt(std::string_view s, size_t at) {
    const uint8_t b = uint8_t(s[at]);
    if (b < 0x80) return {b, 1, true};
    size_t length;
    char32_t c, min;
    if (b >= 0xC2 && b <= 0xDF) length = 2, c = b & 0x1F, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) length = 3, c = b & 0x0F, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) length = 4, c = b & 0x07, min = 0x10000;
    else return {};
    if (s.size() - at < length) return {};
    for (size_t k = 1; k < length; ++k) {
        const uint8_t t = uint8_t(s[at + k]);
        if ((t & 0xC0) != 0x80) return {};
        c = (c << 6) | (t & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {};
    return {c, length, true};
}

}  // namespace velm::kernel
