// The C entry to whole-file conversion: the record as a request, checked
// by the one check every door calls, then the tool's own encode, decode and
// PDF paths.
#include "batch.h"
#include "c_convert.h"
#include "conversion.h"
#include "documents.h"
#include "ocr.h"
#include "c_bridge.hpp"
#include "request.h"
#include "velm/convert.h"

#include <algorithm>
#include <cstring>

using namespace velm;
using namespace velm::convert;
using namespace velm::raster;

namespace {

// A C record is completed with defaults by recordOf, turned into a ConversionRequest by requestOf,
// and run by convertWith, which has checkRequest judge it before convertFile, or convertBatchFile
// for a step of a batch, does the work. Another door enters at the second convertWith with a
// request of its own. checkConversion takes the same request through the check and the OCR lookup,
// and converts nothing. Refused arguments come out of both as VELM_ERR_INVALID_ARGUMENT.
[[noreturn]] void invalid(const std::string& cause) { throw Error(VELM_ERR_INVALID_ARGUMENT, "", cause); }

// Only null means not given: an empty string stays a given value, for the check to judge.
std::optional<std::string> textOf(const char* text) { return text ? std::optional<std::string>(text) : std::nullopt; }

// A number of the record: its "not given" marker, which is in no option's
// range, or the value for the check to hold to the option's range.
std::optional<int64_t> numberOf(int64_t value, int64_t notGiven) {
    return value == notGiven ? std::nullopt : std::optional<int64_t>(value);
}

VelmConvertOptions recordOf(const VelmConvertOptions* options, size_t optionsSize) {
    VelmConvertOptions o;
    velmConvertOptionsInit(&o, sizeof o);
    // A shorter record overwrites only the fields it has, and the later ones keep their defaults;
    // a longer one is cut. With null options the size is not looked at.
    if (options) std::memcpy(&o, options, std::min(optionsSize, sizeof o));
    return o;
}

}  // namespace

namespace velm::convert {

ConversionRequest requestOf(const VelmConvertOptions& o, const char* output) {
    ConversionRequest r;
    r.door = Door::C;
    // Null becomes empty, which convertWith refuses and velmConvertCheckOcr relies on, having no
    // output to name.
    r.output = output ? output : "";
    r.to = textOf(o.to);
    r.inFormat = textOf(o.inFormat);
    r.threshold = numberOf(o.threshold, VELM_THRESHOLD_NOT_GIVEN);
    r.page = numberOf(o.page, VELM_PAGE_NOT_GIVEN);
    r.lenient = o.lenient != 0;
    r.xResolution = numberOf(o.xResolution, VELM_RESOLUTION_NOT_GIVEN);
    r.yResolution = numberOf(o.yResolution, VELM_RESOLUTION_NOT_GIVEN);
    r.orientation = numberOf(o.orientation, VELM_ORIENTATION_NOT_GIVEN);
    r.colour0 = textOf(o.colour0);
    r.colour1 = textOf(o.colour1);
    r.title = textOf(o.title);
    r.author = textOf(o.author);
    r.subject = textOf(o.subject);
    r.keywords = textOf(o.keywords);
    r.pdfa = o.pdfa != 0;
    // Has no "not given" marker: the default comes from velmConvertOptionsInit, and a caller's
    // value goes through as it is.
    r.maxPixels = o.maxPixels;
    r.ocr = textOf(o.ocr);
    r.ocrDpi = numberOf(o.ocrDpi, VELM_RESOLUTION_NOT_GIVEN);
    r.ocrData = textOf(o.ocrData);
    // 0, the record's default, is no limit; anything else is held to the range.
    if (o.ocrTimeout != 0) r.ocrTimeout = o.ocrTimeout;
    r.sidecar = textOf(o.sidecar);
    r.hocr = textOf(o.hocr);
    r.alto = textOf(o.alto);
    r.pdfCodec = textOf(o.pdfCodec);
    r.storedRows = o.storedRows != 0;
    r.skipText = o.skipText != 0;
    r.redoOcr = o.redoOcr != 0;
    r.rotatePages = o.rotatePages != 0;
    return r;
}

void checkConversion(const ConversionRequest& request) {
    try {
        // The languages and data looked for are those checkRequest settled, so the order is fixed.
        // An Error from either call passes through with its own code; only UsageError is
        // translated.
        checkOcr(checkRequest(request).ocr);
    } catch (const UsageError& e) {
        invalid(e.what());
    }
}

int32_t convertWith(const VelmFilter* filter, const char* input, ConversionRequest request,
                    std::optional<bool> batchAllPages, const std::function<void(const std::string&)>& warn) {
    return guardedCall([&] {
        if (!filter || !input || request.output.empty()) invalid("a filter, an input and an output are needed");
        // Tests whether a value was given, not the value: false still makes a batch step, with
        // allPages false and batch true, while nullopt leaves the request as it came. Both fields
        // must be set before checkRequest sees them.
        if (batchAllPages) {
            request.allPages = *batchAllPages;
            request.batch = true;
        }
        try {
            const Conversion c = checkRequest(request);
            const std::string& output = request.output;
            const EncodeSettings& s = c.encode;
            Filter f = filterOf(filter);
            f.setMaxPixels(c.maxPixels);
            Hooks hooks;
            hooks.warn = warn;
            // This path opens the input by its name itself, so no InputFile is made here: a pipe
            // could be read only once.
            if (batchAllPages)
                return convertBatchFile(f, input, output, *c.to, c.allPages, s, hooks, c.ocr, c.pdfCodec, c.pdf);
            // Opened only after the check, so a refused request reads nothing from a stream.
            const InputFile in(input, {s.inFormat});
            // A single conversion passes false for all pages, whatever the request holds.
            convertFile(f, in, output, *c.to, false, s, c.pdf, hooks, c.ocr, c.pdfCodec);
        } catch (const UsageError& e) {
            // Also catches a UsageError raised by the conversion once it has seen the files, so
            // the whole work stays inside the try.
            invalid(e.what());
        }
    });
}

int32_t convertWith(const VelmFilter* filter, const char* input, const char* output,
                    const VelmConvertOptions* options, size_t optionsSize, std::optional<bool> batchAllPages) {
    const VelmConvertOptions o = recordOf(options, optionsSize);
    std::function<void(const std::string&)> warn;
    // Holds o by reference, which lasts until the conversion below returns. The message pointer is
    // good only during the callback. Without a callback warn stays empty, and that choice reaches
    // the hooks as it is.
    if (o.warn) warn = [&o](const std::string& message) { o.warn(o.warnUser, message.c_str()); };
    return convertWith(filter, input, requestOf(o, output), batchAllPages, warn);
}

}  // namespace velm::convert

extern "C" {

int32_t velmConvertCheckOcr(const VelmConvertOptions* options, size_t optionsSize) {
    return guardedCall([&] { checkConversion(requestOf(recordOf(options, optionsSize), nullptr)); });
}

void velmConvertOptionsInit(VelmConvertOptions* options, size_t optionsSize) {
    if (!options) return;
    // Zeroes the record first, so text pointers start as null, not given, and flags as off; the
    // fields set below are those given a default by name.
    VelmConvertOptions d{};
    d.threshold = VELM_THRESHOLD_NOT_GIVEN;
    d.page = VELM_PAGE_NOT_GIVEN;
    d.xResolution = d.yResolution = VELM_RESOLUTION_NOT_GIVEN;
    d.orientation = VELM_ORIENTATION_NOT_GIVEN;
    d.maxPixels = VELM_DEFAULT_MAX_PIXELS;
    std::memcpy(options, &d, std::min(optionsSize, sizeof d));
}

int32_t velmConvert(const VelmFilter* filter, const char* input, const char* output,
                    const VelmConvertOptions* options, size_t optionsSize) {
    // The nullopt keeps this out of the batch path; false would select it.
    return convertWith(filter, input, output, options, optionsSize, std::nullopt);
}

}  // extern "C"
