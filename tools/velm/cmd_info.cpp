// info: describe files of the format, as text or JSON.
#include "commands.h"
#include "file_report.h"

#include <iostream>

namespace velm::tool {

using namespace velm::convert;
using namespace velm::raster;

namespace {

int runInfo(const Filter& filter, const std::vector<std::string>& files, bool json) {
    int status = EXIT_OK;
    std::vector<Json> objects;
    for (const std::string& name : files) {
        try {
            InputFile in(name, {Format::Velm, true});
            ImageDescription d = in.describe(filter);
            d.path = name;
            if (json) {
                Json o = fileJson(name);
                addDescription(o, d);
                objects.push_back(std::move(o));
            } else {
                std::cout << quoteControls(name == "-" ? "standard input" : name) << ": " << d.width << "x" << d.height << ", "
                          << (d.headerKind == HeaderKind::Long ? "long" : "short") << " header, " << d.bitsPerPixel
                          << " bpp, " << d.xResolution << "x" << d.yResolution << " dpi, orientation "
                          << orientationName(d) << ", colours " << colour::colourText(d.colours[0]) << "/"
                          << colour::colourText(d.colours[1]) << ", " << d.fileSize << " bytes (stream " << d.streamSize
                          << "), ratio " << (ratioText(d) == "n/a" ? "n/a" : ratioText(d) + ":1") << "\n";
            }
        } catch (const std::exception& e) {
            reportFileError(name, e);
            // A script sees every file it asked about, those that failed with why.
            if (json) {
                Json o = fileJson(name);
                addFailure(o, e);
                objects.push_back(std::move(o));
            }
            status = EXIT_FAILED;
        }
    }
    if (json) printJson(objects);
    return status;
}

}  // namespace

Command addInfo(CLI::App& velm) {
    struct Args {
        std::vector<std::string> files;
        bool json = false;
    };
    auto a = std::make_shared<Args>();
    CLI::App* cmd = velm.add_subcommand("info", "describe files: size, header, resolution, colours, compression");
    cmd->add_option("FILE", a->files, "files of the format ('-' for standard input)")->required();
    cmd->add_flag("--json", a->json, JSON_HELP);
    // No --max-pixels: a description reads only the header and never refuses
    // a file for its size, so that its size can be learnt.
    return {cmd, [a](Filter& filter) {
                if (!standardInputOnce(a->files)) return EXIT_USAGE;
                return runInfo(filter, a->files, a->json);
            }};
}

}  // namespace velm::tool
