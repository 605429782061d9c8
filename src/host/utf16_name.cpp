// Names as the kernel takes them: null-terminated UTF-16.
#include "host_internal.h"
#include "utf8_sequence.h"

namespace velm {

namespace host {

std::u16string utf16Name(const std::string& s) { return toUtf16(s); }

}  // namespace host

// POSIX names are bytes, not text: valid UTF-8 (by the kernel's one rule of
// what a character is) becomes its UTF-16, and each byte that is not part of
// a valid sequence becomes a lone low surrogate
// U+DC80..U+DCFF, which the kernel turns back into that byte. Any name the
// system can hold thus survives the trip.
std::u16string toUtf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const kernel::Utf8Sequence seq = kernel::utf8SequenceAt(s, i);
        if (!seq.valid) {
            out += static_cast<char16_t>(0xDC00 + static_cast<uint8_t>(s[i]));
            ++i;
            continue;
        }
        i += seq.length;
        uint32_t c = seq.value;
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
