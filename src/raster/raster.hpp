// Raster files besides the format itself, read and written row by row:
// PBM, PGM, PPM and PAM; PNG; TIFF (strips, tiles, pages); scanned-page PDF.
// Rows are packed 1-bit rows beside the colours of bit values 0 and 1; how
// other images become such rows is colour_rules.hpp. Failures are
// velm::Error naming the file, the cause and, when rows were being read, the
// row. Usable from C++17.
//
// Orientation, the same for every writer: rows are given in the order they
// are stored, top row first; RasterInfo::orientation says how they are meant
// to be seen and each writer records it as its container can (TIFF's
// Orientation tag, a PDF page drawing the image bottom-up). PBM and PNG have
// no such field: createRaster turns a page whose rows show bottom-up upright
// for them (as tifftopnm does), unless asked for the stored order.
#pragma once

#include "velm/host.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>


namespace velm::raster {

class TiffHandle;  // tiff_handle.h

enum class Format { Velm, Pbm, Png, Tiff, Pdf };

const char* formatName(Format f);
std::optional<Format> formatFromName(const std::string& name);
// By the file's extension; nothing when it has none the library knows.
std::optional<Format> formatFromExtension(const std::string& path);
// By the first bytes of the file (the format itself through its header).
std::optional<Format> formatFromContent(const std::string& path);
// By a file's first n bytes, as formatFromContent tells it; the first
// FORMAT_MAGIC_BYTES are all it looks at.
inline constexpr size_t FORMAT_MAGIC_BYTES = 8;
std::optional<Format> formatFromBytes(const uint8_t* bytes, size_t n);
std::string extensionOf(Format f);

// The failures of this library: velm::Error with the read, write or open
// code, the file, the cause and the row where there is one.
Error readError(const std::string& file, const std::string& cause, std::optional<uint32_t> row = std::nullopt);
Error writeError(const std::string& file, const std::string& cause);
// An output's failure to open or close as a write failure of `file`, its
// cause and the system's cause (Error::systemCause) kept.
Error writeError(const std::string& file, const Error& from);

// Resolutions are stored as the format's header holds them for the page
// (velm::maxResolution): readers clamp others to that range (with a
// warning) and drop a resolution of 0 or less.

// The widest page through libtiff's CCITT code (G4 and G3 TIFF in, a
// scanned PDF in, TIFF and PDF out): its coder holds some 16 bytes a column,
// so pages are bounded at 16 MiB of it (about 44 m at 600 dpi).
inline constexpr uint32_t MAX_CCITT_WIDTH = uint32_t(1) << 20;

struct RasterInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    std::optional<int32_t> xResolution, yResolution;  // dots per inch, when the file says
    std::array<Colour, 2> colours{WHITE, BLACK};
    int32_t orientation = 1;  // 1 rows top-down as stored; 4 bottom-up
};

// Rows of PBM and PNG, which cannot say how a page is seen: AsShown turns a
// page whose rows show bottom-up so that the file shows it as it is seen
// (the rows wait in an unlinked temporary file, not in memory); AsStored
// writes them in the order they are stored.
enum class RowOrder { AsShown, AsStored };

class RasterReader {
public:
    virtual ~RasterReader() = default;
    const RasterInfo& info() const { return info_; }
    // Fills row y (asked for in order) with (width + 7) / 8 packed bytes.
    virtual void readRow(uint32_t y, uint8_t* row) = 0;

protected:
    RasterInfo info_;
};

class RasterWriter {
public:
    virtual ~RasterWriter() = default;
    virtual void writeRow(uint32_t y, const uint8_t* row) = 0;
    // Completes the file; until then it is not valid.
    virtual void finish() = 0;
};

// One read of a multi-page document, shared by the readers of its pages in
// turn: what a PDF's content may cost is the document's, spent across the
// pages read, not each page's afresh. A conversion that reads a document's
// pages starts one; a reader given none is a read of its own.
struct DocumentRead;
std::shared_ptr<DocumentRead> startDocumentRead();

// A word of a page's text layer: its text (UTF-8) and where it shows, in
// pixels of the page as it is displayed (from its top-left corner, right and
// bottom exclusive), with the top and bottom of its line, and how sure the
// engine is of it (0..100), for the machine-readable forms of the text.
struct PdfWord {
    std::string text;
    uint32_t left = 0, top = 0, right = 0, bottom = 0;
    uint32_t lineTop = 0, lineBottom = 0;
    bool lineStart = false;
    float confidence = 0;
    // The line's baseline, through (x1, y1) and (x2, y2), where the engine
    // gives one: it slopes as the line does on a skewed page.
    struct Baseline {
        int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    };
    std::optional<Baseline> baseline;
    // The way the word runs, counter-clockwise from left to right: 90 up
    // the page (a vertical line whose letters' tops point left), 180, 270
    // down it; 0 on an ordinary line.
    uint16_t direction = 0;
};

// How a raster reader reads: the host's read options (the pixel limit, a
// maxPixels left unset being DEFAULT_MAX_PIXELS here, or the filter's where
// the conversion layer opens the reader), and what other formats' files need
// besides. The host's ioBufferSize and exactEnd are the format's own and
// apply only where its files are read among the others (the conversion
// layer).
struct ReaderOptions : velm::ReadOptions {
    std::optional<int> threshold;  // convert other images: luminance below it is ink
    uint32_t page = 0;             // TIFF or PDF page, from 0
    bool pageGiven = false;        // else a multi-page input says which page it took
    bool lenient = false;          // keep the rows read before a read error, with a warning
    // Where the rows go to PBM or PNG: a page whose rows show bottom-up is
    // written as it is seen, unless this keeps the stored order.
    RowOrder rowOrder = RowOrder::AsShown;
    std::string displayName;       // the file as the user named it, for warnings (default: the path)
    // Where a reader's notes go ("FILE: warning: ... rows kept", "FILE: took
    // page 0 of its N pages"): none, standard error after "velm: ".
    std::function<void(const std::string& message)> note;
    std::shared_ptr<DocumentRead> document;  // the read this page is part of; none: its own
    // Where a page's own text goes (a PDF page's text layer, as a searchable
    // scan has it, or text it shows), as words on the page as displayed,
    // before the rows are read; called only for a page with text. None: the
    // text is not read.
    std::function<void(std::vector<PdfWord> words)> text;
};

// A reader's note, where options.note says.
void readerNote(const ReaderOptions& options, const std::string& message);

// Throws Error(ERROR_PIXEL_LIMIT) when the declared size passes the
// options' pixel limit: each reader asks as soon as it knows the size,
// before it allocates a row.
void checkDeclaredPixels(const std::string& path, uint32_t width, uint32_t height, const ReaderOptions& options);

// PBM, and PGM, PPM and PAM (as PNG's other images are read).
std::unique_ptr<RasterReader> openPbm(const std::string& path, const ReaderOptions& options = {});
// The same from an open stream (a file, or bytes through fmemopen), which
// the reader takes and closes; `name` names it in failures.
std::unique_ptr<RasterReader> openPbm(std::FILE* stream, const std::string& name, const ReaderOptions& options);
std::unique_ptr<RasterReader> openPng(const std::string& path, const ReaderOptions& options);
std::unique_ptr<RasterReader> openTiff(const std::string& path, const ReaderOptions& options);
// A page of a scanned-page PDF: one CCITT image a page.
std::unique_ptr<RasterReader> openPdf(const std::string& path, const ReaderOptions& options);
std::unique_ptr<RasterReader> openRaster(Format f, const std::string& path, const ReaderOptions& options);

// Pages in a file: a TIFF's directories, a PDF's pages, one for the others.
uint32_t pageCount(Format f, const std::string& path);
uint32_t tiffPageCount(const std::string& path);
uint32_t pdfPageCount(const std::string& path);

// PBM writes bit 1 as the darker of the two colours (PBM's black); PNG,
// TIFF and PDF keep the two colours as the file's palette.
// Each writer's errors name `name` (the file as the user named it, where
// `path` is a staged temporary), `path` when it is empty.
std::unique_ptr<RasterWriter> createPbm(const std::string& path, const RasterInfo& info, const std::string& name = {});
// Onto an open stream (open_memstream's, say), which the writer takes and
// closes; finish() has flushed it.
std::unique_ptr<RasterWriter> createPbm(std::FILE* stream, const std::string& name, const RasterInfo& info);
std::unique_ptr<RasterWriter> createPng(const std::string& path, const RasterInfo& info, const std::string& name = {});
// A one-page G4 TIFF, through TiffPagesWriter.
std::unique_ptr<RasterWriter> createTiff(const std::string& path, const RasterInfo& info, const std::string& name = {});
// PBM and PNG get a page as `order` says (RowOrder).
std::unique_ptr<RasterWriter> createRaster(Format f, const std::string& path, const RasterInfo& info,
                                           RowOrder order = RowOrder::AsShown, const std::string& name = {});

// The TIFF writer: G4 pages, a row at a time; memory holds a row, never a
// page. Each page has its own size, resolution and colours.
class TiffPagesWriter {
public:
    // `singleStrip` puts each page's code in one strip, as a PDF image wants
    // it; otherwise strips of libtiff's default size.
    // Its errors name `name`, `path` when it is empty.
    explicit TiffPagesWriter(const std::string& path, bool singleStrip = false, const std::string& name = {});
    // Writes onto an open descriptor (which stays the caller's).
    TiffPagesWriter(int fd, const std::string& name, bool singleStrip);
    ~TiffPagesWriter();
    TiffPagesWriter(const TiffPagesWriter&) = delete;
    TiffPagesWriter& operator=(const TiffPagesWriter&) = delete;

    void beginPage(const RasterInfo& info);
    void writeRow(uint32_t y, const uint8_t* row);
    void endPage();
    // Completes the file; until then it is not valid.
    void finish();

private:
    // A failure: libtiff's words, or the system's cause where it has one.
    [[noreturn]] void fail(int systemCause) const;
    std::string name_;
    std::unique_ptr<TiffHandle> tiff_;
    int output_ = -1;  // the file written by name; libtiff holds a copy
    bool singleStrip_;
    std::vector<uint8_t> row_;
    uint32_t pageHeight_ = 0, rowsWritten_ = 0;
};

struct PdfMetadata {
    std::string title;  // none when empty
    std::string author, subject, keywords;  // each none when empty
    // PDF/A-2: the document as an archive keeps it (XMP metadata in step
    // with the information, an sRGB output intent, the claim), its page
    // images the very streams of the plain document.
    bool archive = false;
};


// Whether a page's rows show bottom-up (row 0 at the bottom), as PDF and
// TIFF draw any orientation but the top-down one.
inline bool rowsShownBottomUp(const RasterInfo& info) { return info.orientation != 1; }

class G4Spooler;
class Jbig2Spooler;

// How a PDF's page images are coded: CCITT G4 (the default, which every
// reader of PDF decodes), or JBIG2's generic region, lossless, which stores
// a scanned page in some 0.7 of G4's bytes and which every current viewer
// decodes. Both keep every pixel.
enum class PdfCodec { G4, Jbig2 };
const char* pdfCodecName(PdfCodec c);
// "g4" or "jbig2"; nothing for any other name.
std::optional<PdfCodec> pdfCodecFromName(const std::string& name);

// PDF documents of bilevel pages: each page one stencil mask (in G4, or
// JBIG2 when asked) over the colour of bit 0, sized by the page's resolution. Pages are collected a row
// at a time; their code waits in an unlinked temporary file, so memory holds
// a row and a short record per page, and the document is written only by
// write(). With SOURCE_DATE_EPOCH set the document is the same bytes from
// run to run, its /ID included.
class PdfDocument {
public:
    // `name` is the document as failures name it (none by default).
    explicit PdfDocument(const std::string& name = {}, PdfCodec codec = PdfCodec::G4);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    void beginPage(const RasterInfo& info);
    void writeRow(uint32_t y, const uint8_t* row);
    void endPage();
    size_t pages() const { return pages_.size(); }
    // An invisible text layer for page `page` (from 0), under its image:
    // text that can be searched and copied where the words show.
    void setPageText(size_t page, std::vector<PdfWord> words);
    // Page `page` shown turned clockwise by `turn` (90, 180 or 270) through
    // its /Rotate, its image as it is; its words, from then on, in pixels
    // of the page as turned, `width` x `height`.
    void setPageTurn(size_t page, uint32_t turn, uint32_t width, uint32_t height);

    // Writes the document as the new file `path`.
    void write(const std::string& path, const PdfMetadata& metadata);

    struct Page {
        RasterInfo info;
        uint64_t offset = 0, length = 0;  // of its image's code in the spool
        std::vector<PdfWord> words;
        uint32_t turn = 0, turnedWidth = 0, turnedHeight = 0;
    };

private:
    std::string name_;
    std::FILE* spool_;
    PdfCodec codec_;
    std::unique_ptr<G4Spooler> g4_;
    std::unique_ptr<Jbig2Spooler> jbig2_;
    RasterInfo current_;
    std::vector<Page> pages_;
};

// A page's size in points: its pixels at its resolution, x and y each;
// DEFAULT_RESOLUTION where the file has none, the one it has where it has only one.
std::pair<double, double> pdfPageSize(const RasterInfo& info);

}  // namespace velm::raster
