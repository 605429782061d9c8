// The scanned-page reader's side of qpdf, behind plain records: a document
// parsed once, and what one of its pages holds when it is a scanned page.
// The one file behind this header compiles as C++17 and includes nothing of
// the tool's but the content interpreter (qpdf 11's headers do not compile
// as C++20 with clang 14).
#pragma once

#include "pdf_content.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velm::raster::qpdfdoc {

using Rgb = pdf::Rgb;

// What a page of a PDF holds, when it is a scanned page: one image, and how
// the page paints it, as the content interpreter (pdf_content.h) finds it,
// reading at most contentBudget(file size) bytes of content. The image is
// CCITT or JBIG2 code, handed over as it is stored, or samples in any other
// filter qpdf decodes (Flate and LZW with their predictors, RunLength, the
// ASCII filters, DCT), decoded by decodeSamples.
struct ScannedPage {
    uint32_t pages = 0;  // in the document
    std::string problem;  // why it is not a scanned page; empty when it is
    std::string damage;   // why its page object cannot be read (then no problem is given)
    uint32_t width = 0, height = 0;
    enum class Coding { Ccitt, Jbig2, Samples } coding = Coding::Ccitt;
    std::string filters;  // Samples: the filters, as "/FlateDecode" or "/ASCII85Decode /DCTDecode"
    int k = 0;
    bool byteAligned = false, blackIs1 = false, decodeFlipped = false, mask = false;
    int bitsPerComponent = 1;
    // The image's colour space; Indexed over a device space is taken to RGB
    // entries, at most 256 of them, in `lookup`.
    enum class Space { Gray, IndexedRgb, Rgb, Cmyk, Other } space = Space::Other;
    std::string spaceName;     // Other: the space as the image names it
    std::string lookup;        // Indexed: RGB entries
    Rgb fill{0, 0, 0};         // the colour a mask is painted in
    std::optional<Rgb> paper;  // a rectangle filled under the image
    // How the page shows the stored rows, as a TIFF orientation code (1 row
    // 0 at the top, column 0 at the left; 4 row 0 at the bottom; 5..8 rows
    // shown as columns), with /Rotate applied.
    int shownAs = 1;
    // The lengths on the page (1/72 inch, /UserUnit applied) that the
    // image's columns and its rows are drawn across.
    double widthPoints = 0, heightPoints = 0;
    // Visible marks beside the image that are not read ("text", "paths",
    // "text and paths"); empty when there are none or they cannot be seen.
    std::string ignored;
    // The page's text, in any render mode (a searchable scan's invisible
    // layer among them): each character where the page shows it, in
    // fractions of the image as seen (0, 0 its top-left corner, 1, 1 its
    // bottom-right; the up vector likewise). At most pdf::MAX_TEXT_GLYPHS,
    // the rest counted in textPast.
    std::vector<pdf::ShownGlyph> text;
    uint64_t textPast = 0;
    std::vector<uint8_t> code;     // CCITT and JBIG2: the code as stored
    std::vector<uint8_t> globals;  // JBIG2: its /JBIG2Globals, decoded
    int64_t image = 0;             // the image object, for decodeSamples
    // Samples a pixel: 1 for a mask, Gray and Indexed, 3 RGB, 4 CMYK.
    unsigned components() const { return space == Space::Rgb ? 3 : space == Space::Cmyk ? 4 : 1; }
    // The bytes of one row of samples, as the filters give them.
    uint64_t rowBytes() const { return (uint64_t(width) * components() * uint64_t(bitsPerComponent) + 7) / 8; }
};

// The most bytes of /JBIG2Globals a page's image is read with.
inline constexpr uint64_t MAX_JBIG2_GLOBALS_BYTES = uint64_t(16) << 20;

// The most bytes of a font's /ToUnicode map that are read.
inline constexpr size_t MAX_TO_UNICODE_BYTES = size_t(1) << 20;

// The content bytes one read of a document may make the reader decode
// (after their filters): 1 MiB and 16 bytes a byte of the file, at most
// MAX_CONTENT_BYTES.
inline constexpr uint64_t MAX_CONTENT_BYTES = uint64_t(64) << 20;
uint64_t contentBudget(uint64_t fileBytes);
// What one read of a document spends on content over all the pages it reads
// (bytes as above, operators as pdf::OperatorBudget): a page cannot get the
// file's whole budget again.
struct ContentBudget {
    explicit ContentBudget(uint64_t fileBytes);
    uint64_t fileBytes, bytesLeft;
    pdf::OperatorBudget operators;
};
// The rows a stream's predictors decode through: qpdf sizes its row buffers
// from the stream's /Columns, /Colors and /BitsPerComponent as given, so they
// are checked before any stream is decoded.
inline constexpr uint64_t MAX_PREDICTOR_ROW_BYTES = uint64_t(1) << 20;

// A PDF read once: its page tree walked (iteratively, at most
// MAX_PAGE_TREE_DEPTH levels deep; deeper or looping trees are refused) and
// its pages listed, for any number of pages to be scanned after.
struct ParsedPdf;
inline constexpr int MAX_PAGE_TREE_DEPTH = 256;
// Throws std::exception when the file is not a PDF qpdf can read.
std::shared_ptr<ParsedPdf> parsePdf(const std::string& path);
uint32_t pageCount(const ParsedPdf& pdf);

uint64_t fileBytes(const ParsedPdf& pdf);

// A Samples page's image decoded by qpdf a row at a time (rowBytes(), top
// row first), each handed to `row` as it is complete and no more decoded
// than the image's rows: returns the rows handed over, fewer where the data
// ends sooner. What `row` throws comes through; throws std::exception.
uint32_t decodeSamples(ParsedPdf& pdf, const ScannedPage& page,
                       const std::function<void(uint32_t y, const uint8_t* samples)>& row);

// Page `page` (from 0) of the document, spending `budget`; pages past the
// end give `pages` and the problem "no such page". Its text is read only
// when `text` asks for it. Throws std::exception.
ScannedPage readScannedPage(ParsedPdf& pdf, uint32_t page, ContentBudget& budget, bool text = false);

}  // namespace velm::raster::qpdfdoc
