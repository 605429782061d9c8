// PDF documents of bilevel pages, written with qpdf: each page one stencil
// mask in CCITT G4 (made by libtiff) over the colour of bit 0, sized by the
// page's resolution.
#pragma once

#include "raster.h"
#include "tiff_pages.h"

#include <cstdio>
#include <string>
#include <vector>

namespace velm::tool {

struct PdfMetadata {
    std::string title;  // none when empty
};

// Collects pages a row at a time; their code waits in an unlinked temporary
// file, so memory holds a row and a short record per page, and the document
// is written only by write().
class PdfDocument {
public:
    PdfDocument();
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    void beginPage(const RasterInfo& info);
    void writeRow(uint32_t y, const uint8_t* row);
    void endPage();
    size_t pages() const { return pages_.size(); }

    // Writes the document as the new file `path`.
    void write(const std::string& path, const PdfMetadata& metadata);

    struct Page {
        RasterInfo info;
        uint64_t offset = 0, length = 0;  // of its G4 code in the spool
    };

private:
    std::FILE* spool_;
    G4Spooler g4_;
    RasterInfo current_;
    std::vector<Page> pages_;
};

// A page's size in points: its pixels at its resolution, x and y each; 200
// dpi where the file has none, the one it has where it has only one.
std::pair<double, double> pdfPageSize(const RasterInfo& info);

}  // namespace velm::tool
