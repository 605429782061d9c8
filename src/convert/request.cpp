// The one check of a conversion request, and the one description of each
// option, for every door.
#include "request.h"
#include "ocr_languages.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <tuple>

namespace velm::convert {

using namespace velm::raster;

// Each row holds the option, its name in the tool, in Python and in C, and its help. The list is
// built once, on the first call, and lives to the end of the program, so references that describe
// hands out stay valid. The C name does not identify an option by itself: Resolution and
// XResolution share xResolution.
const std::vector<OptionDescription>& optionDescriptions() {
    using O = RequestOption;
    static const std::vector<OptionDescription> options{
        {O::To, "--to", "to", "to", "target format: velm, pbm, png, tiff or pdf"},
        {O::InFormat, "--in-format", "in_format", "inFormat",
         "input format: velm, pbm (any netpbm file: PBM, PGM, PPM, PAM), png, tiff or pdf; default: by content, "
         "then extension"},
        {O::Threshold, "--threshold", "threshold", "threshold",
         "for an image of more than two colours: a pixel whose luminance (Rec. 601, (299 R + 587 G + 114 B) / "
         "1000, 0-255, after any alpha is laid on white) is below T becomes ink"},
        {O::Page, "--page", "page", "page",
         "page of a TIFF or PDF to take, counted from 0 (default: the first, saying so when there are more)"},
        {O::Lenient, "--lenient", "lenient", "lenient",
         "on a read error in an input (a cut PBM, PNG or TIFF, a damaged stream of the format), keep the rows "
         "read before it, leave the rest of the page blank and warn"},
        {O::Resolution, "--resolution", "resolution", "xResolution",
         "resolution to store in dpi, both directions (default: the input's, else " +
             std::to_string(DEFAULT_RESOLUTION) + "; at most " + std::to_string(optionBounds(VELM_OPTION_RESOLUTION).upper) +
             " unless the page is wider or taller)"},
        {O::XResolution, "--xres", "xres", "xResolution", "horizontal resolution to store in dpi"},
        {O::YResolution, "--yres", "yres", "yResolution", "vertical resolution to store in dpi"},
        {O::Orientation, "--orientation", "orientation", "orientation",
         "orientation to store: 1 top-down, 2 to 8 (TIFF's codes) are stored as other"},
        {O::Colour0, "--colour0", "colour0", "colour0", "colour of bit value 0 to store: #rgb, #rrggbb, white or black"},
        {O::Colour1, "--colour1", "colour1", "colour1", "colour of bit value 1 to store: #rgb, #rrggbb, white or black"},
        {O::Title, "--title", "title", "title", "PDF title (default: the name of the input, or of join's output)"},
        {O::Author, "--author", "author", "author", "PDF author, in the document information and its XMP"},
        {O::Subject, "--subject", "subject", "subject", "PDF subject (a description of the document)"},
        {O::Keywords, "--keywords", "keywords", "keywords", "PDF keywords, as one text (\"scan, letter, 1987\")"},
        {O::Pdfa, "--pdfa", "pdfa", "pdfa",
         "write PDF/A-2 (level U), the form archives keep: XMP metadata in step with the document information, "
         "an sRGB output intent, every font embedded; the page images are the very streams of the plain PDF"},
        {O::MaxPixels, "--max-pixels", "max_pixels", "maxPixels",
         "refuse images that declare more pixels than N (default " + std::to_string(DEFAULT_MAX_PIXELS) +
             ", twice an A0 page at 600 dpi; 0 for no limit)"},
        {O::Ocr, "--ocr", "ocr", "ocr",
         "put the text of each page under its image, searchable and copyable: LANG is the language of the pages "
         "as tesseract names it (eng, deu, eng+deu, script/Latin); each needs its data (Debian: "
         "tesseract-ocr-LANG, tesseract-ocr-script-latn)"},
        {O::OcrDpi, "--ocr-dpi", "ocr_dpi", "ocrDpi",
         "with --ocr: the resolution to recognise the pages at, in place of theirs (default: the page's, else " +
             std::to_string(DEFAULT_RESOLUTION) + ")"},
        {O::OcrData, "--ocr-data", "ocr_data", "ocrData",
         "with --ocr: the folder of tesseract's language data (default: the system's)"},
        {O::OcrTimeout, "--ocr-timeout", "ocr_timeout", "ocrTimeout",
         "with --ocr: the seconds a page's recognition may take; a page that takes longer is kept without text, "
         "with a warning (default: no limit)"},
        {O::SkipText, "--skip-text", "skip_text", "skipText",
         "with --ocr: keep the text a page has already (a searchable PDF's) and recognise only pages without "
         "(without it or --redo-ocr, such a page is refused; without --ocr, its text is always kept)"},
        {O::RedoOcr, "--redo-ocr", "redo_ocr", "redoOcr",
         "with --ocr: drop the text a page has already (a searchable PDF's) and recognise every page anew"},
        {O::Sidecar, "--sidecar", "sidecar", "sidecar",
         "with --ocr: also write the recognised text to FILE, plain UTF-8, the pages' texts in order with a form "
         "feed between them (not with convert, whose outputs are many)"},
        {O::Hocr, "--hocr", "hocr", "hocr",
         "with --ocr: also write the text to FILE as hOCR (XHTML): every page, block, line and word with its box "
         "in the page's pixels and each word's confidence (not with convert)"},
        {O::Alto, "--alto", "alto", "alto",
         "with --ocr: also write the text to FILE as ALTO (version 3 XML): every page, block, line and word with "
         "its box in pixels and each word's confidence (not with convert)"},
        {O::RotatePages, "--rotate-pages", "rotate_pages", "rotatePages",
         "with --ocr: turn each page that reads sideways or upside down (as the engine's orientation data, "
         "Debian's tesseract-ocr-osd, finds it) by the PDF page's /Rotate, its image as it is, and recognise it "
         "upright"},
        {O::PdfCodec, "--pdf-codec", "pdf_codec", "pdfCodec",
         "with a PDF output: how its page images are coded, g4 (default; every PDF reader decodes it) or jbig2 "
         "(lossless too, about 0.7 of G4's bytes on scanned pages; every current viewer decodes it)"},
        {O::AllPages, "--all-pages", "all_pages", "allPages",
         "with --to velm, pbm or png: every page of a multi-page input as a file of its own, NAME-001.EXT, "
         "NAME-002.EXT and so on (without it, the first page; TIFF and PDF outputs hold every page)"},
        {O::StoredRows, "--stored-rows", "stored_rows", "storedRows",
         "PBM and PNG: keep the rows of a page stored bottom-up in their stored order (default: turned upright, "
         "as the page is seen; TIFF and PDF keep the stored order and say how the page is seen)"},
        {O::Force, "--force", "force", "force", "redo outputs that exist"},
        {O::OutputDir, "--output-dir", "out_dir", "outputDir", "folder for the outputs (default: beside each input)"},
    };
    return options;
}

// A plain search through the list. An option added to the enum without a row still compiles, and
// shows up as the logic_error below when its name is first asked for.
const OptionDescription& describe(RequestOption option) {
    for (const OptionDescription& d : optionDescriptions())
        if (d.option == option) return d;
    throw std::logic_error("an option without a description");
}

// A door that is neither the tool nor Python gets the C name.
std::string optionName(RequestOption option, Door door) {
    const OptionDescription& d = describe(option);
    return door == Door::Tool ? d.tool : door == Door::Python ? d.python : d.c;
}

// Allows all five formats but sets none for a stream or for a name without an extension. Under
// this rule such an output needs a format asked for, or outputFormat refuses it.
OutputRule anyFormat() {
    return {"", {Format::Velm, Format::Pbm, Format::Png, Format::Tiff, Format::Pdf}, std::nullopt, std::nullopt, ""};
}

namespace {

using O = RequestOption;

// The rules between options, one row each: an option given needs another
// given too, or goes only into a conversion to one format. A rule a new
// option brings is a row here (its name and help a row above).
struct Rule {
    // A row does nothing unless given() finds this option in the request. The other fields are
    // separate conditions, and one left unset asks for nothing. An option may stand in several
    // rows, as SkipText does: one ties it to Ocr, another keeps it apart from RedoOcr.
    RequestOption option;
    std::optional<RequestOption> needs;
    std::optional<Format> onlyTo;
    std::optional<RequestOption> notWith = std::nullopt;
    bool oneDocument = false;  // names one file, so not given to each of a batch's documents
};
// checkRequest goes through the rows from the top and stops at the first one broken, so their
// order decides which message a user sees. With --sidecar but no --ocr, the missing --ocr is
// reported even if the output is not a PDF. A conflict needs one row for the pair, as it holds
// only when both are given.
const Rule RULES[] = {
    {O::OcrDpi, O::Ocr, std::nullopt},
    {O::OcrData, O::Ocr, std::nullopt},
    {O::OcrTimeout, O::Ocr, std::nullopt},
    {O::SkipText, O::Ocr, std::nullopt},
    {O::RedoOcr, O::Ocr, std::nullopt},
    {O::RotatePages, O::Ocr, std::nullopt},
    {O::SkipText, std::nullopt, std::nullopt, O::RedoOcr},
    {O::Sidecar, O::Ocr, std::nullopt, std::nullopt, true},
    {O::Hocr, O::Ocr, std::nullopt, std::nullopt, true},
    {O::Alto, O::Ocr, std::nullopt, std::nullopt, true},
    {O::Ocr, std::nullopt, Format::Pdf},
    {O::PdfCodec, std::nullopt, Format::Pdf},
    {O::Pdfa, std::nullopt, Format::Pdf},
    {O::Author, std::nullopt, Format::Pdf},
    {O::Subject, std::nullopt, Format::Pdf},
    {O::Keywords, std::nullopt, Format::Pdf},
    // What only a file of the format stores: elsewhere refused, not dropped.
    {O::Resolution, std::nullopt, Format::Velm},
    {O::XResolution, std::nullopt, Format::Velm},
    {O::YResolution, std::nullopt, Format::Velm},
    {O::Orientation, std::nullopt, Format::Velm},
    {O::Colour0, std::nullopt, Format::Velm},
    {O::Colour1, std::nullopt, Format::Velm},
};

// Decides what counts as given for RULES. An optional value counts when it is present, a flag when
// it is true, so a flag explicitly set to false is the same as one left out.
bool given(RequestOption option, const ConversionRequest& r) {
    switch (option) {
    case O::To: return r.to.has_value();
    case O::InFormat: return r.inFormat.has_value();
    case O::Threshold: return r.threshold.has_value();
    case O::Page: return r.page.has_value();
    case O::Lenient: return r.lenient;
    case O::Resolution: return r.resolution.has_value();
    case O::XResolution: return r.xResolution.has_value();
    case O::YResolution: return r.yResolution.has_value();
    case O::Orientation: return r.orientation.has_value();
    case O::Colour0: return r.colour0.has_value();
    case O::Colour1: return r.colour1.has_value();
    case O::Title: return r.title.has_value();
    case O::Author: return r.author.has_value();
    case O::Subject: return r.subject.has_value();
    case O::Keywords: return r.keywords.has_value();
    case O::Pdfa: return r.pdfa;
    // The request always holds a limit, so it counts as given when it differs from the default;
    // asking for exactly the default looks like not asking.
    case O::MaxPixels: return r.maxPixels != DEFAULT_MAX_PIXELS;
    // An empty list does not count here, but no such request gets as far as the rules:
    // parseOcrLanguages has refused it earlier in checkRequest.
    case O::Ocr: return r.ocr && !r.ocr->empty();
    case O::OcrDpi: return r.ocrDpi.has_value();
    case O::OcrData: return r.ocrData.has_value();
    case O::OcrTimeout: return r.ocrTimeout.has_value();
    case O::SkipText: return r.skipText;
    case O::RedoOcr: return r.redoOcr;
    case O::Sidecar: return r.sidecar.has_value();
    case O::Hocr: return r.hocr.has_value();
    case O::Alto: return r.alto.has_value();
    case O::RotatePages: return r.rotatePages;
    case O::PdfCodec: return r.pdfCodec.has_value();
    case O::AllPages: return r.allPages;
    case O::StoredRows: return r.storedRows;
    case O::Force:
    case O::OutputDir: return false;  // the batch's, not a conversion's
    }
    return false;
}

// Joins with commas, and with the given word before the last item: PBM, PNG and TIFF with "or"
// give "PBM, PNG or TIFF". Two items get the word alone, a single item stands by itself, and an
// empty list gives an empty string.
std::string listed(const std::vector<std::string>& items, const char* last) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i)
        out += (i == 0 ? "" : i + 1 == items.size() ? std::string(" ") + last + " " : ", ") + items[i];
    return out;
}

// The form for sentences: formats are shown in capitals, as PNG, except velm, which keeps its
// spelling. What a user should type is built from formatName instead.
std::string shownName(Format f) {
    std::string n = formatName(f);
    if (f != Format::Velm) std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return n;
}

// The one rule for an output's name: a name whose extension names a format
// says it, and a format asked for must agree with it (a PNG named .tif is
// lost to whatever opens it by its name, the batch's own folder walk
// included); a format asked for names the output where its name says none
// (out.bin, out); else a stream takes the door's stream format and a name
// without an extension its unnamed one. An extension that names no format
// the door writes (.jpg, .txt, and .pgm, .ppm, .pam, which no door writes)
// is refused as one naming another format is.
Format outputFormat(const ConversionRequest& r, const std::optional<Format>& asked) {
    const OutputRule& rule = r.rule;
    // The rule may bring its own name for the option that sets the format; otherwise it is the
    // door's name for To, such as --to.
    const std::string option = rule.option.empty() ? optionName(O::To, r.door) : rule.option;
    // Three spellings of the same formats, in the rule's order: names for values to type, shown
    // for sentences, extensions for file names.
    std::vector<std::string> names, shown, extensions;
    for (Format f : rule.writes) {
        names.push_back(formatName(f));
        shown.push_back(shownName(f));
        extensions.push_back(extensionOf(f));
    }
    const std::string who = rule.command.empty() ? std::string("the conversion") : rule.command;
    const std::string writes = who + " writes " + listed(shown, "or");
    // The advice ending most refusals below: first how to name the file, then the option to give
    // instead, worded for the door. For a rule writing PNG and TIFF, the tool's version ends in
    // "or use --to png or tiff".
    const std::string hint = "name it " + listed(extensions, "or") +
                             (r.door == Door::Tool ? ", or use " + option + " " + listed(names, "or")
                                                   : ", or give " + option + " (" + listed(names, "or") + ")");
    const std::string& out = r.output;
    // A lone "-" is standard output and has no extension. For other names the last extension
    // counts, so scan.tar.png is a PNG, while a name that merely begins with a dot, such as .png,
    // has none.
    std::string ext = out == "-" ? std::string() : std::filesystem::path(out).extension().string();
    // Lower case makes SCAN.PNG and scan.png name the same format.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // For "out." the library gives the extension ".", which is treated here as no extension at
    // all.
    if (ext == ".") ext.clear();
    const std::optional<Format> named = formatFromName(ext.empty() ? std::string() : ext.substr(1));
    // Whether the rule writes this format is not tested again, as checkRequest has done so before
    // calling. What is left to check is that the name does not say another one.
    if (asked) {
        if (named && *named != *asked)
            throw UsageError(out + ": the name says " + formatName(*named) + ", but " + who + " writes " +
                             formatName(*asked) + " (name it " + extensionOf(*asked) + ")");
        return *asked;
    }
    // The tool writes PBM as .pbm (or .pnm): a name saying another netpbm
    // kind would be a PBM under a grey or colour name.
    if (ext == ".pgm" || ext == ".ppm" || ext == ".pam")
        throw UsageError(out + ": the name says " + ext.substr(1) + ", but " + writes + " (" + hint + ")");
    // A caller can mark an output with an ordinary name as a stream. Its extension still decides
    // first; the stream's own format is a fallback for a name that says none.
    const bool stream = out == "-" || r.outputIsStream;
    if (named) {
        const Format f = named.value();
        // A known format is not enough, since the command may write fewer: a .png name is refused
        // where the rule lists only TIFF and PDF.
        if (std::find(rule.writes.begin(), rule.writes.end(), f) != rule.writes.end()) return f;
        throw UsageError(out + ": the name says " + formatName(f) + ", but " + writes + " (" + hint + ")");
    }
    if (stream && rule.stream) return *rule.stream;
    // A stream does not take the default for unnamed files: without a stream format in the rule,
    // it goes on to the error below.
    if (ext.empty() && !stream && rule.unnamed) return *rule.unnamed;
    throw UsageError(out + ": unknown output format (" + hint + ")");
}

// A value out of its option's range in the door's words: the tool's as
// its parser says them ("--threshold: must be 0 to 255, not 256"), the
// others' as the host does ("threshold must be 0 to 255, not 256").
[[noreturn]] void outOfRange(RequestOption which, Door door, const std::string& problem) {
    throw UsageError(optionName(which, door) + (door == Door::Tool ? ": " : " ") + problem);
}

// A number given, held to its range in the host's table.
template <class T>
std::optional<T> inRange(const std::optional<int64_t>& value, int option, RequestOption which, Door door) {
    // An option not given stays unset and is not checked, so the caller can tell it from any
    // value.
    if (!value) return std::nullopt;
    // An empty text from rangeProblem means the value is within bounds; anything else is the
    // message to show.
    const std::string problem = rangeProblem(optionBounds(option), std::to_string(*value));
    if (!problem.empty()) outOfRange(which, door, problem);
    // The range is checked on the full 64-bit value and only then narrowed. Casting to uint32_t
    // first would turn a page of 4294967296 into page 0 and let it through.
    return T(*value);
}

}  // namespace

// Builds the Conversion in stages: texts, numbers, OCR settings, side files, PDF texts, output
// format, then the rules between options. The first problem throws, so a returned Conversion has
// passed every check. With neither an output name nor a format asked for, the result's format
// stays unset and the caller has to settle it.
Conversion checkRequest(const ConversionRequest& r) {
    const Door door = r.door;
    Conversion c;
    // A reference into the result: what is set through s is part of the Conversion returned.
    EncodeSettings& s = c.encode;
    // Texts understood.
    std::optional<Format> asked;
    if (r.to) {
        asked = formatFromName(*r.to);
        const OutputRule& rule = r.rule;
        // The test for an unknown name comes first because asked is dereferenced after it. A
        // format velm knows but this command does not write gets the same message, listing what
        // the command does write.
        if (!asked || std::find(rule.writes.begin(), rule.writes.end(), *asked) == rule.writes.end()) {
            std::vector<std::string> shown;
            for (Format f : rule.writes) shown.push_back(shownName(f));
            throw UsageError("unknown output format '" + *r.to + "' (" +
                             (rule.command.empty() ? std::string("the conversion") : rule.command) + " writes " +
                             listed(shown, "or") + ")");
        }
    }
    // The codec is turned into its value here whatever the output; that it goes only with a PDF is
    // left to RULES, once the output's format is known.
    if (r.pdfCodec) {
        c.pdfCodec = pdfCodecFromName(*r.pdfCodec);
        if (!c.pdfCodec) throw UsageError("unknown PDF codec: " + *r.pdfCodec + " (g4 or jbig2)");
    }
    if (r.inFormat) {
        s.inFormat = formatFromName(*r.inFormat);
        if (!s.inFormat) throw UsageError("unknown input format: " + *r.inFormat);
    }
    // The pairs hold pointers, so one loop body serves both colours and writes straight into the
    // settings. *text is the optional and **text its string; an empty *out after parsing means the
    // text is no colour.
    for (auto [text, out] : {std::pair{&r.colour0, &s.colour0}, std::pair{&r.colour1, &s.colour1}}) {
        if (!*text) continue;
        *out = colour::parseColour(**text);
        if (!*out) throw UsageError("not a colour: " + **text);
    }
    // Numbers in their ranges. The resolutions take the widest the header
    // holds; the write holds each page to its own header's.
    s.read.threshold = inRange<int>(r.threshold, VELM_OPTION_THRESHOLD, O::Threshold, door);
    // The flag is kept beside the number because 0 is a valid choice as well as the default page:
    // without it, a page asked for could not be told from none asked for.
    if (const auto page = inRange<uint32_t>(r.page, VELM_OPTION_PAGE, O::Page, door)) {
        s.read.page = *page;
        s.read.pageGiven = true;
    }
    // Checked before it is shared out, so a --resolution out of range is refused even when --xres
    // and --yres would replace it in both directions.
    const auto both = inRange<int32_t>(r.resolution, VELM_OPTION_LONG_HEADER_RESOLUTION, O::Resolution, door);
    s.xResolution = inRange<int32_t>(r.xResolution, VELM_OPTION_LONG_HEADER_RESOLUTION, O::XResolution, door);
    s.yResolution = inRange<int32_t>(r.yResolution, VELM_OPTION_LONG_HEADER_RESOLUTION, O::YResolution, door);
    // The general resolution fills only directions without a value of their own: --resolution 300
    // with --xres 200 stores 200 across and 300 down.
    if (both) {
        if (!s.xResolution) s.xResolution = both;
        if (!s.yResolution) s.yResolution = both;
    }
    s.orientation = inRange<int32_t>(r.orientation, VELM_OPTION_ORIENTATION, O::Orientation, door);
    // maxPixels is a plain number, not an optional, so it is checked on every request, the default
    // included.
    if (const std::string p = rangeProblem(optionBounds(VELM_OPTION_MAX_PIXELS), std::to_string(r.maxPixels)); !p.empty())
        outOfRange(O::MaxPixels, door, p);
    // Set in two places, in the read settings and in the Conversion itself; a change to one has to
    // reach the other.
    s.read.maxPixels = c.maxPixels = r.maxPixels;
    s.read.lenient = r.lenient;
    s.read.rowOrder = r.storedRows ? RowOrder::AsStored : RowOrder::AsShown;
    // Held to the bounds of VELM_OPTION_RESOLUTION, not to the long header's that the stored
    // resolutions above use.
    c.ocr.dpi = inRange<int32_t>(r.ocrDpi, VELM_OPTION_RESOLUTION, O::OcrDpi, door);
    if (r.ocr) {
        // The list's form: an empty list or name, other characters, osd.
        try {
            // Called for its checks alone. The list it returns is dropped and the user's text is
            // kept as it was, repeated names included.
            parseOcrLanguages(*r.ocr);
        } catch (const Error& e) {
            // The parser does not know the door, so its cause is thrown again under the option's
            // name there; for the tool it begins "--ocr: ".
            outOfRange(O::Ocr, door, e.cause());
        }
        c.ocr.languages = *r.ocr;
    }
    if (r.ocrTimeout) {
        // Written as a negated range so that a NaN is refused as well: both comparisons are false
        // for it, while a test for too small or too large would let it pass.
        if (!(*r.ocrTimeout > 0 && *r.ocrTimeout <= 1e9)) {
            char given[32];
            // %g keeps the number short whatever its size, so it fits the buffer: -5 is shown as
            // -5 and ten thousand million as 1e+10.
            std::snprintf(given, sizeof given, "%g", *r.ocrTimeout);
            outOfRange(O::OcrTimeout, door, std::string("must be more than 0 seconds, up to 1e9, not ") + given);
        }
        c.ocr.timeout = *r.ocrTimeout;
    }
    // Taken as given; nothing at this point looks whether the folder exists or holds data.
    if (r.ocrData) c.ocr.dataPath = *r.ocrData;
    c.ocr.rotatePages = r.rotatePages;
    // Keeping would win if both flags were set, but the row in RULES that sets SkipText against
    // RedoOcr refuses such a request before it is returned. With neither flag, a page that already
    // has text is to be refused.
    c.ocr.priorText = r.skipText ? OcrSettings::PriorText::Keep
                      : r.redoOcr ? OcrSettings::PriorText::Replace
                                  : OcrSettings::PriorText::Refuse;
    // Worded here, where the door is known, and carried along in the OCR settings. For the tool it
    // reads "pass --skip-text to keep it or --redo-ocr to replace it".
    c.ocr.priorTextHint = (door == Door::Tool ? "pass " : "give ") + optionName(O::SkipText, door) +
                          " to keep it or " + optionName(O::RedoOcr, door) + " to replace it";
    // The text files beside the PDF: each a file of its own, none the PDF.
    std::vector<std::pair<RequestOption, std::string>> files;
    // Each entry ties an option to its text in the request and its place in the result, so all
    // three files go through the same checks.
    for (auto [option, text, out] : {std::tuple{O::Sidecar, &r.sidecar, &c.ocr.sidecar},
                                     std::tuple{O::Hocr, &r.hocr, &c.ocr.hocr}, std::tuple{O::Alto, &r.alto, &c.ocr.alto}}) {
        if (!*text) continue;
        if ((*text)->empty()) outOfRange(option, door, "needs a file name");
        // Names are compared as the text given, without resolving paths. An empty output, as in a
        // batch, matches nothing, because empty file names were refused just above.
        if (**text == r.output)
            throw UsageError(optionName(option, door) + " " + **text + ": the PDF's own name; name another file");
        // Comparing with the files accepted so far is enough to meet each pair once, and the
        // message can name both options.
        for (const auto& [other, name] : files)
            if (name == **text)
                throw UsageError(optionName(option, door) + " " + **text + ": also given to " +
                                 optionName(other, door) + "; name another file");
        // Recorded after the search, or the name would be found as its own duplicate.
        files.emplace_back(option, **text);
        *out = **text;
    }
    // A text not given is left alone, so the PDF settings keep their own initial value for it.
    for (auto [text, out] : {std::pair{&r.title, &c.pdf.title}, std::pair{&r.author, &c.pdf.author},
                             std::pair{&r.subject, &c.pdf.subject}, std::pair{&r.keywords, &c.pdf.keywords}})
        if (*text) *out = **text;
    c.pdf.archive = r.pdfa;
    c.allPages = r.allPages;

    // The format written: asked for, and the name's agreeing with it; or
    // (a batch's plan names the outputs) the one asked for.
    c.to = r.output.empty() ? asked : outputFormat(r, asked);

    // The rules between options.
    for (const Rule& rule : RULES) {
        // This loop has to follow the choice of c.to, which the format rule at its end reads, and
        // the check of the language list, on which given() relies for Ocr.
        if (!given(rule.option, r)) continue;
        const std::string name = optionName(rule.option, door);
        if (rule.needs && !given(*rule.needs, r))
            throw UsageError(name + " goes only with " + optionName(*rule.needs, door));
        if (rule.notWith && given(*rule.notWith, r))
            throw UsageError(name + " and " + optionName(*rule.notWith, door) + " cannot go together");
        // In a batch, one file name would be shared by the documents of all inputs, each writing
        // its own text there.
        if (rule.oneDocument && r.batch)
            throw UsageError(name + " names one file, and a batch makes a document of each input (make one "
                             "document, with decode or join, for its text beside it)");
        // Skipped while the format is still unset, since there is nothing to compare with. With
        // --pdfa and an output named out.png, the message says that --pdfa is stored only in a
        // conversion to PDF and that this one writes png.
        if (rule.onlyTo && c.to && *c.to != *rule.onlyTo)
            throw UsageError(name + " is stored only in a conversion to " + shownName(*rule.onlyTo) +
                             "; this one writes " + formatName(*c.to));
    }
    return c;
}

}  // namespace velm::convert
