// A page's content stream interpreted for what a scanned-page reader needs
// to know: the images it paints, where and in what colour, and whether
// anything else could be seen. Nothing here knows a PDF library: the
// document behind the content answers the interpreter's questions (a named
// colour space, graphics state, XObject, a form's content) through
// ContentResources. The header compiles as C++17 too, for the qpdf reader.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velm::raster::pdf {

using Rgb = std::array<uint8_t, 3>;

// Why a page is not a scanned page, thrown by the interpreter and by the
// reader that drives it; the message completes "is not a scanned page (…)".
struct NotScanned : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An affine matrix as PDF writes it: [a b c d e f], points as row vectors.
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    // This matrix, then `then` (cm: the operand times the current matrix).
    Matrix times(const Matrix& t) const {
        return {a * t.a + b * t.c, a * t.b + b * t.d, c * t.a + d * t.c, c * t.b + d * t.d, e * t.a + f * t.c + t.e,
                e * t.b + f * t.d + t.f};
    }
    std::pair<double, double> apply(double x, double y) const { return {a * x + c * y + e, b * x + d * y + f}; }
    double determinant() const { return a * d - b * c; }
};

// The fill colour as the page sets it: a device space's components, or a
// space the reader cannot tell (named in `unknown`).
struct FillColour {
    enum class Space { Gray, Rgb, Cmyk, Unknown } space = Space::Gray;
    std::vector<double> components{0};
    std::string unknown;
};

// The colour as 8-bit RGB; DeviceCMYK by the conversion PDF itself gives
// (red = 1 - min(1, cyan + black), ...). None for an unknown space.
std::optional<Rgb> rgbOf(const FillColour& c);
// The device space a colour space's name stands for (DeviceGray, /G,
// CalGray, ...), or none.
std::optional<FillColour::Space> deviceSpaceNamed(const std::string& name);

// A font as far as the text it shows is read back: how many bytes a
// character code takes, each code's advance, and the text each code stands
// for (its /ToUnicode map; a simple font without one is read as Latin-1).
struct TextFont {
    int codeBytes = 1;                 // 1 a simple font, 2 Type 0 (Identity-H/V)
    double scale = 0.001;              // glyph space to text space (a Type 3 font's /FontMatrix)
    double defaultWidth = 0;           // in glyph space, where `widths` has none
    std::map<uint32_t, double> widths;
    // Codes to text, as UTF-8: single codes, and ranges whose last UTF-16
    // unit counts up with the code.
    std::map<uint32_t, std::string> unicode;
    struct Range {
        uint32_t first = 0, last = 0;
        std::u16string start;
    };
    std::vector<Range> ranges;  // sorted by first
    bool mapped = false;        // it has a /ToUnicode map
    double width(uint32_t code) const;
    // The code's text; empty when the font does not say.
    std::string text(uint32_t code) const;
};

// A /ToUnicode CMap's bfchar and bfrange entries, into `font`. At most
// MAX_CMAP_ENTRIES entries are read.
inline constexpr size_t MAX_CMAP_ENTRIES = size_t(1) << 16;
void readToUnicode(const std::string& cmap, TextFont& font);

// One character a page's content shows: its text and where it shows, in
// device space: its origin on the baseline, where its advance ends, and the
// font size's height above the origin (a vector, for text drawn at an angle).
struct ShownGlyph {
    std::string text;  // empty: the font does not say what it stands for
    double x = 0, y = 0, endX = 0, endY = 0, upX = 0, upY = 0;
};
// The most characters kept of a page's text; past it, counted only.
inline constexpr size_t MAX_TEXT_GLYPHS = size_t(1) << 18;

// What a content's `Do` names, as the document resolves it.
struct XObject {
    enum class Kind { Missing, Image, Form, Other } kind = Kind::Missing;
    int64_t id = 0;                           // the document's handle of the object, its identity
    std::optional<Matrix> matrix;             // a form's /Matrix
    std::optional<std::array<double, 4>> box; // a form's /BBox: x0 y0 x1 y1
    bool ownResources = false;                // a form with /Resources of its own (its id names them)
};

// The document's side. `resources` is 0 for the page's resources, or the id
// of a form that has its own. Each may throw NotScanned.
struct ContentResources {
    // A /ColorSpace entry that is not a device name: its device space, or
    // none when it has none or the entry is missing.
    std::function<std::optional<FillColour::Space>(int64_t resources, const std::string& name)> colourSpace;
    // An /ExtGState entry's effect on translucency (/ca below 1 or an
    // /SMask makes it so, /SMask /None undoes it); none leaves it as it was.
    std::function<std::optional<bool>(int64_t resources, const std::string& name)> translucent;
    std::function<XObject(int64_t resources, const std::string& name)> xobject;
    // A form's content after its filters.
    std::function<std::string(const XObject& form)> formContent;
    // A /Font entry, as the text it shows reads back; none when missing.
    // Left empty, the page's text is not read (PagePainting::glyphs stays
    // empty).
    std::function<std::shared_ptr<const TextFont>(int64_t resources, const std::string& name)> font;
};

// The limits of one interpretation: operators in proportion to the file, up
// to MAX_CONTENT_OPERATORS, and the nesting of q, forms and arrays.
inline constexpr uint64_t MAX_CONTENT_OPERATORS = uint64_t(4) << 20;
inline constexpr int MAX_SAVE_DEPTH = 256, MAX_FORM_DEPTH = 16, MAX_OBJECT_DEPTH = 64;
// Rectangle clips are kept as one convex region in device space, shared by
// the saved states that have it: q costs a pointer, a clip or an image's
// test at most this many corners (rectangles at as many angles, past any
// page's), and a page's clips at most MAX_SAVE_DEPTH x MAX_FORM_DEPTH
// regions of them.
inline constexpr int MAX_CLIP_CORNERS = 64;

// Operators the content may still run, stated for a file of `fileBytes`:
// 64 Ki and two a byte of the file, at most MAX_CONTENT_OPERATORS.
// One budget may serve the pages of one read of a document in turn.
struct OperatorBudget {
    explicit OperatorBudget(uint64_t fileBytes);
    uint64_t fileBytes, stated, left;
    uint64_t pages = 0;  // painted on this budget so far
};

// One image the page paints.
struct Painted {
    int64_t image = 0;  // the XObject's id
    Matrix ctm;
    FillColour fill;
    std::optional<Rgb> paper;  // a rectangle filled under the whole image, before it
};

struct PagePainting {
    std::vector<Painted> painted;
    int inlineImages = 0;
    bool sawText = false, sawPaths = false;  // marks that show (text in render modes 3 and 7 does not)
    // Every character the content shows, in any render mode, in the order
    // shown: the page's text, visible or not. At most MAX_TEXT_GLYPHS, the
    // rest counted in glyphsPast.
    std::vector<ShownGlyph> glyphs;
    uint64_t glyphsPast = 0;
};

// Interprets a page's content (its streams joined) under `start`: the
// graphics state's q/Q stack, cm into the current matrix, Form XObjects with
// their own matrices and boxes, the fill colour in its colour space,
// rectangle clips, paper filled under the image. Throws NotScanned for a
// page it can tell is not a scanned page, or past a limit; spends `budget`.
PagePainting paintPage(const std::string& content, const Matrix& start, const ContentResources& resources,
                       OperatorBudget& budget);

}  // namespace velm::raster::pdf
