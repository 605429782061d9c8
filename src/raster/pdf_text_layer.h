// A page's invisible text, as content stream operators: every word in the
// font /Tx0 (the glyphless font), drawn in render mode 3 (neither filled nor
// stroked) and stretched over the box where it shows, so that a viewer's
// search and selection find it there. Right-to-left words are laid as they
// show, their first character rightmost, so that extraction, which reads a
// line by position and turns right-to-left runs back, gives them in reading
// order.
#pragma once

#include "raster.hpp"
#include "glyphless_font.h"

#include <map>
#include <string>
#include <vector>

namespace velm::raster {

// The character codes of one document's text font, two bytes each: a
// character of the BMP is its own code, read back as itself; one outside it
// takes one of the codes D800..DFFF (surrogates, which stand for no
// character by themselves) as the document first shows it, read back as its
// surrogate pair. Past those 2048 such characters a document shows U+FFFD.
struct TextCodes {
    static constexpr uint16_t FIRST_WIDE = 0xD800, WIDE_CODES = 0x800;
    std::vector<char32_t> wide;  // the character of code FIRST_WIDE + i
    std::map<char32_t, uint16_t> codes;
    uint16_t codeFor(char32_t c);
};

// The operators for `words` on a page of width x height pixels drawn
// w x h points, in `codes`; nothing when there are no words.
std::string textLayer(const std::vector<PdfWord>& words, uint32_t width, uint32_t height, double w, double h,
                      TextCodes& codes);

// The text font's ToUnicode map, once every page's text is made.
std::string textToUnicode(const TextCodes& codes);

}  // namespace velm::raster
