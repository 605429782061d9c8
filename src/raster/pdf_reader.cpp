// Reading back scanned-page PDFs: pages that each hold one bilevel image in
// CCITT code, as velm's join and tiff2pdf write them. The code is decoded by
// libtiff; the page's colours, resolution and orientation come from how the
// page draws the image. Other PDFs are refused by name and page.
#include "raster.hpp"
#include "colour_rules.hpp"
#include "qpdf_reader.h"
#include "tiff_pages.h"
#include "packed_image.h"
#include "velm/results.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include <cmath>

namespace velm::raster {

namespace {

// The document last parsed on this thread, kept while its file is
// unchanged: reading every page of an input (its count, then each page in
// turn) parses it once.
struct Parsed {
    std::string path;
    int64_t size = -1, mtime = 0;
    std::shared_ptr<qpdfdoc::ParsedPdf> pdf;
};

std::shared_ptr<qpdfdoc::ParsedPdf> parsed(const std::string& path) {
    thread_local Parsed last;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw Error(VELM_ERR_OPEN_FAILED, path, std::strerror(errno));
    const int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (last.pdf && last.path == path && last.size == int64_t(st.st_size) && last.mtime == mtime) return last.pdf;
    last = Parsed{};
    try {
        last.pdf = qpdfdoc::parsePdf(path);
    } catch (const std::exception& e) {
        throw readError(path, std::string("PDF: ") + e.what());
    }
    last.path = path;
    last.size = int64_t(st.st_size);
    last.mtime = mtime;
    return last.pdf;
}

qpdfdoc::ScannedPage scan(const std::string& path, uint32_t page) {
    auto pdf = parsed(path);
    try {
        return qpdfdoc::readScannedPage(*pdf, page);
    } catch (const std::exception& e) {
        throw readError(path, std::string("PDF: ") + e.what());
    }
}

class PdfReader : public RasterReader {
public:
    PdfReader(const std::string& path, const ReaderOptions& options) : page_(scan(path, options.page)) {
        const std::string pageName = "page " + std::to_string(options.page);
        const uint32_t pages = page_.pages;
        if (options.page >= pages)
            throw Error(ERROR_NO_SUCH_PAGE, path,
                        "has no " + pageName + " (it has " + std::to_string(pages) +
                            (pages == 1 ? " page, 0" : " pages, 0 to " + std::to_string(pages - 1)) + ")");
        if (pages > 1 && !options.pageGiven)
            readerNote(options, (options.displayName.empty() ? path : options.displayName) + ": took page 0 of its " +
                                    std::to_string(pages) + " pages (0 to " + std::to_string(pages - 1) + ")");
        if (!page_.problem.empty()) throw readError(path, pageName + " is not a scanned page (" + page_.problem + ")");
        // The declared size, as every reader checks it, before any decoding.
        checkDeclaredPixels(path, page_.width, page_.height, options);
        if (page_.width > MAX_CCITT_WIDTH)
            throw readError(path, pageName + " is " + std::to_string(page_.width) + " pixels wide, past the " +
                                      std::to_string(MAX_CCITT_WIDTH) + " its CCITT code is decoded to");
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
            if (page_.mask && value == 1) paperBit_ = bit;
        }
        if (!page_.mask) paperBit_ = 1 - colour::inkOf(info_.colours[0], info_.colours[1]);
        lenient_ = options.lenient;
        notes_ = options;
        name_ = options.displayName.empty() ? path : options.displayName;
        if (page_.k < 0 && page_.byteAligned)
            throw readError(path, pageName + " is not a scanned page (byte-aligned G4 code)");
        const std::string& name = options.displayName.empty() ? path : options.displayName;
        if (!page_.ignored.empty())
            readerNote(options, name + ": warning: " + pageName + " shows " + page_.ignored +
                                    " beside its image; only the image is read");
        // The size the image is drawn at gives the resolution; how it is
        // drawn, its orientation: row 0 at the bottom is said as such, other
        // turns and mirrors are made as the page shows them.
        if (page_.widthPoints > 0 && page_.heightPoints > 0) {
            info_.xResolution = resolutionFrom(page_.width * 72.0 / page_.widthPoints, page_.width, page_.height, name);
            info_.yResolution = resolutionFrom(page_.height * 72.0 / page_.heightPoints, page_.width, page_.height, name);
        }
        info_.orientation = page_.shownAs == 4 ? 4 : 1;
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
        if (page_.shownAs != 1 && page_.shownAs != 4) {
            checkTurnedPage(page_.width, page_.height, page_.shownAs, path);
            PackedImage stored;
            stored.allocate(page_.width, page_.height, path);
            for (uint32_t y = 0; y < page_.height; ++y) decodeRow(y, stored.row(y));
            rows_.reset();
            turned_ = upright(std::move(stored), page_.shownAs);
            if (page_.shownAs >= 5) {
                std::swap(info_.width, info_.height);
                std::swap(info_.xResolution, info_.yResolution);
            }
        }
    }
    void readRow(uint32_t y, uint8_t* row) override {
        if (rows_) return decodeRow(y, row);
        std::memcpy(row, turned_.row(y), turned_.rowBytes());
    }

private:
    // A stored row; past damage, with --lenient, paper (after a warning).
    void decodeRow(uint32_t y, uint8_t* row) {
        const size_t bytes = (size_t(page_.width) + 7) / 8;
        if (!failed_) {
            try {
                return rows_->readRow(y, row);
            } catch (const Error& e) {
                if (!lenient_) throw;
                warnKeptRows(notes_, name_, e.cause(), y);
                failed_ = true;
            }
        }
        std::memset(row, paperBit_ ? 0xFF : 0, bytes);
        if (page_.width % 8) row[bytes - 1] &= uint8_t(0xFF << (8 - page_.width % 8));
    }
    bool lenient_ = false, failed_ = false;
    int paperBit_ = 0;
    ReaderOptions notes_;
    std::string name_;
    qpdfdoc::ScannedPage page_;
    std::unique_ptr<RasterReader> rows_;
    PackedImage turned_;
};
}  // namespace

std::unique_ptr<RasterReader> openPdf(const std::string& path, const ReaderOptions& options) {
    return std::make_unique<PdfReader>(path, options);
}

uint32_t pdfPageCount(const std::string& path) {
    const uint32_t n = qpdfdoc::pageCount(*parsed(path));
    if (n == 0) throw readError(path, "has no pages");
    return n;
}

}  // namespace velm::raster
