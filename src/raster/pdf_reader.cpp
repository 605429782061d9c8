// Reading back scanned-page PDFs: pages that each hold one bilevel image in
// CCITT code, as velm's join and tiff2pdf write them. The code is decoded by
// libtiff; the page's colours, resolution and orientation come from how the
// page draws the image. Other PDFs are refused by name and page.
#include "velm/raster.hpp"
#include "qpdf_document.h"
#include "tiff_pages.h"

#include <cmath>

namespace velm::raster {

namespace {

qpdfdoc::ScannedPage scan(const std::string& path, uint32_t page) {
    try {
        return qpdfdoc::readScannedPage(path, page);
    } catch (const std::exception& e) {
        throw readError(path, std::string("PDF: ") + e.what());
    }
}

class PdfReader : public RasterReader {
public:
    PdfReader(const std::string& path, const ReadOptions& options) : page_(scan(path, options.page)) {
        const std::string pageName = "page " + std::to_string(options.page);
        const uint32_t pages = page_.pages;
        if (options.page >= pages)
            throw readError(path, "has no " + pageName + " (it has " + std::to_string(pages) +
                                      (pages == 1 ? " page, 0" : " pages, 0 to " + std::to_string(pages - 1)) +
                                      "; --page counts from 0)");
        if (pages > 1 && !options.pageGiven)
            readerNote(options, (options.displayName.empty() ? path : options.displayName) + ": took page 0 of its " +
                                    std::to_string(pages) + " pages (--page 0 to " + std::to_string(pages - 1) +
                                    " for another)");
        if (!page_.problem.empty()) throw readError(path, pageName + " is not a scanned page (" + page_.problem + ")");
        // libtiff gives 1 for black in the code; the PDF's sample is that
        // unless BlackIs1 is false, and Decode [1 0] turns samples round.
        for (int bit = 0; bit < 2; ++bit) {
            const int sample = page_.blackIs1 ? bit : 1 - bit;
            const int value = page_.decodeFlipped ? 1 - sample : sample;
            Colour c;
            if (page_.mask) {
                const qpdfdoc::Rgb rgb = value == 0 ? page_.fill : page_.paper.value_or(qpdfdoc::Rgb{255, 255, 255});
                c = Colour{rgb[0], rgb[1], rgb[2]};
            } else if (page_.space == qpdfdoc::ScannedPage::Space::Gray) {
                c = value ? WHITE : BLACK;
            } else if (page_.space == qpdfdoc::ScannedPage::Space::IndexedRgb && page_.lookup.size() >= 6) {
                const auto* l = reinterpret_cast<const uint8_t*>(page_.lookup.data()) + 3 * value;
                c = Colour{l[0], l[1], l[2]};
            } else {
                throw readError(path, pageName + " is not a scanned page (its image is in a colour space other "
                                                 "than grey or two-entry RGB)");
            }
            info_.colours[bit] = c;
        }
        if (page_.k < 0 && page_.byteAligned)
            throw readError(path, pageName + " is not a scanned page (byte-aligned G4 code)");
        // The size the image is drawn at gives the resolution.
        const double* m = page_.matrix;
        const double drawnWidth = std::hypot(m[0], m[1]), drawnHeight = std::hypot(m[2], m[3]);
        if (drawnWidth > 0 && drawnHeight > 0) {
            info_.xResolution = int32_t(std::lround(page_.width * 72.0 / drawnWidth));
            info_.yResolution = int32_t(std::lround(page_.height * 72.0 / drawnHeight));
        }
        info_.orientation = m[3] < 0 ? 4 : 1;
        info_.width = page_.width;
        info_.height = page_.height;
        CcittCode code;
        code.data = page_.code.data();
        code.size = page_.code.size();
        code.width = page_.width;
        code.height = page_.height;
        code.k = page_.k;
        code.byteAligned = page_.byteAligned;
        rows_ = openCcittCode(code, path);
    }
    void readRow(uint32_t y, uint8_t* row) override { rows_->readRow(y, row); }

private:
    qpdfdoc::ScannedPage page_;
    std::unique_ptr<RasterReader> rows_;
};

}  // namespace

std::unique_ptr<RasterReader> openPdf(const std::string& path, const ReadOptions& options) {
    return std::make_unique<PdfReader>(path, options);
}

uint32_t pdfPageCount(const std::string& path) {
    const uint32_t n = scan(path, 0).pages;
    if (n == 0) throw readError(path, "has no pages");
    return n;
}

}  // namespace velm::raster
