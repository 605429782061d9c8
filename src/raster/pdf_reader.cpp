// Reading back scanned-page PDFs: pages that each hold one image, as velm's
// join, tiff2pdf, img2pdf and scanners write them: CCITT code (decoded by
// libtiff), JBIG2 (by jbig2dec), or samples in any filter qpdf decodes, 1-bit
// as they are and grey or colour through the colour rules. The page's
// colours, resolution and orientation come from how the page draws the
// image. Other PDFs are refused by name and page.
#include "raster.hpp"
#include "colour_rules.hpp"
#include "qpdf_reader.h"
#include "pdf_words.h"
#include "tiff_pages.h"
#include "jbig2_decode.h"
#include "packed_image.h"
#include "velm/results.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include <cmath>

namespace velm::raster {

struct DocumentRead {
    std::shared_ptr<qpdfdoc::ParsedPdf> pdf;  // the document it reads
    std::optional<qpdfdoc::ContentBudget> budget;
};

std::shared_ptr<DocumentRead> startDocumentRead() { return std::make_shared<DocumentRead>(); }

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
    if (::stat(path.c_str(), &st) != 0) throw Error::ofSystem(VELM_ERR_OPEN_FAILED, path, errno, std::strerror(errno));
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

using Page = qpdfdoc::ScannedPage;

// The page of a document and the document it is in.
struct Scanned {
    std::shared_ptr<qpdfdoc::ParsedPdf> pdf;
    Page page;
};

Scanned scan(const std::string& path, const ReaderOptions& options) {
    auto pdf = parsed(path);
    try {
        // The read's budget, made with its first page (for this document:
        // a read handed another file starts over).
        std::optional<qpdfdoc::ContentBudget> own;
        qpdfdoc::ContentBudget* budget = nullptr;
        if (options.document) {
            DocumentRead& read = *options.document;
            if (!read.budget || read.pdf != pdf) {
                read.budget.emplace(qpdfdoc::fileBytes(*pdf));
                read.pdf = pdf;
            }
            budget = &*read.budget;
        } else {
            budget = &own.emplace(qpdfdoc::fileBytes(*pdf));
        }
        return Scanned{pdf, qpdfdoc::readScannedPage(*pdf, options.page, *budget, bool(options.text))};
    } catch (const std::exception& e) {
        throw readError(path, std::string("PDF: ") + e.what());
    }
}

// The image as the reader describes it in a refusal: "8-bit RGB".
std::string described(const Page& p) {
    const char* space = p.space == Page::Space::Gray         ? "grey"
                        : p.space == Page::Space::IndexedRgb ? "palette"
                        : p.space == Page::Space::Rgb        ? "RGB"
                                                             : "CMYK";
    return std::to_string(p.bitsPerComponent) + "-bit " + space;
}

// Row y of a Samples image at its own precision, as the colour rules take
// it: grey or RGB (CMYK by PDF's own conversion, a palette's entries as
// RGBA), 8 or 16 bits a sample, /Decode [1 0] applied.
class SampleRows {
public:
    SampleRows(const Page& p) : page_(p) {
        const uint32_t max = (1u << p.bitsPerComponent) - 1;
        if (p.space == Page::Space::IndexedRgb) layout_ = {4, 255};
        else layout_ = {p.space == Page::Space::Gray ? 1u : 3u, max};
        wide_ = p.bitsPerComponent == 16;
        samples_.resize(size_t(p.width) * p.components());
        out8_.resize(size_t(p.width) * layout_.channels);
        if (wide_) out16_.resize(size_t(p.width) * layout_.channels);
        for (size_t e = 0; e + 3 <= p.lookup.size(); e += 3)
            palette_.push_back({uint8_t(p.lookup[e]), uint8_t(p.lookup[e + 1]), uint8_t(p.lookup[e + 2]), 255});
    }
    const colour::Layout& layout() const { return layout_; }
    bool wide() const { return wide_; }
    const uint16_t* wideRow() const { return out16_.data(); }
    const uint8_t* row() const { return out8_.data(); }
    // Takes a row of the image's data; false at a palette index past its
    // entries (its column in *badAt).
    bool take(const uint8_t* data, uint32_t* badAt) {
        const int bits = page_.bitsPerComponent;
        const uint32_t max = (1u << bits) - 1;
        for (size_t i = 0; i < samples_.size(); ++i) {
            uint32_t v;
            if (bits == 16) v = uint32_t(data[2 * i]) << 8 | data[2 * i + 1];
            else if (bits == 8) v = data[i];
            else v = (data[i * bits / 8] >> (8 - bits - (i * bits) % 8)) & max;
            if (page_.decodeFlipped && page_.space != Page::Space::IndexedRgb) v = max - v;
            samples_[i] = v;
        }
        const size_t w = page_.width;
        if (page_.space == Page::Space::IndexedRgb) {
            std::vector<uint8_t> indexes(w);
            for (size_t x = 0; x < w; ++x) indexes[x] = uint8_t(samples_[x]);
            return colour::expandPalette(indexes.data(), uint32_t(w), palette_.data(), uint32_t(palette_.size()),
                                         out8_.data(), badAt);
        }
        for (size_t x = 0; x < w; ++x) {
            if (page_.space == Page::Space::Cmyk) {
                const uint32_t* c = &samples_[4 * x];
                for (int k = 0; k < 3; ++k) put(3 * x + k, max - std::min(max, c[k] + c[3]));
            } else {
                for (unsigned k = 0; k < layout_.channels; ++k) put(layout_.channels * x + k, samples_[layout_.channels * x + k]);
            }
        }
        return true;
    }

private:
    void put(size_t at, uint32_t v) {
        if (wide_) out16_[at] = uint16_t(v);
        else out8_[at] = uint8_t(v);
    }
    const Page& page_;
    colour::Layout layout_;
    bool wide_ = false;
    std::vector<uint32_t> samples_;
    std::vector<uint8_t> out8_;
    std::vector<uint16_t> out16_;
    std::vector<colour::PaletteEntry> palette_;
};

class PdfReader : public RasterReader {
public:
    PdfReader(const std::string& path, const ReaderOptions& options) : PdfReader(path, options, scan(path, options)) {}
    PdfReader(const std::string& path, const ReaderOptions& options, Scanned scanned) : page_(std::move(scanned.page)) {
        const std::string pageName = "page " + std::to_string(options.page);
        const uint32_t pages = page_.pages;
        if (options.page >= pages)
            throw Error(ERROR_NO_SUCH_PAGE, path,
                        "has no " + pageName + " (it has " + std::to_string(pages) +
                            (pages == 1 ? " page, 0" : " pages, 0 to " + std::to_string(pages - 1)) + ")");
        if (pages > 1 && !options.pageGiven)
            readerNote(options, (options.displayName.empty() ? path : options.displayName) + ": took page 0 of its " +
                                    std::to_string(pages) + " pages (0 to " + std::to_string(pages - 1) + ")");
        if (!page_.damage.empty()) throw readError(path, pageName + " is damaged: " + page_.damage);
        if (!page_.problem.empty()) throw readError(path, pageName + " is not a scanned page (" + page_.problem + ")");
        const auto notScanned = [&](const std::string& why) {
            return readError(path, pageName + " is not a scanned page (" + why + ")");
        };
        // The declared size, as every reader checks it, before any decoding.
        checkDeclaredPixels(path, page_.width, page_.height, options);
        if (page_.coding == Page::Coding::Ccitt && page_.width > MAX_CCITT_WIDTH)
            throw readError(path, pageName + " is " + std::to_string(page_.width) + " pixels wide, past the " +
                                      std::to_string(MAX_CCITT_WIDTH) + " its CCITT code is decoded to");
        if (page_.coding == Page::Coding::Ccitt && page_.k < 0 && page_.byteAligned)
            throw notScanned("byte-aligned G4 code");
        const std::string& name = options.displayName.empty() ? path : options.displayName;
        lenient_ = options.lenient;
        notes_ = options;
        name_ = name;
        if (page_.mask || (page_.bitsPerComponent == 1 && page_.components() == 1)) {
            // One bit a pixel. CCITT code decodes (libtiff) and JBIG2 code
            // (jbig2dec) with 1 for black, which is the PDF's sample unless
            // BlackIs1 says otherwise; other filters give the samples.
            // Decode [1 0] turns samples round.
            for (int bit = 0; bit < 2; ++bit) {
                const int sample = page_.coding == Page::Coding::Samples ? bit
                                   : page_.coding == Page::Coding::Ccitt && page_.blackIs1 ? bit
                                                                                           : 1 - bit;
                const int value = page_.decodeFlipped ? 1 - sample : sample;
                Colour c;
                if (page_.mask) {
                    const qpdfdoc::Rgb rgb = value == 0 ? page_.fill : page_.paper.value_or(qpdfdoc::Rgb{255, 255, 255});
                    c = Colour{rgb[0], rgb[1], rgb[2]};
                } else if (page_.space == Page::Space::Gray) {
                    c = value ? WHITE : BLACK;
                } else if (page_.space == Page::Space::IndexedRgb && page_.lookup.size() >= 6) {
                    const auto* l = reinterpret_cast<const uint8_t*>(page_.lookup.data()) + 3 * value;
                    c = Colour{l[0], l[1], l[2]};
                } else {
                    throw notScanned("its image is in " + spaceOf(page_) + ", which the reader does not take");
                }
                info_.colours[bit] = c;
                if (page_.mask && value == 1) paperBit_ = bit;
            }
            if (!page_.mask) paperBit_ = 1 - velm::inkBitOf(info_.colours[0], info_.colours[1]);
        } else if (page_.space == Page::Space::Other) {
            throw notScanned("its image is in " + spaceOf(page_) + ", which the reader does not take");
        }
        // Text the page shows beside its image is kept where its text is
        // asked for (as searchable text: the image alone is drawn).
        const bool textKept = options.text && (!page_.text.empty() || page_.textPast > 0);
        if (!page_.ignored.empty())
            readerNote(options, name + ": warning: " + pageName + " shows " + page_.ignored +
                                    " beside its image; only the image is read" +
                                    (textKept && page_.ignored != "paths" ? ", its text kept as searchable text" : ""));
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
        if (page_.shownAs != 1 && page_.shownAs != 4) checkTurnedPage(page_.width, page_.height, page_.shownAs, path);
        if (textKept) {
            // The page's own text, in pixels of the page as it shows.
            const bool across = page_.shownAs >= 5;
            PageWords text = wordsOf(page_.text, across ? page_.height : page_.width, across ? page_.width : page_.height);
            page_.text = {};
            if (text.unmapped > 0)
                readerNote(options, name + ": warning: " + pageName + "'s text has " + std::to_string(text.unmapped) +
                                        " characters whose font does not say what they stand for; they are left out");
            if (page_.textPast > 0)
                readerNote(options, name + ": warning: " + pageName + "'s text is kept to its first " +
                                        std::to_string(pdf::MAX_TEXT_GLYPHS) + " characters; " +
                                        std::to_string(page_.textPast) + " more are left out");
            if (!text.words.empty()) options.text(std::move(text.words));
        }
        PackedImage stored;
        if (page_.coding == Page::Coding::Ccitt) {
            CcittCode code;
            code.data = page_.code.data();
            code.size = page_.code.size();
            code.width = page_.width;
            code.height = page_.height;
            code.k = page_.k;
            code.byteAligned = page_.byteAligned;
            rows_ = openCcittCode(code, path);
            if (page_.shownAs == 1 || page_.shownAs == 4) return;
            stored.allocate(page_.width, page_.height, path);
            for (uint32_t y = 0; y < page_.height; ++y) decodeRow(y, stored.row(y));
            rows_.reset();
        } else if (page_.coding == Page::Coding::Jbig2) {
            stored = decodeJbig2(page_.code.data(), page_.code.size(), page_.globals.data(), page_.globals.size(),
                                 page_.width, page_.height, path);
        } else {
            stored = samples(*scanned.pdf, path, options);
        }
        page_.code = {};
        page_.globals = {};
        turned_ = page_.shownAs == 1 || page_.shownAs == 4 ? std::move(stored) : upright(std::move(stored), page_.shownAs);
        if (page_.shownAs >= 5) {
            std::swap(info_.width, info_.height);
            std::swap(info_.xResolution, info_.yResolution);
        }
    }
    void readRow(uint32_t y, uint8_t* row) override {
        if (rows_) return decodeRow(y, row);
        std::memcpy(row, turned_.row(y), turned_.rowBytes());
    }

private:
    static std::string spaceOf(const Page& p) {
        return p.space == Page::Space::IndexedRgb ? "a palette of one colour"
               : p.spaceName.empty()              ? "no colour space"
                                                  : "the colour space " + p.spaceName;
    }

    // A Samples image decoded whole by qpdf: 1-bit rows as they are; other
    // images through the colour rules, by the threshold where one is given,
    // else kept when they have at most two colours. Data that ends early
    // is damage: with --lenient, the rows before it are kept (paper after).
    PackedImage samples(qpdfdoc::ParsedPdf& pdf, const std::string& path, const ReaderOptions& options) {
        const bool bilevel = page_.mask || (page_.bitsPerComponent == 1 && page_.components() == 1);
        if (!bilevel && !options.threshold && page_.space == Page::Space::Other)
            throw readError(path, "its image is in " + spaceOf(page_) + ", which the reader does not take");
        PackedImage image;
        if (bilevel || options.threshold) image.allocate(page_.width, page_.height, path);
        SampleRows convert(page_);
        TwoColourPage two;
        if (!bilevel && !options.threshold)
            two.begin(path, page_.width, page_.height, convert.layout(), "PDF image", described(page_));
        const auto badIndex = [&](uint32_t x, uint32_t y) {
            return readError(path, "its image has a palette index past its " + std::to_string(page_.lookup.size() / 3) +
                                       " entries at pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")");
        };
        // Each row as it is decoded: 1-bit rows as they are, others by the
        // threshold or into the two-colour test.
        const auto take = [&](uint32_t y, const uint8_t* data) {
            if (bilevel) {
                std::memcpy(image.row(y), data, image.rowBytes());
                if (page_.width % 8) image.row(y)[image.rowBytes() - 1] &= uint8_t(0xFF << (8 - page_.width % 8));
                return;
            }
            uint32_t badAt = 0;
            if (!convert.take(data, &badAt)) throw badIndex(badAt, y);
            if (options.threshold) {
                if (convert.wide()) colour::thresholdRow(convert.wideRow(), page_.width, convert.layout(), *options.threshold, image.row(y));
                else colour::thresholdRow(convert.row(), page_.width, convert.layout(), *options.threshold, image.row(y));
            } else if (convert.wide()) {
                two.addRow(y, convert.wideRow());
            } else {
                two.addRow(y, convert.row());
            }
        };
        uint32_t rows = 0;
        try {
            rows = qpdfdoc::decodeSamples(pdf, page_, take);
        } catch (const Error&) {
            throw;
        } catch (const std::exception& e) {
            throw readError(path, std::string("PDF: ") + e.what());
        }
        if (rows < page_.height) {
            const std::string filters = page_.filters.empty() ? "" : " (" + page_.filters + ")";
            const std::string cause = rows == 0 ? "its image data" + filters + " holds not one of its " +
                                                      std::to_string(page_.height) + " rows"
                                                : "its image data" + filters + " ends after " + std::to_string(rows) +
                                                      " of its " + std::to_string(page_.height) + " rows";
            if (!lenient_ || rows == 0) throw readError(path, cause);
            warnKeptRows(notes_, name_, cause, rows);
        }
        if (bilevel) {
            fillRows(image, rows, paperBit_);
            return image;
        }
        if (options.threshold) {
            fillRows(image, rows, 0);
            info_.colours = {WHITE, BLACK};
            return image;
        }
        if (rows < page_.height) two.endAt(rows);
        info_.colours = two.finish();
        return std::move(two.image());
    }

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
    Page page_;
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
