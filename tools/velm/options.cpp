// Options that several commands share.
#include "commands.h"

#include <algorithm>
#include <filesystem>

namespace velm::tool {

using namespace velm::convert;
using namespace velm::raster;

namespace {

// An option's range as the host checks it (velm/options.h).
CLI::Range rangeOf(int option) {
    const Bounds b = optionBounds(option);
    return CLI::Range(b.lower, b.upper);
}

}  // namespace

void addMaxPixels(CLI::App* cmd, uint64_t& maxPixels) {
    cmd->add_option("--max-pixels", maxPixels,
                    "refuse images that declare more pixels than N (default " + std::to_string(DEFAULT_MAX_PIXELS) +
                        ", twice an A0 page at 600 dpi; 0 for no limit)")
        ->check(rangeOf(VELM_OPTION_MAX_PIXELS));
}

void addInFormat(CLI::App* cmd, std::string& inFormat, bool velm) {
    cmd->add_option("--in-format", inFormat,
                    std::string("input format: ") + (velm ? "velm, " : "") +
                        "pbm (any netpbm file: PBM, PGM, PPM, PAM), png, tiff or pdf; default: by content, then "
                        "extension");
}

void addThreshold(CLI::App* cmd, std::optional<int>& threshold) {
    cmd->add_option("--threshold", threshold,
                    "for an image of more than two colours: a pixel whose luminance (Rec. 601, (299 R + 587 G + 114 B) / 1000, "
                    "0-255, after any alpha is laid on white) is below T becomes ink")
        ->check(rangeOf(VELM_OPTION_THRESHOLD));
}

void addOcrOptions(CLI::App* cmd, OcrSettings& ocr) {
    auto* languages = cmd->add_option(
        "--ocr", ocr.languages,
        "put the text of each page under its image, searchable and copyable: LANG is the language of the "
        "pages as tesseract names it (eng, deu, eng+deu); each needs its data (Debian: tesseract-ocr-LANG)");
    languages->type_name("LANG");
    cmd->add_option("--ocr-dpi", ocr.dpi,
                    "with --ocr: the resolution to recognise the pages at, in place of theirs (default: the "
                    "page's, else " + std::to_string(DEFAULT_RESOLUTION) + ")")
        ->check(rangeOf(VELM_OPTION_RESOLUTION))
        ->needs(languages);
    cmd->add_option("--ocr-data", ocr.dataPath, "with --ocr: the folder of tesseract's language data (default: "
                                                "the system's)")
        ->type_name("DIR")
        ->needs(languages);
}

void addPdfCodec(CLI::App* cmd, std::optional<PdfCodec>& codec) {
    cmd->add_option_function<std::string>(
           "--pdf-codec", [&codec](const std::string& name) { codec = pdfCodecFromName(name); },
           "with a PDF output: how its page images are coded, g4 (default; every PDF reader decodes it) or jbig2 "
           "(lossless too, about 0.7 of G4's bytes on scanned pages; every current viewer decodes it)")
        ->type_name("CODEC")
        ->check([](const std::string& name) {
            return pdfCodecFromName(name) ? std::string() : "not a PDF codec: " + name + " (g4 or jbig2)";
        });
}

void addVerbosity(CLI::App* cmd, VerbosityFlags& flags, const std::string& quiet, const std::string& verbose) {
    auto* q = cmd->add_flag("-q,--quiet", flags.quiet, quiet);
    cmd->add_flag("-v,--verbose", flags.verbose, verbose)->excludes(q);
}

void addEncodeOptions(CLI::App* cmd, EncodeArgs& a) {
    EncodeSettings& s = a.settings;
    addInFormat(cmd, a.inFormat, false);
    addThreshold(cmd, s.read.threshold);
    cmd->add_option("--page", s.read.page, "page of a TIFF or PDF to take, counted from 0 (default: the first, "
                                           "saying so when there are more)")
        ->check(rangeOf(VELM_OPTION_PAGE));
    cmd->add_flag("--lenient", s.read.lenient,
                  "on a read error in a PBM, PNG or TIFF (and, in convert, on a damaged stream of the format), "
                  "keep the rows read before it, leave the rest blank and warn");
    // The widest range the header holds; the write holds each page to its
    // own header's (1 to 65535 unless the page is beyond 65535 pixels).
    const CLI::Range resolutions = rangeOf(VELM_OPTION_LONG_HEADER_RESOLUTION);
    cmd->add_option("--resolution", a.resolution,
                    "resolution in dpi, both directions (default: the input's, else " +
                        std::to_string(DEFAULT_RESOLUTION) + "; at most " +
                        std::to_string(optionBounds(VELM_OPTION_RESOLUTION).upper) + " unless the page is wider or taller)")
        ->check(resolutions);
    cmd->add_option("--xres", s.xResolution, "horizontal resolution in dpi")->check(resolutions);
    cmd->add_option("--yres", s.yResolution, "vertical resolution in dpi")->check(resolutions);
    cmd->add_option("--orientation", s.orientation,
                    "orientation to store: 1 top-down, 2 to 8 (TIFF's codes) are stored as other")
        ->check(rangeOf(VELM_OPTION_ORIENTATION));
    cmd->add_option("--colour0", a.colour0, "colour of bit value 0: #rgb, #rrggbb, white or black");
    cmd->add_option("--colour1", a.colour1, "colour of bit value 1: #rgb, #rrggbb, white or black");
    addMaxPixels(cmd, a.maxPixels);
}

bool finishEncodeOptions(CLI::App* cmd, EncodeArgs& a) {
    EncodeSettings& s = a.settings;
    s.read.pageGiven = cmd->count("--page") > 0;
    s.read.maxPixels = a.maxPixels;
    if (!a.inFormat.empty()) {
        s.inFormat = formatFromName(a.inFormat);
        if (!s.inFormat) { reportUsage("unknown input format: " + a.inFormat); return false; }
    }
    if (a.resolution) {
        if (!s.xResolution) s.xResolution = a.resolution;
        if (!s.yResolution) s.yResolution = a.resolution;
    }
    for (auto [text, out] : {std::pair{&a.colour0, &s.colour0}, std::pair{&a.colour1, &s.colour1}}) {
        if (text->empty()) continue;
        *out = colour::parseColour(*text);
        if (!*out) { reportUsage("not a colour: " + *text); return false; }
    }
    return true;
}

namespace {

std::string listed(const std::vector<std::string>& items, const char* last) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i)
        out += (i == 0 ? "" : i + 1 == items.size() ? std::string(" ") + last + " " : ", ") + items[i];
    return out;
}

std::string shownName(Format f) {
    std::string n = formatName(f);
    if (f != Format::Velm)
        std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return n;
}

}  // namespace

std::optional<Format> outputFormat(const OutputRule& rule, const std::string& out, const std::string& given) {
    std::vector<std::string> names, shown, extensions;
    for (Format f : rule.writes) {
        names.push_back(formatName(f));
        shown.push_back(shownName(f));
        extensions.push_back(extensionOf(f));
    }
    const std::string writes = std::string(rule.command) + " writes " + listed(shown, "or");
    const std::string hint = "name it " + listed(extensions, "or") + ", or use " + rule.option + " " +
                             listed(names, "or");
    auto written = [&](Format f) { return std::find(rule.writes.begin(), rule.writes.end(), f) != rule.writes.end(); };
    // What the name says: the format of its extension, as the tool writes it
    // (a PBM is never named .pgm, .ppm or .pam), or an extension of none.
    std::string ext = out == "-" ? std::string() : std::filesystem::path(out).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == ".") ext.clear();
    if (given.empty() && (ext == ".pgm" || ext == ".ppm" || ext == ".pam")) {
        reportUsage(out + ": the name says " + ext.substr(1) + ", but " + writes + " (" + hint + ")");
        return std::nullopt;
    }
    const auto named = ext.empty() ? std::nullopt : formatFromName(ext.substr(1));
    const bool stream = isStream(out);

    if (!given.empty()) {
        const auto f = formatFromName(given);
        if (!f || !written(*f)) {
            reportUsage("unknown output format '" + given + "' (" + writes + ")");
            return std::nullopt;
        }
        if (!rule.optionOverridesName && named && *named != *f) {
            reportUsage(out + ": the name says " + formatName(*named) + ", but " + rule.command + " writes " +
                        formatName(*f) + " (name it " + extensionOf(*f) + ")");
            return std::nullopt;
        }
        return f;
    }
    if (named) {
        if (written(*named)) return named;
        reportUsage(out + ": the name says " + formatName(*named) + ", but " + writes + " (" + hint + ")");
        return std::nullopt;
    }
    if (stream && rule.stream) return rule.stream;
    if (ext.empty() && !stream && rule.unnamed) return rule.unnamed;
    reportUsage(out + ": unknown output format (" + hint + ")");
    return std::nullopt;
}

bool standardInputOnce(const std::vector<std::string>& files) {
    if (std::count(files.begin(), files.end(), "-") <= 1) return true;
    reportUsage("standard input ('-') can be read only once");
    return false;
}

}  // namespace velm::tool
