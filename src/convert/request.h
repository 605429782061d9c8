// One conversion as a caller asks for it, whichever door it comes through
// (the tool's commands, velmConvert and the batch's C entry, Python), and
// the one check of it: each value in its range, the rules between the
// options, and the output's name against the format asked for. Every door
// builds a ConversionRequest and calls checkRequest(), so that each gives
// the same answer in the same words, naming the options as that door
// spells them. The options are described once here too, so that the tool's
// help and Python's come from the same words.
#pragma once

#include "conversion.h"

#include <optional>
#include <string>
#include <vector>

namespace velm::convert {

// Who is asking, for the names the messages give the options.
enum class Door { Tool, C, Python };

// Every option of a conversion, and the batch's own.
enum class RequestOption {
    To,
    InFormat,
    Threshold,
    Page,
    Lenient,
    Resolution,
    XResolution,
    YResolution,
    Orientation,
    Colour0,
    Colour1,
    Title,
    Author,
    Subject,
    Keywords,
    Pdfa,
    MaxPixels,
    Ocr,
    OcrDpi,
    OcrData,
    OcrTimeout,
    SkipText,
    RedoOcr,
    Sidecar,
    Hocr,
    Alto,
    RotatePages,
    PdfCodec,
    AllPages,
    StoredRows,
    Force,
    OutputDir,
};

// An option's names at each door ("--ocr-dpi", "ocr_dpi", "ocrDpi"), and
// the one description of it that the tool's and Python's help show.
struct OptionDescription {
    RequestOption option;
    const char* tool;
    const char* python;
    const char* c;
    std::string help;
};
const std::vector<OptionDescription>& optionDescriptions();
const OptionDescription& describe(RequestOption option);
// The option's name at `door`.
std::string optionName(RequestOption option, Door door);

// What a door (a command of the tool, the C entry) writes: the formats,
// and the one it takes for a name without an extension, or for a stream,
// when no format is given. `command` names it in messages ("decode"; empty
// for the library's entries, "the conversion" then).
struct OutputRule {
    std::string command;
    std::vector<raster::Format> writes;
    std::optional<raster::Format> unnamed;
    std::optional<raster::Format> stream;
    std::string option;  // the tool's name for the format option, where not --to ("--format")
};
// Every format, named or asked for, and no default: the C entry and Python.
OutputRule anyFormat();

// The request as given: a field not given is empty. Numbers are checked
// against the host's table (velm/options.h), texts parsed here.
struct ConversionRequest {
    Door door = Door::C;
    OutputRule rule = anyFormat();
    std::string output;              // as named; "-" the standard output; empty: the plan names it by `to`
    bool outputIsStream = false;     // a pipe or a device ("-" is one whatever this says)
    std::optional<std::string> to;   // the format asked for
    std::optional<std::string> inFormat, colour0, colour1, title, author, subject, keywords;
    std::optional<int64_t> threshold, page, resolution, xResolution, yResolution, orientation;
    bool lenient = false;
    uint64_t maxPixels = DEFAULT_MAX_PIXELS;
    std::optional<std::string> ocr, ocrData;
    std::optional<std::string> sidecar, hocr, alto;  // files of the text beside the PDF
    std::optional<int64_t> ocrDpi;
    std::optional<double> ocrTimeout;  // seconds
    bool rotatePages = false;  // with ocr: each page turned by /Rotate to read upright
    bool skipText = false, redoOcr = false;  // with ocr: a page with text of its own kept, or recognised anew
    std::optional<std::string> pdfCodec;
    bool allPages = false;
    bool storedRows = false;  // PBM and PNG: a bottom-up page in its stored rows, not upright
    bool pdfa = false;        // PDF/A-2
    bool batch = false;       // one file of many inputs' (convert, velm.batch, velmBatchPlan)
};

// The request once checked: what the conversion does.
struct Conversion {
    // Empty only for a request that names neither an output nor a format
    // (a check before a batch's format is known): the rules of one format
    // wait until it is.
    std::optional<raster::Format> to;
    EncodeSettings encode;
    OcrSettings ocr;
    raster::PdfMetadata pdf;  // title (empty: the default name), author, subject, keywords, PDF/A
    std::optional<raster::PdfCodec> pdfCodec;  // of a PDF's images; none: G4
    uint64_t maxPixels = DEFAULT_MAX_PIXELS;  // also in encode.read: the filter's limit for a read of the format
    bool allPages = false;
};

// The one check of a conversion request. Throws UsageError, in the words
// of the request's door, for a value out of its range, text that is not
// understood, an output name that does not say a format the door writes or
// that names another than the one asked for, and every rule between the
// options (one row each of the table in request.cpp).
Conversion checkRequest(const ConversionRequest& request);

}  // namespace velm::convert
