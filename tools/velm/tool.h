// What the tool's commands share.
#pragma once

#include "velm/filter.h"
#include "velm/host.hpp"
#include "velm/output_file.hpp"
#include "velm/raster.hpp"

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace velm::tool {

using namespace velm::raster;

// The tool's own refusals of a file: velm::Error, as the library's are.
struct FileError : Error {
    FileError(const std::string& file, const std::string& cause, std::optional<uint32_t> row = std::nullopt)
        : Error(FLT_READ_FAILED, file, cause, row) {}
};

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// A refusal of the arguments (exit status 2), found once the files are seen.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Prints "velm: FILE: cause" (or "velm: cause") on stderr.
void reportError(const std::string& message);
// Prints "velm: warning: message" on stderr.
void reportWarning(const std::string& message);
// The cause of a library error as the tool tells it: with the option that
// lifts the pixel limit when that is what stopped it.
std::string causeText(const Error& e);

// An output as the user named it ("-" for the standard output), put in place
// by velm::OutputFile: written in place where the target is a pipe or a
// device, else through a registered temporary that becomes the output only
// on commit() and is removed otherwise.
class PendingOutput {
public:
    explicit PendingOutput(const std::string& target, OutputFile::Access access = OutputFile::Access::Sequential);
    const std::string& path() const { return file_.path(); }
    const std::string& target() const { return target_; }
    OutputFile& file() { return file_; }
    void commit() { file_.commit(); }
    // The error again, naming the user's file where it named the temporary.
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

private:
    void keepStandardInput();
    std::string name_, path_;
    bool temporary_ = false;
};

// Refuses to write over one of the inputs.
void checkNotInput(const std::string& output, const std::string& input);

// Rows done by the file this thread is working on, for a progress display.
struct RowProgress {
    std::atomic<uint64_t> rows{0};
    std::atomic<uint64_t> height{0};
};
// Where encodeFile and decodeFile count their rows on this thread (or none).
RowProgress*& threadRowProgress();

// Called on this thread just before an output is placed (convert makes its
// output folder then), or none.
const std::function<void()>*& threadBeforeOutput();

struct EncodeSettings {
    std::optional<Format> inFormat;
    ReadOptions read;
    std::optional<int32_t> xResolution, yResolution, orientation;
    std::optional<Colour> colour0, colour1;
};

// How a raster is stored: the settings given, else what the raster says.
WriteOptions writeOptionsFor(const RasterInfo& info, const EncodeSettings& s);
// IN (a raster) to OUT (this format), streaming.
void encodeFile(const Filter& filter, const InputFile& in, const std::string& out, const EncodeSettings& s);
// IN (this format) to OUT (a raster), streaming. Damage fails the decode
// and leaves no output; lenient keeps the rows decoded before it, blanks the
// rest and warns.
void decodeFile(const Filter& filter, const InputFile& in, const std::string& out, Format outFormat,
                bool lenient = false);

std::optional<Colour> parseColour(const std::string& text);
std::string colourText(const Colour& c);

}  // namespace velm::tool
