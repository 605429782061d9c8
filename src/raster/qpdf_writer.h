// The PDF writer's side of qpdf, behind plain records: a document of one
// image a page. The one file behind this header compiles as C++17 and
// includes nothing else of the tool's (qpdf 11's headers do not compile as
// C++20 with clang 14).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velm::raster::qpdfdoc {

struct WrittenPage {
    uint32_t width = 0, height = 0;          // the image's pixels
    double pageWidth = 0, pageHeight = 0;    // points
    std::string content;                     // the page's content stream; it draws /Im0
    uint64_t offset = 0, length = 0;         // the image's code in the spool
    bool text = false;                       // the content shows text in the font /Tx0
    bool jbig2 = false;                      // the code is JBIG2 (an embedded stream, no globals), else G4
    uint32_t turn = 0;                       // the page's /Rotate: shown turned clockwise so far
};

struct DocumentInfo {
    std::string title, author, subject, keywords;  // each none when empty
    std::string producer;
    std::string textFont;  // the TrueType program of the text's font, for pages with text
    std::string textUnicode;  // its ToUnicode CMap
    // PDF/A-2: an XMP packet that repeats the information, an sRGB output
    // intent, and the claim ('U': every glyph's text is known).
    bool archive = false;
};

// Writes the document onto the open descriptor `outFd` (which stays the
// caller's, to close), one stencil mask of G4 or JBIG2 code a page, taking each code
// from `spoolFd` as qpdf writes it. Throws std::system_error with the
// system's cause when a write to `outFd` fails, std::exception otherwise.
void writeDocument(int outFd, const std::vector<WrittenPage>& pages, int spoolFd, const DocumentInfo& info);

// A number as a content stream holds it: up to four decimals (a colour's
// component); a length up to ten, so that the size a page is drawn at gives
// its resolution back to the dot (65535 dpi among them).
std::string number(double v);
std::string length(double v);

}  // namespace velm::raster::qpdfdoc
