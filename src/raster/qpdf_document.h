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
};

// Writes the document onto the open descriptor `outFd` (which stays the
// caller's, to close), one stencil mask of G4 code a page, taking each code
// from `spoolFd` as qpdf writes it. Throws std::system_error with the
// system's cause when a write to `outFd` fails, std::exception otherwise.
void writeDocument(int outFd, const std::vector<WrittenPage>& pages, int spoolFd, const DocumentInfo& info);

// A number as a content stream holds it: up to four decimals.
std::string number(double v);

// What a page of a PDF holds, when it is a scanned page: one image in CCITT
// code, and how the page draws it.
struct ScannedPage {
    uint32_t pages = 0;  // in the document
    std::string problem;  // why it is not a scanned page; empty when it is
    uint32_t width = 0, height = 0;
    int k = 0;
    bool byteAligned = false, blackIs1 = false, decodeFlipped = false, mask = false;
    enum class Space { Gray, IndexedRgb, Other } space = Space::Other;
    std::string lookup;        // Indexed: RGB entries
    Rgb fill{0, 0, 0};         // the colour a mask is painted in
    std::optional<Rgb> paper;  // a rectangle filled before the image
    double matrix[6] = {1, 0, 0, 1, 0, 0};  // the image's placement
    std::vector<uint8_t> code;
};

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
