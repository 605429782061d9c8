// check: decode fully and report damage with the row where it shows.
#include "commands.h"

#include <iostream>

namespace velm::tool {

using namespace velm::convert;
using namespace velm::raster;
using raster::ReadOptions;  // the readers', not the host's of a decode

namespace {

int runCheck(const Filter& filter, const std::vector<std::string>& files) {
    int status = EXIT_OK;
    for (const std::string& name : files) {
        try {
            InputFile in(name);
            // A full decode through the loaded module, under a decode's
            // pixel limit; it names what it finds as a decode does.
            const CheckReport r = filter.check(in.path());
            const ImageDescription& d = r.description;
            if (!r.finding) {
                std::cout << name << ": ok, " << d.height << " rows, " << d.streamSize << " stream bytes\n";
            } else {
                std::cout << name << ": damaged: " << causeText(*r.finding) << "\n";
                status = EXIT_FAILED;
            }
        } catch (const std::exception& e) {
            reportFileError(name, e);
            status = EXIT_FAILED;
        }
    }
    return status;
}

}  // namespace

Command addCheck(CLI::App& velm) {
    struct Args {
        std::vector<std::string> files;
        uint64_t maxPixels = DEFAULT_MAX_PIXELS;
    };
    auto a = std::make_shared<Args>();
    CLI::App* cmd = velm.add_subcommand("check", "decode fully and report damage with the row where it shows");
    cmd->add_option("FILE", a->files, "files of the format ('-' for standard input)")->required();
    addMaxPixels(cmd, a->maxPixels);
    return {cmd, [a](Filter& filter) {
                if (!standardInputOnce(a->files)) return EXIT_USAGE;
                filter.setMaxPixels(a->maxPixels);
                return runCheck(filter, a->files);
            }};
}

}  // namespace velm::tool
