// Names as the kernel takes them: null-terminated UTF-16.
#include "host_internal.h"

namespace velm {

namespace host {

std::u16string utf16Name(const std::string& s) { return toUtf16(s); }

}  // namespace host

// POSIX names are bytes, not text: valid UTF-8 becomes its UTF-16, and each
// byte that is not part of a valid sequence becomes a lone low surrogate
// U+DC80..U+DCFF, which the kernel turns back into that byte. Any name the
// system can hold thus survives the trip.
std::u16string toUtf16(const std::string& s) {
    std::u16string out;
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const uint8_t b = static_cast<uint8_t>(s[i]);
        uint32_t c = b;
        size_t len = 1;
        if (b >= 0x80) {
            uint32_t min = 0;
            if (b >= 0xC2 && b <= 0xDF) len = 2, c = b & 0x1F, min = 0x80;
            else if (b >= 0xE0 && b <= 0xEF) len = 3, c = b & 0x0F, min = 0x800;
            else if (b >= 0xF0 && b <= 0xF4) len = 4, c = b & 0x07, min = 0x10000;
            else len = 0;
            for (size_t k = 1; len && k < len; ++k) {
                const uint8_t t = i + k < n ? static_cast<uint8_t>(s[i + k]) : 0;
                if ((t & 0xC0) != 0x80) len = 0;
                else c = (c << 6) | (t & 0x3F);
            }
            // Overlong forms, encoded surrogates and values past U+10FFFF
            // are not valid UTF-8 either.
            if (len && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) len = 0;
            if (!len) {
                out += static_cast<char16_t>(0xDC00 + b);
                ++i;
                continue;
            }
        }
        i += len;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

}  // namespace velm
