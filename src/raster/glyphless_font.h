// A TrueType font whose every glyph is blank and half an em wide: the font
// of a PDF's invisible text layer, where only the characters' places and
// their Unicode values matter.
#pragma once

#include <string>

namespace velm::raster {

// The font program, as a PDF's FontFile2 holds it. Two glyphs (.notdef and
// the blank one), 1000 units an em.
std::string glyphlessFont();

// Its facts, which the font program holds and the PDF's font dictionaries
// restate: the name it goes by, its units an em, every glyph's advance, and
// the box all glyphs fit in (from the baseline, x 0 to the advance, y the
// descent to the ascent), in the font's units.
inline constexpr char GLYPHLESS_NAME[] = "VelmGlyphless";
inline constexpr int GLYPHLESS_UNITS_PER_EM = 1000;
inline constexpr int GLYPHLESS_ADVANCE = 500;
// The text layer puts each word's origin at the lowest of its line's ink and
// sizes it to the highest, so the glyphs reach no lower than the origin. The
// descent is a thousandth of an em, not none: poppler takes a descent of 0
// for one not given and reaches 0.35 em below every word, into the line
// under it.
inline constexpr int GLYPHLESS_ASCENT = 1000, GLYPHLESS_DESCENT = -1;

}  // namespace velm::raster
