// encode: an image of another format to the format.
#include "commands.h"
#include "progress.h"

#include <filesystem>
#include <iostream>

namespace velm::tool {

using namespace velm::convert;
using namespace velm::raster;

Command addEncode(CLI::App& velm) {
    struct Args {
        std::string in, out, outFormat;
        bool allPages = false;
        EncodeArgs encode;
        VerbosityFlags verbosity;
    };
    auto a = std::make_shared<Args>();
    CLI::App* cmd = velm.add_subcommand("encode", "PBM, PGM, PPM, PAM, PNG or TIFF to the format");
    cmd->add_option("IN", a->in, "input image ('-' for standard input)")->required();
    cmd->add_option("OUT", a->out, "output file ('-' for standard output)")->required();
    cmd->add_option("--format", a->outFormat, "velm: write the format even where OUT's extension names another");
    addEncodeOptions(cmd, a->encode);
    cmd->add_flag("--all-pages", a->allPages,
                  "every page of a multi-page input, one file each: OUT with %d or %03d, else NAME-001.EXT");
    addVerbosity(cmd, a->verbosity, "no progress, notes or warnings; failures only",
                 "with --all-pages, a line for each page");
    return {cmd, [a, cmd](Filter& filter) {
                if (!finishEncodeOptions(cmd, a->encode)) return EXIT_USAGE;
                filter.setMaxPixels(a->encode.maxPixels);
                const EncodeSettings& s = a->encode.settings;
                const std::string& out = a->out;
                if (!outputFormat({"encode", {Format::Velm}, Format::Velm, Format::Velm, "--format"}, out,
                                  a->outFormat))
                    return EXIT_USAGE;
                if (a->allPages) {
                    if (const auto problem = pagePatternProblem(out)) {
                        reportUsage(out + ": " + *problem);
                        return EXIT_USAGE;
                    }
                    InputFile input(a->in);
                    // One input, its pages counted in the progress line.
                    const int verbosity = a->verbosity.level();
                    ProgressLine progress(1, verbosity);
                    progress.countPages();
                    std::error_code ec;
                    const auto size = std::filesystem::file_size(input.path(), ec);
                    progress.add(ec || size == 0 ? 1 : size);
                    Hooks hooks = progress.hooks(0);
                    if (verbosity >= 2)
                        hooks.pageWritten = [&](const std::string& page) { progress.say(a->in + " -> " + page); };
                    progress.begin(0, ec || size == 0 ? 1 : size);
                    progress.start();
                    const auto names = encodeAllPages(filter, input, out, s, hooks);
                    progress.finish();
                    for (const auto& name : names) std::cout << name << "\n";
                    return EXIT_OK;
                }
                InputFile input(a->in);
                Hooks hooks;
                if (a->verbosity.quiet) hooks.warn = [](const std::string&) {};
                try {
                    encodeFile(filter, input, out, s, hooks);
                } catch (const Error& e) {
                    // A resolution the page's header cannot hold, which the
                    // host finds once it knows the page: the command line's fault.
                    if (e.code() != VELM_ERR_INVALID_ARGUMENT) throw;
                    reportError(errorText(e));
                    return EXIT_USAGE;
                }
                return EXIT_OK;
            }};
}

}  // namespace velm::tool
