// Options that several commands share.
#include "commands.h"
#include "velm/results.h"

#include <algorithm>
#include <cctype>

namespace velm::tool {

using namespace velm::convert;
using namespace velm::raster;

namespace {

// What is wrong with a number as the tool says it: text that is none
// plainly ("abc is not a number", "1.5 is not a whole number", "-5 is
// negative"), before the range is looked at; else the host's words.
std::string numberProblem(const std::string& value, int64_t lower, int64_t upper) {
    // Empty text counts as no digits, so "" and a lone "-" end up as "not a number" below.
    auto onlyDigits = [](const std::string& s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    // Only one leading sign is taken off: "--5" leaves "-5", which is not all digits and is
    // refused as no number.
    const bool sign = !value.empty() && (value[0] == '+' || value[0] == '-');
    const std::string magnitude = sign ? value.substr(1) : value;
    if (onlyDigits(magnitude)) {
        // Said only where the lower bound is 0; with a lower bound of 1, "-5" gets the range
        // message instead. "-0" has no digit but 0, so it goes on to the range check.
        if (lower == 0 && value[0] == '-' && magnitude.find_first_not_of('0') != std::string::npos)
            return value + " is negative; it must be 0 or more";
        // The text itself is passed on, not a converted number, so a string of digits too long for
        // 64 bits does not overflow here.
        return rangeProblem(Bounds{lower, upper}, value);
    }
    // 1.5 and 1e3 are numbers, but not whole ones.
    const bool decimal = !magnitude.empty() && std::isdigit(static_cast<unsigned char>(magnitude[0])) &&
                         std::isdigit(static_cast<unsigned char>(magnitude.back())) &&
                         magnitude.find_first_not_of("0123456789.eE+-") == std::string::npos;
    // "1.5" and "1e3" begin and end in a digit and hold only number characters, so they are "not a
    // whole number"; "12abc", ".5" and "5." are "not a number". Empty input is shown as '' so that
    // the message still has a subject.
    return (value.empty() ? "''" : value) + (decimal ? " is not a whole number" : " is not a number");
}

}  // namespace

// The value goes to the stream copy limit while the command line is parsed, not into a request
// field. The defaults in the help are the limits in force when the option is added. The transform
// turns a unit into bytes before the callback sees it, so 2M arrives as 2097152. The type name
// SIZE also keeps main's checkNumbers, which looks for names beginning UINT or INT, from putting a
// digits-only test on it.
void addStdinLimit(CLI::App* cmd) {
    cmd->add_option_function<uint64_t>(
           "--stdin-limit", [](const uint64_t& bytes) { setStreamCopyLimit(bytes); },
           "keep at most SIZE bytes (K, M, G: KiB, MiB, GiB) of standard input or a pipe for a reader that needs a "
           "copy (default " +
               byteCountText(streamCopyLimit(StreamKind::TheFormat)) + " of the format, " +
               byteCountText(streamCopyLimit(StreamKind::OtherImage)) + " of any other image; 0 for the default)")
        ->transform(CLI::AsSizeValue(false).description(""))
        ->type_name("SIZE");
}

// An empty string from numberProblem means the value passes; any other text is the parser's error
// message. The bounds are captured by value because the validator outlives this call. The value is
// never changed, so it works as a check or as a transform, and the empty description adds nothing
// to the help.
CLI::Validator within(int64_t lower, int64_t upper) {
    return CLI::Validator([lower, upper](std::string& value) { return numberProblem(value, lower, upper); }, "",
                          "range");
}

CLI::Validator withinOption(int option) {
    const Bounds b = optionBounds(option);
    return within(b.lower, b.upper);
}

// Options are bound to fields of `r` by reference, so `r` must stay alive and in place until
// parsing is done.
CLI::Option* addRequestOption(CLI::App* cmd, RequestOption option, ConversionRequest& r) {
    using O = RequestOption;
    const OptionDescription& d = describe(option);
    const std::string& help = d.help;
    switch (option) {
    case O::To: return cmd->add_option(d.tool, r.to, help);
    case O::InFormat: return cmd->add_option(d.tool, r.inFormat, help);
    case O::Threshold:
        return cmd->add_option(d.tool, r.threshold, help)->check(withinOption(VELM_OPTION_THRESHOLD))->type_name("T");
    case O::Page: return cmd->add_option(d.tool, r.page, help)->check(withinOption(VELM_OPTION_PAGE));
    case O::Lenient: return cmd->add_flag(d.tool, r.lenient, help);
    case O::Resolution:
    case O::XResolution:
    case O::YResolution: {
        // All three resolution options share this one definition; the reference picks the field
        // that the parser will fill.
        auto& field = option == O::Resolution ? r.resolution : option == O::XResolution ? r.xResolution : r.yResolution;
        // The widest range the header holds; the write holds each page to
        // its own header's (1 to 65535 unless the page is beyond 65535 pixels).
        return cmd->add_option(d.tool, field, help)->check(withinOption(VELM_OPTION_LONG_HEADER_RESOLUTION));
    }
    case O::Orientation: return cmd->add_option(d.tool, r.orientation, help)->check(withinOption(VELM_OPTION_ORIENTATION));
    case O::Colour0: return cmd->add_option(d.tool, r.colour0, help);
    case O::Colour1: return cmd->add_option(d.tool, r.colour1, help);
    case O::Title: return cmd->add_option(d.tool, r.title, help);
    case O::Author: return cmd->add_option(d.tool, r.author, help);
    case O::Subject: return cmd->add_option(d.tool, r.subject, help);
    case O::Keywords: return cmd->add_option(d.tool, r.keywords, help);
    case O::Pdfa: return cmd->add_flag(d.tool, r.pdfa, help);
    case O::MaxPixels: {
        // Every command that reads images may read them from a stream, whose
        // copy --stdin-limit bounds.
        auto* o = cmd->add_option(d.tool, r.maxPixels, help)->check(withinOption(VELM_OPTION_MAX_PIXELS))->type_name("N");
        // One request thus adds two options. A command that takes MaxPixels must not call
        // addStdinLimit itself, since CLI11 refuses a name added twice. The option returned is
        // still the pixel limit.
        addStdinLimit(cmd);
        return o;
    }
    case O::Ocr: return cmd->add_option(d.tool, r.ocr, help)->type_name("LANG");
    case O::OcrDpi: return cmd->add_option(d.tool, r.ocrDpi, help)->check(withinOption(VELM_OPTION_RESOLUTION));
    case O::OcrData: return cmd->add_option(d.tool, r.ocrData, help)->type_name("DIR");
    case O::OcrTimeout: return cmd->add_option(d.tool, r.ocrTimeout, help)->type_name("S");
    case O::SkipText: return cmd->add_flag(d.tool, r.skipText, help);
    case O::RotatePages: return cmd->add_flag(d.tool, r.rotatePages, help);
    case O::RedoOcr: return cmd->add_flag(d.tool, r.redoOcr, help);
    case O::Sidecar: return cmd->add_option(d.tool, r.sidecar, help)->type_name("FILE");
    case O::Hocr: return cmd->add_option(d.tool, r.hocr, help)->type_name("FILE");
    case O::Alto: return cmd->add_option(d.tool, r.alto, help)->type_name("FILE");
    case O::PdfCodec: return cmd->add_option(d.tool, r.pdfCodec, help)->type_name("CODEC");
    case O::AllPages: return cmd->add_flag(d.tool, r.allPages, help);
    case O::StoredRows: return cmd->add_flag(d.tool, r.storedRows, help);
    case O::Force:
    case O::OutputDir: break;
    }
    // Force and OutputDir come here: they have a description but no field bound above. The switch
    // has no default, so a compiler that warns of unhandled enumerators can point out a new one.
    throw std::logic_error(std::string("not an option of a request: ") + d.tool);
}

// The help lists options in the order they are added, so the order of the list matters.
void addRequestOptions(CLI::App* cmd, const std::vector<RequestOption>& options, ConversionRequest& r) {
    for (RequestOption o : options) addRequestOption(cmd, o, r);
}

const std::vector<RequestOption> ENCODE_OPTIONS = {
    RequestOption::InFormat,    RequestOption::Threshold, RequestOption::Page,        RequestOption::Lenient,
    RequestOption::Resolution,  RequestOption::XResolution, RequestOption::YResolution, RequestOption::Orientation,
    RequestOption::Colour0,     RequestOption::Colour1,   RequestOption::MaxPixels};
// Title is not in this list, so a command that takes one has to add it separately.
const std::vector<RequestOption> PDF_OPTIONS = {RequestOption::Ocr,      RequestOption::OcrDpi, RequestOption::OcrData,
                                                RequestOption::OcrTimeout, RequestOption::SkipText, RequestOption::RedoOcr,
                                                RequestOption::Sidecar,  RequestOption::Hocr, RequestOption::Alto,
                                                RequestOption::RotatePages,
                                                RequestOption::PdfCodec, RequestOption::Pdfa,
                                                RequestOption::Author,   RequestOption::Subject, RequestOption::Keywords};

// Giving both flags fails the parse, so level() never has to choose between them after a
// successful one.
void addVerbosity(CLI::App* cmd, VerbosityFlags& flags, const std::string& quiet, const std::string& verbose) {
    auto* q = cmd->add_flag("-q,--quiet", flags.quiet, quiet);
    cmd->add_flag("-v,--verbose", flags.verbose, verbose)->excludes(q);
}

// The request is taken by value, so the caller's copy stays as parsed. Door, rule and output must
// be filled in before checkRequest reads them. An empty output is never tested as a stream.
Conversion checkedRequest(ConversionRequest r, const OutputRule& rule, const std::string& output) {
    r.door = Door::Tool;
    r.rule = rule;
    r.output = output;
    r.outputIsStream = !output.empty() && isStream(output);
    Conversion c = checkRequest(r);
    // The engine and its languages, before any output: a language with no
    // data is the user's to mend, as a misspelt option is.
    try {
        checkOcr(c.ocr);
    } catch (const Error& e) {
        // Only an invalid argument becomes a usage error, which names the option and makes
        // reportFailure add the hint about the command's help. Any other failure, such as an
        // engine that cannot be had, passes through unchanged.
        if (e.code() != VELM_ERR_INVALID_ARGUMENT) throw;
        throw UsageError(optionName(RequestOption::Ocr, Door::Tool) + ": " + e.cause());
    }
    return c;
}

// Only the exact name "-" counts; none or one is accepted. The complaint is printed here and
// nothing is thrown, so the caller must turn false into an exit status.
bool standardInputOnce(const std::vector<std::string>& files) {
    if (std::count(files.begin(), files.end(), "-") <= 1) return true;
    reportUsage("standard input ('-') can be read only once");
    return false;
}

}  // namespace velm::tool
