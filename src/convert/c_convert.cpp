// The C entry to whole-file conversion: options checked as the tool checks
// its own, then the tool's own encode, decode and PDF paths.
#include "batch.h"
#include "c_convert.h"
#include "conversion.h"
#include "documents.h"
#include "ocr.h"
#include "c_bridge.hpp"
#include "velm/convert.h"

#include <algorithm>
#include <cstring>

using namespace velm;
using namespace velm::convert;
using namespace velm::raster;

namespace {

[[noreturn]] void invalid(const std::string& cause) { throw Error(VELM_ERR_INVALID_ARGUMENT, "", cause); }

// The record's numbers: each its "not given" marker or a value its option
// takes (velm/options.h), so that no mistaken value passes for the marker.
bool given(int64_t value, int64_t notGiven, int option, const char* name) {
    if (value == notGiven) return false;
    checkOption(option, value, name);
    return true;
}

OcrSettings ocrSettings(const VelmConvertOptions& o) {
    OcrSettings s;
    if (o.ocr) s.languages = o.ocr;
    if (given(o.ocrDpi, VELM_RESOLUTION_NOT_GIVEN, VELM_OPTION_RESOLUTION, "ocrDpi")) s.dpi = o.ocrDpi;
    if (o.ocrData) s.dataPath = o.ocrData;
    if (!s && (s.dpi || !s.dataPath.empty())) invalid("a resolution or a data folder for OCR needs the languages to recognise");
    return s;
}

// The PDF image codec the record names, if any.
std::optional<PdfCodec> pdfCodec(const VelmConvertOptions& o) {
    if (!o.pdfCodec) return std::nullopt;
    const auto codec = pdfCodecFromName(o.pdfCodec);
    if (!codec) invalid("unknown PDF codec: " + std::string(o.pdfCodec) + " (g4 or jbig2)");
    return codec;
}

// The tool's settings from the C record; throws Error when one does not fit.
EncodeSettings encodeSettings(const VelmConvertOptions& o) {
    EncodeSettings s;
    if (o.inFormat) {
        s.inFormat = formatFromName(o.inFormat);
        if (!s.inFormat) invalid("unknown input format: " + std::string(o.inFormat));
    }
    if (given(o.threshold, VELM_THRESHOLD_NOT_GIVEN, VELM_OPTION_THRESHOLD, "threshold")) s.read.threshold = o.threshold;
    if (given(o.page, VELM_PAGE_NOT_GIVEN, VELM_OPTION_PAGE, "page")) {
        s.read.page = uint32_t(o.page);
        s.read.pageGiven = true;
    }
    s.read.lenient = o.lenient != 0;
    s.read.maxPixels = o.maxPixels;
    // The widest range here; the write holds the page to its header's.
    for (auto [value, out, name] : {std::tuple{o.xResolution, &s.xResolution, "xResolution"},
                                    std::tuple{o.yResolution, &s.yResolution, "yResolution"}})
        if (given(value, VELM_RESOLUTION_NOT_GIVEN, VELM_OPTION_LONG_HEADER_RESOLUTION, name)) *out = value;
    if (s.xResolution && !s.yResolution) s.yResolution = s.xResolution;
    if (given(o.orientation, VELM_ORIENTATION_NOT_GIVEN, VELM_OPTION_ORIENTATION, "orientation"))
        s.orientation = o.orientation;
    for (auto [text, out] : {std::pair{o.colour0, &s.colour0}, std::pair{o.colour1, &s.colour1}}) {
        if (!text) continue;
        *out = colour::parseColour(text);
        if (!*out) invalid("not a colour: " + std::string(text));
    }
    return s;
}

}  // namespace

namespace velm::convert {

int32_t convertWith(const VelmFilter* filter, const char* input, const char* output,
                    const VelmConvertOptions* options, size_t optionsSize, std::optional<bool> batchAllPages) {
    return guardedCall([&] {
        if (!filter || !input || !output) invalid("a filter, an input and an output are needed");
        VelmConvertOptions o;
        velmConvertOptionsInit(&o, sizeof o);
        if (options) std::memcpy(&o, options, std::min(optionsSize, sizeof o));
        const auto to = o.to ? formatFromName(o.to) : formatFromExtension(output);
        if (!to) invalid(o.to ? "unknown output format: " + std::string(o.to)
                              : std::string(output) + ": unknown output format (name it .velm, .pbm, .png, .tif or .pdf, or give one)");
        const EncodeSettings s = encodeSettings(o);
        try {
            checkSettingsFor(*to, s);
        } catch (const UsageError& e) {
            invalid(e.what());
        }
        const OcrSettings ocr = ocrSettings(o);
        const std::optional<PdfCodec> codec = pdfCodec(o);
        checkPdfCodecFor(*to, codec, output);
        Filter f = filterOf(filter);
        f.setMaxPixels(o.maxPixels);
        Hooks hooks;
        if (o.warn) hooks.warn = [&](const std::string& message) { o.warn(o.warnUser, message.c_str()); };
        try {
            if (batchAllPages) return convertBatchFile(f, input, output, *to, *batchAllPages, s, hooks, ocr, codec);
            const InputFile in(input);
            if (*to == Format::Velm) encodeFile(f, in, output, s, hooks);
            else if (*to == Format::Pdf) writePdf(f, in, output, o.title ? o.title : "", s.read, hooks, ocr, codec);
            else decodeFile(f, in, output, *to, s.read, hooks, ocr, codec);
        } catch (const UsageError& e) {
            invalid(e.what());
        }
    });
}

}  // namespace velm::convert

extern "C" {

int32_t velmConvertCheckOcr(const VelmConvertOptions* options, size_t optionsSize) {
    return guardedCall([&] {
        VelmConvertOptions o;
        velmConvertOptionsInit(&o, sizeof o);
        if (options) std::memcpy(&o, options, std::min(optionsSize, sizeof o));
        checkOcr(ocrSettings(o));
        return VELM_OK;
    });
}

void velmConvertOptionsInit(VelmConvertOptions* options, size_t optionsSize) {
    if (!options) return;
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
    return convertWith(filter, input, output, options, optionsSize, std::nullopt);
}

}  // extern "C"
