// Converting one file: any image the raster readers take to the format, and
// the format to PBM, PNG, TIFF or PDF, row by row. What the tool's commands,
// the C entry (velm/convert.h) and through it Python share, so that each
// writes the same bytes.
#pragma once

#include "ocr.h"
#include "stream_input.h"
#include "velm/colour_text.hpp"
#include "velm/host.hpp"
#include "velm/output_file.hpp"
#include "raster.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace velm::convert {

// A refusal of a file found by the conversion itself: velm::Error, as the
// raster library's and the host's are.
struct FileError : Error {
    FileError(const std::string& file, const std::string& cause, std::optional<uint32_t> row = std::nullopt)
        : Error(VELM_ERR_READ_FAILED, file, cause, row) {}
};

// A refusal of the arguments (the tool's exit status 2), found once the
// files are seen.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The cause of a library error with its row ("cause at row N"), in the
// library's own words: each front end adds its own hint for the code.
std::string causeText(const Error& e);

// Rows done by the file a worker is working on, for a progress display.
struct RowProgress {
    std::atomic<uint64_t> rows{0};      // of the file, every page
    std::atomic<uint64_t> pageRows{0};  // of the page in hand
    std::atomic<uint64_t> height{0};    // of the page in hand
    // A file of many pages written page by page: how many (0 until known),
    // and how many are done.
    std::atomic<uint32_t> pages{0};
    std::atomic<uint32_t> pagesDone{0};
    // Pages handed to text recognition, and those it is done with: the
    // engine may take minutes over a large page after its rows are read.
    std::atomic<uint32_t> textPages{0};
    std::atomic<uint32_t> textPagesDone{0};
};

// What a caller learns while one file is converted, passed down explicitly:
// where to count rows (or nowhere), a call made just before an output is
// placed (convert makes its output folder then), or none, and where notes
// and warnings go (else on stderr after "velm: ").
struct Hooks {
    RowProgress* progress = nullptr;
    std::function<void()> beforeOutput;
    std::function<void(const std::string&)> warn;
    // A note ("FILE: took page 0 of ..."), and a warning ("warning: " before it).
    void note(const std::string& message) const;
    void warning(const std::string& message) const;
    // Read options that send the reader's notes here.
    raster::ReaderOptions reading(const raster::ReaderOptions& read) const;
    void start(uint64_t height) const {
        if (progress) progress->pageRows = 0, progress->height = height;
    }
    void rowDone() const {
        if (progress) ++progress->rows, ++progress->pageRows;
    }
    void textStarted() const {
        if (progress) ++progress->textPages;
    }
    void textDone() const {
        if (progress) ++progress->textPagesDone;
    }
    void pagesFound(uint32_t pages) const {
        if (progress) progress->pages = pages;
    }
    // Told of each page of a PDF kept without text, the engine having refused
    // it or run out of time (after the warning that names it).
    std::function<void()> pageWithoutText;
    // Told the name of each page written of a many-page output.
    std::function<void(const std::string&)> pageWritten;
    void pageDone(const std::string& name) const {
        if (progress) ++progress->pagesDone;
        if (pageWritten) pageWritten(name);
    }
};

// An output as the user named it ("-" for the standard output), put in place
// by velm::OutputFile: written in place where the target is a pipe or a
// device, else through a registered temporary that becomes the output only
// on commit() and is removed otherwise.
class PendingOutput {
public:
    explicit PendingOutput(const std::string& target, OutputFile::Access access = OutputFile::Access::Sequential,
                           const Hooks& hooks = {});
    // The name to write; the name a writer is given for its failures.
    const std::string& path() const { return file_.path(); }
    const std::string& target() const { return target_; }
    OutputFile& file() { return file_; }
    void commit() { file_.commit(); }

private:
    std::string target_;
    OutputFile file_;
};

// A named input: the file itself, or a stream ("-" for standard input, a
// pipe or FIFO by name) read once through StreamCopy, for what `needs` says.
class InputFile {
public:
    explicit InputFile(const std::string& name, const InputNeeds& needs = {});
    const std::string& path() const { return path_; }
    const std::string& name() const { return name_; }
    bool isStandardInput() const { return standardInput_; }
    // Read once already: standard input, or a pipe by name.
    bool isStream() const { return stream_ != nullptr; }
    // The header's description (Filter::describe), of a stream its whole
    // size, counted as it went by.
    ImageDescription describe(const Filter& filter) const;
    // The error being handled again (its code, cause, row and system's
    // cause kept), naming this input as the user gave it where it named the
    // copy of a stream.
    [[noreturn]] void rethrowNamed(const Error& e) const;

private:
    std::string name_, path_;
    bool standardInput_ = false;
    std::shared_ptr<const StreamCopy> stream_;
};

// Refuses to write over one of the inputs.
void checkNotInput(const std::string& output, const std::string& input);

struct EncodeSettings {
    std::optional<raster::Format> inFormat;
    raster::ReaderOptions read;
    std::optional<int32_t> xResolution, yResolution, orientation;
    std::optional<Colour> colour0, colour1;
};

// How a raster is stored: the settings given, else what the raster says.
WriteOptions writeOptionsFor(const raster::RasterInfo& info, const EncodeSettings& s);
// IN (a raster) to OUT (this format), streaming.
void encodeFile(const Filter& filter, const InputFile& in, const std::string& out, const EncodeSettings& s,
                const Hooks& hooks = {});
// IN (this format) to OUT (a raster), streaming. Damage fails the decode
// and leaves no output; read.lenient keeps the rows decoded before it,
// blanks the rest and warns. A PDF takes any input (its read options too),
// and carries each page's text when `ocr` names languages, its images in
// `codec` (G4 when none is given). That text and a codec go into nothing
// else is the request's rule (checkRequest, request.h), which every caller
// has asked before.
void decodeFile(const Filter& filter, const InputFile& in, const std::string& out, raster::Format outFormat,
                const raster::ReaderOptions& read = {}, const Hooks& hooks = {}, const OcrSettings& ocr = {},
                std::optional<raster::PdfCodec> codec = std::nullopt);

// IN (any raster but the format itself, `inFormat`) to OUT in `to` (PBM,
// PNG or TIFF): its first page, or the one read.page gives; a multi-page
// input says which page it took.
void rasterToRaster(const Filter& filter, const InputFile& in, raster::Format inFormat, const std::string& out,
                    raster::Format to, const raster::ReaderOptions& read, const Hooks& hooks = {});
// Any input the tool reads into any output it writes, as convert converts
// one file: to the format (each page a file of its own with allPages), to
// PDF (every page, with `metadata`: titled as it says or by the input's name), to TIFF (every
// page of a document, one page of anything else), to PBM or PNG (the first
// page, saying so where there are more, or with allPages every page as
// NAME-001.EXT on). A PDF's images in `codec` (G4 when none is given; a
// codec given for another format is refused).
void convertFile(const Filter& filter, const InputFile& in, const std::string& out, raster::Format to, bool allPages,
                 const EncodeSettings& s, const raster::PdfMetadata& metadata = {}, const Hooks& hooks = {},
                 const OcrSettings& ocr = {}, std::optional<raster::PdfCodec> codec = std::nullopt);

}  // namespace velm::convert
