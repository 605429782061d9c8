// encode: an image of another format to the format.
#include "commands.h"
#include "documents.h"

#include <iostream>

namespace velm::tool {

using namespace velm::convert;
using namespace velm::raster;
using raster::ReadOptions;  // the readers', not the host's of a decode

Command addEncode(CLI::App& velm) {
    struct Args {
        std::string in, out, outFormat;
        bool allPages = false;
        EncodeArgs encode;
    };
    auto a = std::make_shared<Args>();
    CLI::App* cmd = velm.add_subcommand("encode", "PBM, PGM, PPM, PAM, PNG or TIFF to the format");
    cmd->add_option("IN", a->in, "input image ('-' for standard input)")->required();
    cmd->add_option("OUT", a->out, "output file ('-' for standard output)")->required();
    cmd->add_option("--format", a->outFormat, "velm: write the format even where OUT's extension names another");
    addEncodeOptions(cmd, a->encode);
    cmd->add_flag("--all-pages", a->allPages,
                  "every page of a multi-page input, one file each: OUT with %d or %03d, else NAME-001.EXT");
    return {cmd, [a, cmd](Filter& filter) {
                if (!finishEncodeOptions(cmd, a->encode)) return EXIT_USAGE;
                filter.setMaxPixels(a->encode.maxPixels);
                const EncodeSettings& s = a->encode.settings;
                const std::string& out = a->out;
                if (!a->outFormat.empty() && formatFromName(a->outFormat) != Format::Velm) {
                    reportError("unknown format '" + a->outFormat + "' for encode (it writes velm; decode writes the others)");
                    return EXIT_USAGE;
                }
                const auto named = formatFromExtension(out);
                if (a->outFormat.empty() && out != "-" && named && *named != Format::Velm) {
                    reportError(out + ": the name says " + formatName(*named) +
                                ", but encode writes velm (name it .velm, or say --format velm)");
                    return EXIT_USAGE;
                }
                if (a->allPages) {
                    if (const auto problem = pagePatternProblem(out)) {
                        reportError(out + ": " + *problem);
                        return EXIT_USAGE;
                    }
                    InputFile input(a->in);
                    for (const auto& name : encodeAllPages(filter, input, out, s)) std::cout << name << "\n";
                    return EXIT_OK;
                }
                InputFile input(a->in);
                encodeFile(filter, input, out, s);
                return EXIT_OK;
            }};
}

}  // namespace velm::tool
