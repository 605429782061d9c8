// Converting one file: any image the raster readers take to the format, and
// the format to PBM, PNG, TIFF or PDF, row by row. What the tool's commands,
// the C entry (velm/convert.h) and through it Python share, so that each
// writes the same bytes.
#pragma once

#include "ocr.h"
#include "velm/colour_text.hpp"
#include "velm/host.hpp"
#include "velm/output_file.hpp"
#include "raster.hpp"

#include <atomic>
#include <functional>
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
    void pagesFound(uint32_t pages) const {
        if (progress) progress->pages = pages;
    }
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
    const std::string& path() const { return file_.path(); }
    const std::string& target() const { return target_; }
    OutputFile& file() { return file_; }
    void commit() { file_.commit(); }
    // The error being handled again, naming the user's file where it named
    // the temporary.
    [[noreturn]] void rethrowNamed(const Error& e) const;

private:
    std::string target_;
    OutputFile file_;
};

// A named input: the file itself, or stdin copied to a temporary file.
class InputFile {
public:
    explicit InputFile(const std::string& name);
    ~InputFile();
    const std::string& path() const { return path_; }
    const std::string& name() const { return name_; }
    bool isStandardInput() const { return temporary_; }
    // The error being handled again (its code, cause and row kept), naming
    // this input as the user gave it where it named the staged copy of
    // standard input.
    [[noreturn]] void rethrowNamed(const Error& e) const;

private:
    void keepStandardInput();
    std::string name_, path_;
    bool temporary_ = false;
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
// Throws UsageError for settings a conversion to `to` would not use: the
// resolutions, orientation and colours are stored only in a file of this
// format, so that none is taken and silently dropped.
void checkSettingsFor(raster::Format to, const EncodeSettings& s);
// IN (a raster) to OUT (this format), streaming.
void encodeFile(const Filter& filter, const InputFile& in, const std::string& out, const EncodeSettings& s,
                const Hooks& hooks = {});
// IN (this format) to OUT (a raster), streaming. Damage fails the decode
// and leaves no output; read.lenient keeps the rows decoded before it,
// blanks the rest and warns. A PDF takes any input (its read options too),
// and carries each page's text when `ocr` names languages, its images in
// `codec` (G4 when none is given; a codec given for another format is refused).
void decodeFile(const Filter& filter, const InputFile& in, const std::string& out, raster::Format outFormat,
                const raster::ReaderOptions& read = {}, const Hooks& hooks = {}, const OcrSettings& ocr = {},
                std::optional<raster::PdfCodec> codec = std::nullopt);

}  // namespace velm::convert
