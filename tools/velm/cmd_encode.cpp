// encode: an image of another format to the format.
#include "commands.h"
#include "progress.h"

#include <filesystem>
#include <iostream>

namespace velm::tool {

using namespace velm::convert;
using namespace velm::raster;

// Turns one image into a file of the format, or with --all-pages each page of it into a file of
// its own. The options fill a shared Args, which the callback turns into a checked request before
// it sets the pixel limit and takes one of two paths. The path for all pages runs a progress line
// and prints the names it wrote; the other makes a single encodeFile call without progress.
Command addEncode(CLI::App& velm) {
    struct Args {
        std::string in, out;
        bool allPages = false;
        ConversionRequest request;
        VerbosityFlags verbosity;
    };
    auto a = std::make_shared<Args>();
    CLI::App* cmd = velm.add_subcommand("encode", "PBM, PGM, PPM, PAM, PNG or TIFF to the format");
    cmd->add_option("IN", a->in, "input image ('-' for standard input)")->required();
    cmd->add_option("OUT", a->out, "output file ('-' for standard output)")->required();
    cmd->add_option("--format", a->request.to,
                    "velm: write the format to a name whose extension says no format (OUT.bin); a name that "
                    "says one must say velm");
    addRequestOptions(cmd, ENCODE_OPTIONS, a->request);
    cmd->add_flag("--all-pages", a->allPages,
                  "every page of a multi-page input, one file each: OUT with %d or %03d, else NAME-001.EXT");
    addVerbosity(cmd, a->verbosity, "no progress, notes or warnings; failures only",
                 "with --all-pages, a line for each page");
    return {cmd, [a](Filter& filter) {
                const std::string& out = a->out;
                const Conversion c =
                    checkedRequest(a->request, {"encode", {Format::Velm}, Format::Velm, Format::Velm, "--format"}, out);
                const EncodeSettings& s = c.encode;
                filter.setMaxPixels(c.maxPixels);
                if (a->allPages) {
                    // Tested before the input is opened, so an unusable OUT pattern is refused
                    // before any reading.
                    if (const auto problem = pagePatternProblem(out)) throw UsageError(out + ": " + *problem);
                    InputFile input(a->in, {s.inFormat});
                    // One input, its pages counted in the progress line.
                    const int verbosity = a->verbosity.level();
                    ProgressLine progress(1, verbosity);
                    progress.countPages();
                    std::error_code ec;
                    // Measured through input.path() because a->in may be "-", which names no file.
                    // A size that is zero or cannot be read counts as 1, and add and begin must be
                    // given the same figure.
                    const auto size = std::filesystem::file_size(input.path(), ec);
                    progress.add(ec || size == 0 ? 1 : size);
                    Hooks hooks = progress.hooks(0);
                    // The lambda refers to progress, so these hooks must not be used after this
                    // block ends.
                    if (verbosity >= 2)
                        hooks.pageWritten = [&](const std::string& page) { progress.say(a->in + " -> " + page); };
                    progress.begin(0, ec || size == 0 ? 1 : size);
                    progress.start();
                    const auto names = encodeAllPages(filter, input, out, s, hooks);
                    progress.finish();
                    // Printed after progress.finish(), one name a line on standard output and at
                    // every verbosity, so a script can collect them even with -q.
                    for (const auto& name : names) std::cout << quoteControls(name) << "\n";
                    return EXIT_OK;
                }
                InputFile input(a->in, {s.inFormat});
                Hooks hooks;
                // With -q an empty function takes the place of the warning hook; otherwise the
                // hooks stay as they are by default.
                if (a->verbosity.quiet) hooks.warn = [](const std::string&) {};
                // A resolution the page's header cannot hold, which the host
                // finds once it knows the page, is the command line's fault:
                // VELM_ERR_INVALID_ARGUMENT, exit status 2.
                encodeFile(filter, input, out, s, hooks);
                return EXIT_OK;
            }};
}

}  // namespace velm::tool
