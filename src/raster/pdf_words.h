// A PDF page's own text as words: the characters its content shows (as the
// scanned-page reader finds them) gathered into words and lines, in pixels
// of the page, as the text layer writer takes them. A page made searchable
// elsewhere keeps its words, and where they show, in the PDF written from it.
#pragma once

#include "raster.hpp"
#include "pdf_content.h"

#include <vector>

namespace velm::raster {

struct PageWords {
    std::vector<PdfWord> words;
    uint64_t unmapped = 0;  // characters whose font does not say what they stand for
};

// The words of characters placed in fractions of a page (0, 0 its top-left
// corner, 1, 1 its bottom-right), on a page of width x height pixels. A
// word ends at white space, or where the next character does not follow on
// from the last (a gap of a tenth of the font's size, another line).
PageWords wordsOf(const std::vector<pdf::ShownGlyph>& glyphs, uint32_t width, uint32_t height);

}  // namespace velm::raster
