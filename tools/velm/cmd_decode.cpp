// decode: the format to PBM, PNG, TIFF or PDF.
#include "commands.h"
#include "progress.h"

#include <sys/stat.h>

#include <filesystem>

namespace velm::tool {

using namespace velm::convert;
using namespace velm::raster;

// Turns one input into one image or PDF, and tells which output names are written into as streams.
// addDecode ties the options to a shared Args, and its callback later works from the parsed
// values: it settles the request, gives the filter its pixel limit, opens the input, then writes a
// PDF with recognised text, a plain PDF or another image. isStream is false for a name that does
// not exist.
bool isStream(const std::string& out) {
    // A descriptor by name is written as standard output is, whatever it is.
    if (out == "-" || descriptorNamed(out) >= 0) return true;
    // stat follows symbolic links, so a link to /dev/null counts as a stream.
    struct stat st;
    return ::stat(out.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

Command addDecode(CLI::App& velm) {
    struct Args {
        std::string in, out;
        ConversionRequest request;
    };
    // The returned callback shares this pointer, so the variables the options write into outlive
    // addDecode.
    auto a = std::make_shared<Args>();
    CLI::App* cmd = velm.add_subcommand("decode", "the format to PBM, PNG, TIFF (G4) or PDF");
    cmd->add_option("IN", a->in, "file of the format ('-' for standard input)")->required();
    cmd->add_option("OUT", a->out, "output image ('-' for standard output)")->required();
    cmd->add_option("--format", a->request.to,
                    "output format (pbm, png, tiff, pdf); default: by extension, PBM on a pipe or the standard "
                    "output; a name that says a format must say this one");
    addRequestOptions(cmd, {RequestOption::Title}, a->request);
    addRequestOptions(cmd, PDF_OPTIONS, a->request);
    addRequestOptions(cmd, {RequestOption::MaxPixels, RequestOption::Lenient, RequestOption::StoredRows}, a->request);
    return {cmd, [a](Filter& filter) {
                const std::string& out = a->out;
                // Settled before the input is opened, since which formats the input may have
                // depends on c.to.
                const Conversion c = checkedRequest(
                    a->request,
                    {"decode", {Format::Pbm, Format::Png, Format::Tiff, Format::Pdf}, std::nullopt, Format::Pbm, "--format"},
                    out);
                filter.setMaxPixels(c.maxPixels);
                // A PDF takes any image; the other outputs, the format's only.
                InputFile input(a->in, {*c.to == Format::Pdf ? std::nullopt : std::optional(Format::Velm)});
                if (*c.to == Format::Pdf && c.ocr) {
                    // Recognising a large page takes minutes: a progress
                    // line on a terminal, and an interrupt says how far.
                    ProgressLine progress(1, 1);
                    std::error_code ec;
                    // With an error code, a size that cannot be read does not throw. Such an input
                    // weighs 1 in both calls below, as an empty one or standard input does; a file
                    // of 5000 bytes weighs 5000.
                    const auto size = a->in == "-" ? 0 : std::filesystem::file_size(a->in, ec);
                    progress.add(ec || size == 0 ? 1 : size);
                    progress.begin(0, ec || size == 0 ? 1 : size);
                    progress.start();
                    writePdf(filter, input, out, c.pdf, c.encode.read, progress.hooks(0), c.ocr, c.pdfCodec);
                    progress.finish();
                } else if (*c.to == Format::Pdf) {
                    writePdf(filter, input, out, c.pdf, c.encode.read, {}, c.ocr, c.pdfCodec);
                } else {
                    decodeFile(filter, input, out, *c.to, c.encode.read);
                }
                return EXIT_OK;
            }};
}

}  // namespace velm::tool
