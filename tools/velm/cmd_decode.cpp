// decode: the format to PBM, PNG, TIFF or PDF.
#include "commands.h"

#include <sys/stat.h>

namespace velm::tool {

using namespace velm::convert;
using namespace velm::raster;

bool isStream(const std::string& out) {
    if (out == "-") return true;
    struct stat st;
    return ::stat(out.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

Command addDecode(CLI::App& velm) {
    struct Args {
        std::string in, out, outFormat, title;
        OcrSettings ocr;
        std::optional<PdfCodec> pdfCodec;
        bool lenient = false;
        uint64_t maxPixels = DEFAULT_MAX_PIXELS;
    };
    auto a = std::make_shared<Args>();
    CLI::App* cmd = velm.add_subcommand("decode", "the format to PBM, PNG, TIFF (G4) or PDF");
    cmd->add_option("IN", a->in, "file of the format ('-' for standard input)")->required();
    cmd->add_option("OUT", a->out, "output image ('-' for standard output)")->required();
    cmd->add_option("--format", a->outFormat,
                    "output format (pbm, png, tiff, pdf); default: by extension, PBM on a pipe or the standard output");
    cmd->add_option("--title", a->title, "PDF title (default: the input's name)");
    addOcrOptions(cmd, a->ocr);
    addPdfCodec(cmd, a->pdfCodec);
    addMaxPixels(cmd, a->maxPixels);
    cmd->add_flag("--lenient", a->lenient, "on damage, keep the rows decoded before it, blank the rest and warn (exit 0)");
    return {cmd, [a](Filter& filter) {
                filter.setMaxPixels(a->maxPixels);
                const std::string& out = a->out;
                const auto f = outputFormat({"decode", {Format::Pbm, Format::Png, Format::Tiff, Format::Pdf},
                                             std::nullopt, Format::Pbm, "--format"},
                                            out, a->outFormat);
                if (!f) return EXIT_USAGE;
                if (a->ocr && *f != Format::Pdf) {
                    reportError("decode: --ocr puts text into PDF, not " + std::string(formatName(*f)));
                    return EXIT_USAGE;
                }
                if (a->pdfCodec && *f != Format::Pdf) {
                    reportUsage("--pdf-codec codes PDF images, not " + std::string(formatName(*f)));
                    return EXIT_USAGE;
                }
                ReaderOptions read;
                read.lenient = a->lenient;
                read.maxPixels = a->maxPixels;
                InputFile input(a->in);
                if (*f == Format::Pdf) {
                    writePdf(filter, input, out, a->title, read, {}, a->ocr, a->pdfCodec);
                    return EXIT_OK;
                }
                decodeFile(filter, input, out, *f, read);
                return EXIT_OK;
            }};
}

}  // namespace velm::tool
