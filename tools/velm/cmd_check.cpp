// check: decode fully and report damage with the row where it shows.
#include "commands.h"
#include "stream_check.h"

#include <iostream>

namespace velm::tool {

namespace {

int runCheck(const Filter& filter, const std::vector<std::string>& files) {
    int status = EXIT_OK;
    for (const std::string& name : files) {
        try {
            InputFile in(name);
            const ImageDescription d = filter.describe(in.path());
            // A full decode costs time in proportion to the pixels: the
            // same limit as a decode's.
            checkPixelLimit(in.path(), d.width, d.height, filter.maxPixels());
            const StreamReport r = checkStream(d);
            if (r.problem.empty()) {
                std::cout << name << ": ok, " << d.height << " rows, " << d.streamSize << " stream bytes\n";
            } else {
                std::cout << name << ": damaged: " << r.problem;
                if (r.row) std::cout << (r.afterRow ? " after row " : " at row ") << *r.row;
                std::cout << "\n";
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
