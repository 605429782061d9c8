// How an image's pixels become bilevel rows: the one set of rules every
// reader of other formats follows, and the browser's encoder with them. Free
// of any image library, so the same code builds for the WebAssembly viewer.
// Usable from C++17.
//
// Pixels come as rows of samples at the image's own precision: `channels`
// samples a pixel (grey; grey and alpha; red, green, blue; the three and
// alpha), each 0..maxValue. 16-bit images are handled as 16-bit, never
// reduced to 8 bits first.
//
// The rules:
// - luminance is Rec. 601's, in integers: 299 R + 587 G + 114 B, over 1000;
// - alpha is composited on white paper before anything else looks at a pixel;
// - with a threshold T (its range is VELM_OPTION_THRESHOLD's, 0..255, which
//   every front end checks through the host), a pixel whose luminance on
//   the 0..255 scale is below T is ink, so grey T itself is paper and T = 0
//   makes no ink;
// - without one, an image of at most two colours (compared at its own
//   precision, after compositing) is kept exactly; a third colour refuses it;
// - of two colours the darker is ink (bit 1); a one-colour page is paper
//   when its luminance is at least 128 on the 0..255 scale, ink otherwise;
// - a page that is one colour on white paper only because its marks are in
//   its alpha (light marks on a transparent ground) is refused, never
//   stored blank: MARKS_ONLY_IN_ALPHA;
// - a palette index past the palette's entries refuses the image.
#pragma once

#include "velm/host.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace velm::colour {

struct Layout {
    unsigned channels = 1;    // 1 grey, 2 grey + alpha, 3 RGB, 4 RGB + alpha
    uint32_t maxValue = 255;  // the largest sample: 1, 3, 15, 255, 65535, or a netpbm maxval
};

// An opaque colour at the image's own precision (0..maxValue a component).
struct Level {
    uint32_t r = 0, g = 0, b = 0;
    friend bool operator==(const Level& a, const Level& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
    friend bool operator!=(const Level& a, const Level& b) { return !(a == b); }
};

// Pixel x of a row, alpha composited on white, rounded to the nearest level.
Level pixelLevel(const uint16_t* samples, uint32_t x, const Layout& layout);
Level pixelLevel(const uint8_t* samples, uint32_t x, const Layout& layout);

// 299 R + 587 G + 114 B: luminance times 1000, at the level's precision.
uint64_t luminance1000(const Level& c);
// Whether luminance is below `threshold` on the 0..255 scale, exactly.
bool isBelow(const Level& c, uint32_t maxValue, int threshold);

// The level as an 8-bit colour, rounded to the nearest.
Colour toColour(const Level& c, uint32_t maxValue);
// Two different levels as two different 8-bit colours: each rounded to the
// nearest, but where both would round to one colour, each component they
// differ in goes to the nearest pair of distinct values (in their order).
std::array<Colour, 2> distinctColours(const Level& a, const Level& b, uint32_t maxValue);

// Row of `width` pixels through the threshold into packed bits: 1 where the
// pixel is ink, pixel 0 in the top bit of byte 0, padding bits 0.
void thresholdRow(const uint16_t* samples, uint32_t width, const Layout& layout, int threshold, uint8_t* packed);
void thresholdRow(const uint8_t* samples, uint32_t width, const Layout& layout, int threshold, uint8_t* packed);

// The two-colour test, row by row. Pixels of the first colour seen are
// marked 0 and of the second 1; finish() then says which is ink. Alpha is
// watched beside the colours: whether any pixel's differs from the first's.
struct TwoColours {
    Layout layout;
    std::optional<Level> first, second;
    std::optional<uint32_t> firstAlpha;
    bool alphaVaried = false;
};
// Marks row `width` into `packed` (padding bits 0). False at a third
// colour, with its column in *thirdAt.
bool twoColourRow(TwoColours& state, const uint16_t* samples, uint32_t width, uint8_t* packed, uint32_t* thirdAt);
bool twoColourRow(TwoColours& state, const uint8_t* samples, uint32_t width, uint8_t* packed, uint32_t* thirdAt);

struct TwoColourResult {
    std::array<Colour, 2> colours{WHITE, BLACK};  // of bit values 0 and 1; bit 1 is ink
    bool invert = false;  // the marks must be inverted to make bit 1 ink
    // One colour on white paper, though alpha varied: what the image draws
    // is only in its transparency, and storing it would give a blank page.
    // Every front end refuses it, in the words of MARKS_ONLY_IN_ALPHA.
    bool marksOnlyInAlpha = false;
};
TwoColourResult finish(const TwoColours& state);

// The cause a page with TwoColourResult::marksOnlyInAlpha is refused with.
inline constexpr const char* MARKS_ONLY_IN_ALPHA =
    "its marks are only in its transparency; on white paper it shows one colour";

// Which of two colours is ink is velm::inkBitOf (velm/host.hpp), the one
// rule; this is the same at an image's own precision: the 8-bit colours
// decide, and where they are equally dark the levels do, then `b`.
int inkBitOf(const Level& a, const Level& b, uint32_t maxValue);

// The colours of a page of one colour: itself as paper with black ink when
// it is light (luminance at least 128), else white paper and itself as ink.
std::array<Colour, 2> oneColourPage(const Colour& c);

// Palette images: each index into RGBA samples (8 bits each) from the
// palette's entries (their alpha, as a PNG's tRNS gives it, 255 where none).
// False at an index past the entries, with its column in *badAt.
struct PaletteEntry {
    uint8_t r = 0, g = 0, b = 0, a = 255;
};
bool expandPalette(const uint8_t* indexes, uint32_t width, const PaletteEntry* entries, uint32_t count,
                   uint8_t* rgba, uint32_t* badAt);

}  // namespace velm::colour
