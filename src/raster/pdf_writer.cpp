// Pages as qpdf_writer.h writes them: the content stream that paints each
// page, its size, and where its image's code (G4 or JBIG2) waits.
#include "raster.hpp"
#include "jbig2_spooler.h"
#include "tiff_pages.h"
#include "qpdf_writer.h"
#include "pdf_text_layer.h"
#include "velm/output_file.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <unistd.h>

#ifndef VELM_VERSION
#define VELM_VERSION "0"
#endif

namespace velm::raster {

namespace {

using qpdfdoc::length;
using qpdfdoc::number;

// A colour as the content stream's fill operator: grey levels (black and
// white among them) in DeviceGray, others in DeviceRGB. Four decimals bring
// back every 8-bit component exactly.
std::string fill(const Colour& c) {
    if (c.r == c.g && c.g == c.b) return number(c.r / 255.0) + " g";
    return number(c.r / 255.0) + " " + number(c.g / 255.0) + " " + number(c.b / 255.0) + " rg";
}

// Paper in the colour of bit 0 (none where that is white), then the mask
// in the colour of bit 1. Row 0 at the top; a file whose rows run bottom-up
// has row 0 at the bottom, which a page rotation cannot say (it would mirror).
std::string content(const RasterInfo& info, double w, double h) {
    std::string paint = "q\n";
    if (!(info.colours[0] == WHITE)) paint += fill(info.colours[0]) + " 0 0 " + length(w) + " " + length(h) + " re f\n";
    const std::string place = !rowsShownBottomUp(info) ? length(w) + " 0 0 " + length(h) + " 0 0"
                                                    : length(w) + " 0 0 " + length(-h) + " 0 " + length(h);
    return paint + fill(info.colours[1]) + " " + place + " cm /Im0 Do\nQ\n";
}

// A step of the image code's spool, whose failure (a full temporary folder) is the
// document's: named as the document, saying where it happened.
template <class F>
void spooling(const std::string& document, F f) {
    try {
        f();
    } catch (const Error& e) {
        if (e.file() == document) throw;
        throw writeError(document, "its temporary file: " + e.cause());
    }
}

}  // namespace

std::pair<double, double> pdfPageSize(const RasterInfo& info) {
    auto usable = [](const std::optional<int32_t>& r) { return r && *r > 0; };
    int32_t x = DEFAULT_RESOLUTION, y = DEFAULT_RESOLUTION;
    if (usable(info.xResolution) && usable(info.yResolution)) {
        x = *info.xResolution;
        y = *info.yResolution;
    } else if (usable(info.xResolution)) {
        x = y = *info.xResolution;
    } else if (usable(info.yResolution)) {
        x = y = *info.yResolution;
    }
    return {info.width * 72.0 / x, info.height * 72.0 / y};
}

PdfDocument::PdfDocument(const std::string& name, PdfCodec codec) : name_(name), spool_(std::tmpfile()), codec_(codec) {
    if (!spool_) throw writeError("temporary file", std::strerror(errno));
    if (codec_ == PdfCodec::Jbig2) jbig2_ = std::make_unique<Jbig2Spooler>(spool_);
    else g4_ = std::make_unique<G4Spooler>(spool_);
}

PdfDocument::~PdfDocument() {
    g4_.reset();
    jbig2_.reset();
    if (spool_) std::fclose(spool_);
}

void PdfDocument::beginPage(const RasterInfo& info) {
    if (g4_ && info.width > MAX_CCITT_WIDTH)
        throw writeError(name_, "a page " + std::to_string(info.width) + " pixels wide, past the " +
                                    std::to_string(MAX_CCITT_WIDTH) + " its G4 coder takes");
    current_ = info;
    spooling(name_, [&] { g4_ ? g4_->beginPage(info) : jbig2_->beginPage(info); });
}

void PdfDocument::writeRow(uint32_t y, const uint8_t* row) {
    spooling(name_, [&] { g4_ ? g4_->writeRow(y, row) : jbig2_->writeRow(y, row); });
}

void PdfDocument::endPage() {
    std::pair<uint64_t, uint64_t> code;
    spooling(name_, [&] { code = g4_ ? g4_->endPage() : jbig2_->endPage(); });
    pages_.push_back(Page{current_, code.first, code.second, {}});
}

void PdfDocument::setPageText(size_t page, std::vector<PdfWord> words) { pages_.at(page).words = std::move(words); }

void PdfDocument::setPageTurn(size_t page, uint32_t turn, uint32_t width, uint32_t height) {
    Page& p = pages_.at(page);
    p.turn = turn;
    p.turnedWidth = width;
    p.turnedHeight = height;
}

namespace {

// The text of a page shown turned: laid out on the page as it shows, then
// carried into the page's own space (its MediaBox, where the image is), so
// that the reader's /Rotate sets it upright with the ink.
std::string turnedText(const std::string& words, uint32_t turn, double w, double h) {
    if (words.empty() || !turn) return words;
    auto n = [](double v) { return std::to_string(v); };
    const std::string into = turn == 90    ? "0 1 -1 0 " + n(w) + " 0 cm\n"
                             : turn == 180 ? "-1 0 0 -1 " + n(w) + " " + n(h) + " cm\n"
                                           : "0 -1 1 0 0 " + n(h) + " cm\n";
    return "q\n" + into + words + "Q\n";
}

}  // namespace

void PdfDocument::write(const std::string& path, const PdfMetadata& metadata) {
    if (pages_.empty()) throw writeError(path, "no pages to write");
    if (std::fflush(spool_) != 0) throw writeError(name_.empty() ? path : name_, "its temporary file: " + std::string(std::strerror(errno)));
    std::vector<qpdfdoc::WrittenPage> pages;
    bool text = false;
    TextCodes codes;  // the text font's, for the whole document
    for (const Page& p : pages_) {
        const auto [w, h] = pdfPageSize(p.info);
        // The text first, so that the image is drawn over it.
        const bool across = p.turn == 90 || p.turn == 270;
        const std::string words =
            p.turn ? turnedText(textLayer(p.words, p.turnedWidth, p.turnedHeight, across ? h : w, across ? w : h, codes),
                                p.turn, w, h)
                   : textLayer(p.words, p.info.width, p.info.height, w, h, codes);
        text = text || !words.empty();
        pages.push_back(qpdfdoc::WrittenPage{p.info.width, p.info.height, w, h, words + content(p.info, w, h),
                                             p.offset, p.length, !words.empty(), codec_ == PdfCodec::Jbig2, p.turn});
    }
    // Named as the user named it, where the caller said.
    const std::string& name = name_.empty() ? path : name_;
    int out;
    try {
        out = openOutputDescriptor(path, false, name);
    } catch (const Error& e) {
        throw writeError(name, e.cause());
    }
    try {
        qpdfdoc::writeDocument(out, pages, fileno(spool_),
                               qpdfdoc::DocumentInfo{metadata.title, metadata.author, metadata.subject,
                                                     metadata.keywords, std::string("velm ") + VELM_VERSION,
                                                     text ? glyphlessFont() : std::string(),
                                                     text ? textToUnicode(codes) : std::string(), metadata.archive});
    } catch (const std::system_error& e) {
        ::close(out);
        throw writeError(name, std::strerror(e.code().value()));
    } catch (const std::exception& e) {
        ::close(out);
        throw writeError(name, std::string("PDF: ") + e.what());
    }
    try {
        closeOutputDescriptor(out, name);
    } catch (const Error& e) {
        throw writeError(name, e.cause());
    }
}

}  // namespace velm::raster
