// The scanned-page reader's side of qpdf, behind plain records: a document
// parsed once, and what one of its pages holds when it is a scanned page.
// The one file behind this header compiles as C++17 and includes nothing of
// the tool's but the content interpreter (qpdf 11's headers do not compile
// as C++20 with clang 14).
#pragma once

#include "pdf_content.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velm::raster::qpdfdoc {

using Rgb = pdf::Rgb;

// What a page of a PDF holds, when it is a scanned page: one image in CCITT
// code, and how the page paints it, as the content interpreter
// (pdf_content.h) finds it, reading at most contentBudget(file size) bytes
// of content.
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

// The content bytes one page may make the reader decode (after its
// filters): 1 MiB and 16 bytes a byte of the file, at most MAX_CONTENT_BYTES.
inline constexpr uint64_t MAX_CONTENT_BYTES = uint64_t(64) << 20;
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
