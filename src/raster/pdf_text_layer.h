// A page's invisible text, as content stream operators: every word in the
// font /Tx0 (the glyphless font, one character code a UTF-16 unit), drawn
// in render mode 3 (neither filled nor stroked) and stretched over the box
// where it shows, so that a viewer's search and selection find it there.
#pragma once

#include "raster.hpp"
#include "glyphless_font.h"

#include <string>
#include <vector>

namespace velm::raster {

// The operators for `words` on a page of width x height pixels drawn
// w x h points; nothing when there are no words.
std::string textLayer(const std::vector<PdfWord>& words, uint32_t width, uint32_t height, double w, double h);

}  // namespace velm::raster
