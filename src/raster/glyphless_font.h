// A TrueType font whose every glyph is blank and half an em wide: the font
// of a PDF's invisible text layer, where only the characters' places and
// their Unicode values matter.
#pragma once

#include <string>

namespace velm::raster {

// The font program, as a PDF's FontFile2 holds it. Two glyphs (.notdef and
// the blank one), 1000 units an em.
std::string glyphlessFont();

// Its advance in thousandths of an em, as the PDF's widths say it.
inline constexpr int GLYPHLESS_ADVANCE = 500;

}  // namespace velm::raster
