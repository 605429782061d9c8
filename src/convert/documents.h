// Documents of many pages: one PDF or one multi-page TIFF (G4) from the pages
// of many inputs, and every page of a multi-page input as a file of its own.
#pragma once

#include "conversion.h"
#include "ocr.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velm::convert {

// A document being made at `out` (PDF or TIFF): pages are added input by
// input, and the file appears only when finish() succeeds; a failure leaves
// nothing behind. A PDF may carry each page's text under its image,
// recognised as the pages come (`jobs` pages at once on threads of their
// own; 1, on the calling thread); its images are G4 unless `codec` says
// otherwise. Text and a codec are asked only of a PDF.
class DocumentOutput {
public:
    DocumentOutput(raster::Format to, const std::string& out, const Hooks& hooks = {}, const OcrSettings& ocr = {},
                   unsigned jobs = 1, std::optional<raster::PdfCodec> codec = std::nullopt);
    ~DocumentOutput();
    // Every page of the input, in order.
    void addPages(const Filter& filter, const InputFile& in, std::optional<raster::Format> inFormat,
                  const raster::ReaderOptions& read);
    void finish(const raster::PdfMetadata& metadata);
    // The pages added so far.
    size_t pages() const { return pages_; }

private:
    raster::Format to_;
    std::string out_;
    Hooks hooks_;
    std::vector<std::string> inputs_;
    size_t pages_ = 0;
    OcrSettings ocr_;
    std::unique_ptr<PageRecogniser> recogniser_;
    // A page's text, or a warning that it has none.
    void setText(size_t index, OcrResult result);
    std::vector<std::string> pageNames_;  // each page's input (and its page), for what recognition says of it
    // The files of the document's text beside it (OcrSettings' sidecar,
    // hOCR, ALTO), staged as the PDF is and put in place with it.
    struct TextFile;
    std::vector<std::unique_ptr<TextFile>> textFiles_;
    std::vector<std::pair<uint32_t, uint32_t>> pageSizes_;  // each page's width and height
    std::vector<bool> recognised_;  // each page's: recognised (else its own text kept)
    size_t textPages_ = 0;  // the pages whose texts are written to them
    // Page `index`'s part of each file beside the document (an empty page
    // for none), the pages before it written already.
    void writeTexts(size_t index, const OcrResult* result);
    std::unique_ptr<PendingOutput> pending_;  // before the writers: removed after they close
    std::unique_ptr<raster::TiffPagesWriter> tiff_;
    std::unique_ptr<raster::PdfDocument> pdf_;
};

// A document's title from a file name: the name without folder or extension;
// nothing for standard input or output.
std::string titleFromName(const std::string& name);

// One input (every page of it) as a PDF with `metadata`, titled from the
// input unless it gives a title: what decode and convert write for a .pdf.
void writePdf(const Filter& filter, const InputFile& in, const std::string& out, const raster::PdfMetadata& metadata = {},
              const raster::ReaderOptions& read = {}, const Hooks& hooks = {}, const OcrSettings& ocr = {},
              std::optional<raster::PdfCodec> codec = std::nullopt);

// The name of page `number` (from 1) of OUT: OUT's %d (or %0Nd, %%) filled
// in, else NAME-001.EXT from NAME.EXT.
std::string pageFileName(const std::string& pattern, uint32_t number);
// Why OUT cannot name pages, or nothing when it can.
std::optional<std::string> pagePatternProblem(const std::string& pattern);

// Every page of IN encoded to a file of its own, named by pageFileName();
// all of them or none are put in place. Returns the names, in page order.
std::vector<std::string> encodeAllPages(const Filter& filter, const InputFile& in, const std::string& pattern,
                                        const EncodeSettings& s, const Hooks& hooks = {});

// Whether a conversion to `to` with allPages writes each page a file of its
// own (the format, PBM and PNG, which hold one page); TIFF and PDF hold them all.
bool pagesAsFiles(raster::Format to, bool allPages);

// Every page of IN (any input) written as PBM or PNG (`to`), a file each,
// named by pageFileName(); all of them or none are put in place.
std::vector<std::string> writeAllPages(const Filter& filter, const InputFile& in, const std::string& pattern,
                                       raster::Format to, const EncodeSettings& s, const Hooks& hooks = {});

}  // namespace velm::convert
