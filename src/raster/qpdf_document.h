// What the tool asks of qpdf, behind plain records. The one file behind this
// header compiles as C++17 and includes nothing else of the tool's: qpdf 11's
// headers do not compile as C++20 with clang 14.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velm::raster::qpdfdoc {

using Rgb = std::array<uint8_t, 3>;

struct WrittenPage {
    uint32_t width = 0, height = 0;          // the image's pixels
    double pageWidth = 0, pageHeight = 0;    // points
    std::string content;                     // the page's content stream; it draws /Im0
    uint64_t offset = 0, length = 0;         // the image's G4 code in the spool
    bool text = false;                       // the content shows text in the font /Tx0
};

struct DocumentInfo {
    std::string title;  // none when empty
    std::string producer;
    std::string textFont;  // the TrueType program of the text's font, for pages with text
    std::string textUnicode;  // its ToUnicode CMap
};

// Writes the document onto the open descriptor `outFd` (which stays the
// caller's, to close), one stencil mask of G4 code a page, taking each code
// from `spoolFd` as qpdf writes it. Throws std::system_error with the
// system's cause when a write to `outFd` fails, std::exception otherwise.
void writeDocument(int outFd, const std::vector<WrittenPage>& pages, int spoolFd, const DocumentInfo& info);

// A number as a content stream holds it: up to four decimals (a colour's
// component); a length up to ten, so that the size a page is drawn at gives
// its resolution back to the dot (65535 dpi among them).
std::string number(double v);
std::string length(double v);

// What a page of a PDF holds, when it is a scanned page: one image in CCITT
// code, and how the page paints it. The page's content is interpreted (the
// graphics state's q/Q stack, cm into the current matrix, Form XObjects with
// their own matrices, the fill colour in its colour space, rectangle clips),
// reading at most contentBudget(file size) bytes of content and as many
// operators.
struct ScannedPage {
    uint32_t pages = 0;  // in the document
    std::string problem;  // why it is not a scanned page; empty when it is
    uint32_t width = 0, height = 0;
    int k = 0;
    bool byteAligned = false, blackIs1 = false, decodeFlipped = false, mask = false;
    enum class Space { Gray, IndexedRgb, Other } space = Space::Other;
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
    std::vector<uint8_t> code;
};

// The content one page may make the reader interpret: bytes (after its
// filters) and operators in proportion to the file, up to a stated cap, and
// the nesting of q, Form XObjects and arrays.
inline constexpr uint64_t MAX_CONTENT_BYTES = uint64_t(64) << 20;
inline constexpr uint64_t MAX_CONTENT_OPERATORS = uint64_t(4) << 20;
inline constexpr int MAX_SAVE_DEPTH = 256, MAX_FORM_DEPTH = 16, MAX_OBJECT_DEPTH = 64;
// 1 MiB and 16 bytes a byte of the file, at most MAX_CONTENT_BYTES.
uint64_t contentBudget(uint64_t fileBytes);

// A PDF read once: its page tree walked (iteratively, at most
// MAX_PAGE_TREE_DEPTH levels deep; deeper or looping trees are refused) and
// its pages listed, for any number of pages to be scanned after.
struct ParsedPdf;
inline constexpr int MAX_PAGE_TREE_DEPTH = 256;
// Throws std::exception when the file is not a PDF qpdf can read.
std::shared_ptr<ParsedPdf> parsePdf(const std::string& path);
uint32_t pageCount(const ParsedPdf& pdf);

// Page `page` (from 0) of the document; pages past the end give `pages` and
// the problem "no such page". Throws std::exception.
ScannedPage readScannedPage(ParsedPdf& pdf, uint32_t page);

}  // namespace velm::raster::qpdfdoc
