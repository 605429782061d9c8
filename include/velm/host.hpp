// The host side of the filter: loads the module at run time, as an imaging
// kernel loads its filters, and drives it through its four exports to
// describe, read and write files of the format.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "velm/host_api.h"
#include "velm/pixel_limit.h"
#include "velm/results.h"
#include "velm/options.h"

namespace velm {

class OutputFile;

struct Colour {
    uint8_t r = 0, g = 0, b = 0;
    // Written out, not defaulted, so that the header stays C++17.
    friend bool operator==(const Colour& a, const Colour& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
    friend bool operator!=(const Colour& a, const Colour& b) { return !(a == b); }
};

inline constexpr Colour WHITE{255, 255, 255};
inline constexpr Colour BLACK{0, 0, 0};

// Light and dark, the one rule every reader, writer and front end follows:
// Rec. 601 luminance in integers, 299 R + 587 G + 114 B (luminance times
// 1000 at the components' own precision), and of a page's two colours the
// darker is ink, bit 1 when they are equally light (the usual reading).
constexpr uint64_t luminance1000(uint64_t r, uint64_t g, uint64_t b) { return 299 * r + 587 * g + 114 * b; }
constexpr uint64_t luminance1000(const Colour& c) { return luminance1000(c.r, c.g, c.b); }
// The ink's bit value from the luminances of bit values 0 and 1.
constexpr int inkBitOfLuminances(uint64_t luminance0, uint64_t luminance1) { return luminance0 < luminance1 ? 0 : 1; }
// The ink's bit value of a page whose bit values show colour0 and colour1.
constexpr int inkBitOf(const Colour& colour0, const Colour& colour1) {
    return inkBitOfLuminances(luminance1000(colour0), luminance1000(colour1));
}

enum class HeaderKind { Short, Long };

// The most pixels an image may declare before the library refuses to read
// it (velm/pixel_limit.h: 2^30). Filter::setMaxPixels, or a call's
// ReadOptions, sets another. A dimension of 0 counts as 1 here
// (declaredPixels), as rows without pixels still cost a step each.
inline constexpr uint64_t DEFAULT_MAX_PIXELS = VELM_DEFAULT_MAX_PIXELS;
constexpr uint64_t declaredPixels(uint32_t width, uint32_t height) {
    return uint64_t(width ? width : 1) * uint64_t(height ? height : 1);
}

// Error codes of the library's own, beside the module's result codes; the
// values, names and causes of both are in velm/results.h.
inline constexpr int32_t ERROR_PIXEL_LIMIT = VELM_ERR_PIXEL_LIMIT;      // the image declares more pixels than the limit
inline constexpr int32_t ERROR_BAD_HEADER = VELM_ERR_BAD_HEADER;        // a header that no file of the format can have
inline constexpr int32_t ERROR_MALFORMED_ROW = VELM_ERR_MALFORMED_ROW;  // the module delivered a row that does not fit
inline constexpr int32_t ERROR_TRAILING_BYTES = VELM_ERR_TRAILING_BYTES;  // check: bytes behind a complete stream
// Refusals of other formats' files that a front end can help with, each
// with its own hint (a threshold, a page counted from 0): the library's
// words name no front end's option.
inline constexpr int32_t ERROR_NOT_BILEVEL = VELM_ERR_NOT_BILEVEL;    // a third colour and no threshold
inline constexpr int32_t ERROR_NO_SUCH_PAGE = VELM_ERR_NO_SUCH_PAGE;  // a page past the file's
// A stream input (standard input, a pipe) longer than the copy its reader
// needs is allowed to grow.
inline constexpr int32_t ERROR_STREAM_TOO_LONG = VELM_ERR_STREAM_TOO_LONG;

struct ImageDescription {
    std::string path;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;
    int32_t xResolution = 0;
    int32_t yResolution = 0;
    int32_t orientation = 1;  // 1 top-down, 4 other
    HeaderKind headerKind = HeaderKind::Short;
    std::array<Colour, 2> colours{};  // of bit values 0 and 1
    uint64_t fileSize = 0;
    uint64_t streamSize = 0;  // the coded data behind the header
    uint64_t imageSize = 0;   // the module's size of the image in 4-byte-padded rows
    // Set by a read that succeeded: bytes follow the end of the stream. A
    // stream ends in at least 15 zero bits, so bytes behind it show unless
    // they are zeros themselves; a check, or a read with
    // ReadOptions::exactEnd, counts them exactly, where the decoder's
    // stream ends (trailingByteCount).
    bool trailingBytes = false;
    uint64_t trailingByteCount = 0;

    uint64_t packedSize() const { return uint64_t((width + 7) / 8) * height; }
    // Which bit value is the darker colour (ink on paper).
    VELM_HOST_API int inkBit() const;
};

// A failure of a module call: its result code, the code's name, the file
// and, for a decode, the row where it showed.
class VELM_HOST_API Error : public std::runtime_error {
public:
    Error(int32_t code, std::string file, std::string cause, std::optional<uint32_t> row = std::nullopt);
    // A failure whose cause is the system's (an errno value, kept as
    // systemCause()): a file that could not be opened or created. The cause
    // is told in openFailureCause's words unless given.
    static Error ofSystem(int32_t code, std::string file, int systemCause, std::string cause = {});
    int32_t code() const { return code_; }
    const std::string& file() const { return file_; }
    std::optional<uint32_t> row() const { return row_; }
    const std::string& cause() const { return cause_; }
    // The errno value the system gave, or 0 when the failure is not the system's.
    int systemCause() const { return systemCause_; }
    // The code's name and its plain cause, as the C interface gives them
    // (velmCodeName, velmCodeCause): one vocabulary for every front end.
    static const char* codeName(int32_t code);
    static const char* codeCause(int32_t code);

private:
    int32_t code_;
    std::string file_;
    std::string cause_;
    std::optional<uint32_t> row_;
    int systemCause_ = 0;
};

// A whole image in packed rows: (width + 7) / 8 bytes a row, pixel 0 in the
// top bit of byte 0.
struct Bitmap {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bits;
    uint32_t rowBytes() const { return (width + 7) / 8; }
    uint8_t* row(uint32_t y) { return bits.data() + size_t(y) * rowBytes(); }
    const uint8_t* row(uint32_t y) const { return bits.data() + size_t(y) * rowBytes(); }
};

// Every option's bounds, default and "not given" marker are in
// velm/options.h; these ask them, so that no caller restates one.
inline constexpr int32_t DEFAULT_RESOLUTION = VELM_DEFAULT_RESOLUTION;
inline constexpr int32_t DEFAULT_ORIENTATION = VELM_DEFAULT_ORIENTATION;
struct Bounds {
    int64_t lower = 0;
    int64_t upper = 0;
};
// The range of an option (VELM_OPTION_*); throws std::invalid_argument for
// a number that names none.
VELM_HOST_API Bounds optionBounds(int option);
// Throws Error(VELM_ERR_INVALID_ARGUMENT) naming `file` (none when empty),
// "NAME must be LOWER to UPPER, not VALUE", when value is outside the
// option's range.
VELM_HOST_API void checkOption(int option, int64_t value, const std::string& name, const std::string& file = {});
// What is wrong with `value`, a whole number in decimal digits (a sign
// allowed) however many, against bounds: "must be LOWER to UPPER, not
// VALUE" with VALUE as given (one past 64 bits is past every range, and is
// not named as some nearer number it was cut to), "must be a whole number,
// not VALUE" for text that is none; empty when it is within them.
VELM_HOST_API std::string rangeProblem(const Bounds& bounds, const std::string& value);
// "must be LOWER to UPPER, not SHOWN": the words of rangeProblem for a
// value a front end knows is out of range and shows its own way (1e+300).
VELM_HOST_API std::string outOfRangeText(const Bounds& bounds, const std::string& shown);
// The same check of a whole number written in decimal digits (a sign
// allowed) however many: one past 64 bits is out of every range, and the
// refusal names it as given, not as some nearer number it was cut to.
// Throws Error(VELM_ERR_INVALID_ARGUMENT) too for text that is no whole
// number ("NAME must be a whole number, not TEXT").
VELM_HOST_API void checkOptionText(int option, const std::string& value, const std::string& name,
                                   const std::string& file = {});
// The highest resolution the header of a width x height page holds: the
// short header's 16 bits, the long header's 31 for a page beyond 65535
// pixels either way.
VELM_HOST_API int32_t maxResolution(uint32_t width, uint32_t height);

// Resolutions in the range maxResolution gives the page and orientation
// 1..8 (velm/options.h); a write with others is refused with
// VELM_ERR_INVALID_ARGUMENT.
struct WriteOptions {
    int32_t xResolution = DEFAULT_RESOLUTION;
    int32_t yResolution = DEFAULT_RESOLUTION;
    int32_t orientation = DEFAULT_ORIENTATION;
    std::array<Colour, 2> colours{WHITE, BLACK};  // bit 1 is black ink by default
};

// Per-call settings of a read or a check.
struct ReadOptions {
    // The pixel limit for this call (0: none); unset, the filter's.
    std::optional<uint64_t> maxPixels;
    uint32_t ioBufferSize = 65536;  // bytes per read of the coded data
    // Find where the stream ends to the byte, and so count the bytes behind
    // it (ImageDescription::trailingByteCount): the decoder then reads a
    // byte at a time (the kernel reads ahead for it). A check always does.
    bool exactEnd = false;
};

// What a check found.
struct CheckReport {
    ImageDescription description;
    // Empty when the file decodes cleanly; else the first thing found, in
    // the words and with the row a read reports it in (FLT_READ_FAILED for
    // damage, ERROR_TRAILING_BYTES for bytes behind a complete stream, any
    // bytes after where the decoder's stream ends, counted in
    // description.trailingByteCount; ERROR_BAD_HEADER for bits per pixel
    // other than 1).
    std::optional<Error> finding;
    uint32_t rowsDecoded = 0;
};

// Fills `row` with packed row y; rows are asked for in order.
using RowSource = std::function<void(uint32_t y, uint8_t* row)>;
// Receives packed row y, valid until it returns; rows come in order.
using RowSink = std::function<void(uint32_t y, const uint8_t* row)>;

class Filter {
public:
    // Loads the module: the given path, or else VELM_FILTER_MODULE's (not in
    // a set-id program), else the one in the private folder velm/ beside
    // this library (installed) or beside it (a build tree). Throws
    // std::runtime_error, also when the program defines one of the names
    // the module imports the kernel's services by (velm/kernel.h).
    VELM_HOST_API static Filter load(const std::string& modulePath = {});
    // The module linked into this library (velm_host_static), with no file
    // to load: what load() with no path gives there, whatever
    // VELM_FILTER_MODULE says. Its modulePath() is "(built in)". Throws
    // std::runtime_error in the library that loads its module.
    VELM_HOST_API static Filter builtIn();
    // Where the module is looked for by default.
    VELM_HOST_API static std::string defaultModulePath();

    // Reads the header. Throws Error: FLT_NOT_RECOGNISED for another format,
    // ERROR_BAD_HEADER for a header cut short or a long header whose size
    // field is below its fields or past the file's end.
    VELM_HOST_API ImageDescription describe(const std::string& path) const;
    // The same of the first bytes of a file whose whole size is known
    // otherwise: the start of a stream, its rest counted as it went by.
    VELM_HOST_API ImageDescription describe(const std::string& path, uint64_t fileSize) const;
    // Decodes row by row; memory does not grow with the height. onStart, if
    // given, learns the image's description before the first row.
    //
    // Refused before anything is allocated (ERROR_PIXEL_LIMIT) when the
    // header declares more pixels than maxPixels(options). Memory for any
    // header is then bounded by the width alone: about 10 x width bytes (the
    // module's two change lists of 4 x (width + 6) bytes, at least 128 KiB
    // each, its row record of 2 x width + 8 and the packed row of width / 8
    // here) plus the I/O buffer and some 100 KiB of coder state.
    //
    // Damage fails with FLT_READ_FAILED and the row (Error::row) where it
    // shows: rows that decode to positions the encoder never makes, more
    // symbols in a row than its width allows, data that ends early; the rows
    // before it have reached the sink, the damaged one has not. A stream
    // whose bits after its code are not the encoder's zeros fails the same
    // way once every row has reached the sink (without a row).
    //
    // The module tells damage only by its result code, so its cause is the
    // host's (velm/results.h), at the row not delivered: "coded data
    // damaged" when the module's reads had not come to the end of the data,
    // "coded data damaged or cut short" when they had; "coded data ends
    // before it starts" (row 0) for a stream too short to start on;
    // "non-zero bits after the end of the code" after the last row. A check
    // uses the same words.
    VELM_HOST_API ImageDescription readRows(const std::string& path, const RowSink& sink, uint32_t ioBufferSize = 65536,
                                            const std::function<void(const ImageDescription&)>& onStart = {}) const;
    VELM_HOST_API ImageDescription readRows(const std::string& path, const RowSink& sink, const ReadOptions& options,
                                            const std::function<void(const ImageDescription&)>& onStart = {}) const;
    VELM_HOST_API Bitmap readImage(const std::string& path, ImageDescription* description = nullptr) const;
    VELM_HOST_API Bitmap readImage(const std::string& path, const ReadOptions& options,
                                   ImageDescription* description = nullptr) const;
    // Decodes the whole file through the loaded module, keeping no row, and
    // reports what it finds (CheckReport). Throws Error as readRows does for
    // a file it cannot start on: another format, a bad header, the limit.
    VELM_HOST_API CheckReport check(const std::string& path, const ReadOptions& options = {}) const;
    // Writes a new file through a temporary one beside it, renamed into
    // place on success; on failure nothing is left behind.
    // A target that exists and is not a regular file (a device, a FIFO) is
    // written in place; a symbolic link is followed; a replaced file keeps
    // its mode.
    VELM_HOST_API void writeRows(const std::string& path, uint32_t width, uint32_t height, const WriteOptions& options,
                                 const RowSource& source) const;
    // Writes to out.path(); the caller commits `out` (see velm/output_file.hpp).
    VELM_HOST_API void writeRows(OutputFile& out, uint32_t width, uint32_t height, const WriteOptions& options,
                                 const RowSource& source) const;
    VELM_HOST_API void writeImage(const std::string& path, const Bitmap& bitmap, const WriteOptions& options) const;
    // The module's hook export, as a kernel calls it.
    VELM_HOST_API int32_t hook() const;

    // The most pixels (declaredPixels) an image may declare to be read or
    // checked; 0 for no limit. DEFAULT_MAX_PIXELS unless set; a call's
    // ReadOptions::maxPixels stands in for it. describe never refuses a file
    // for its size.
    void setMaxPixels(uint64_t limit) { maxPixels_ = limit; }
    uint64_t maxPixels() const { return maxPixels_; }
    uint64_t maxPixels(const ReadOptions& options) const { return options.maxPixels.value_or(maxPixels_); }

    VELM_HOST_API const std::string& modulePath() const;

private:
    struct Module;
    std::shared_ptr<const Module> module_;
    uint64_t maxPixels_ = DEFAULT_MAX_PIXELS;
};

// A lenient read: what every output keeps of a damaged file. Reads as
// Filter::readRows does, but damage (FLT_READ_FAILED) once the description
// is known does not fail it: the rows before the damage have reached the
// sink, the rest reach it blank (bit value 0), and `warning` says so, naming
// the file `name`: "NAME: CAUSE at row N; rows from N on are blank", or
// "NAME: CAUSE; all rows kept" where it showed after the last row. Any other
// failure, and whatever the sink or onStart throws, passes through as it
// was thrown.
struct LenientRead {
    ImageDescription description;
    std::optional<std::string> warning;  // set when damage was passed over
};
VELM_HOST_API LenientRead readRowsKeepingDamage(const Filter& filter, const std::string& path, const std::string& name,
                                                const RowSink& sink, const ReadOptions& options = {},
                                                const std::function<void(const ImageDescription&)>& onStart = {});

// Throws Error(ERROR_PIXEL_LIMIT) naming the file and the declared size when
// width x height exceeds the limit (0: none). For readers of other formats too.
VELM_HOST_API void checkPixelLimit(const std::string& path, uint32_t width, uint32_t height, uint64_t limit);

// Why a file could not be opened for reading (or, forWriting, created), in
// the words the host's own errors use ("no such file", "is a directory", the
// system's own words for the rest), from the system's cause of the failed
// open (an errno value; 0 when unknown). For readers of other formats too,
// whose open failures are ERROR_OPEN_FAILED with this cause.
VELM_HOST_API std::string openFailureCause(int systemCause, bool forWriting);

}  // namespace velm
