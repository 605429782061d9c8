// join: many files as the pages of one PDF or multi-page TIFF.
#include "commands.h"
#include "documents.h"

#include <algorithm>
#include <fstream>
#include <iostream>

namespace velm::tool {

using namespace velm::convert;
using namespace velm::raster;
using raster::ReadOptions;  // the readers', not the host's of a decode

namespace {

struct JoinSettings {
    Format to = Format::Pdf;
    std::string out;
    std::vector<std::string> inputs;
    std::string fromList;  // a file of input names, one a line ("-": standard input)
    std::string title;
    std::optional<Format> inFormat;
    ReadOptions read;
};

std::vector<std::string> readList(const std::string& file) {
    std::ifstream f;
    std::istream* in = &std::cin;
    if (file != "-") {
        f.open(file);
        if (!f) throw FileError(file, "cannot read the list");
        in = &f;
    }
    std::vector<std::string> names;
    for (std::string line; std::getline(*in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) names.push_back(line);
    }
    return names;
}

int runJoin(const Filter& filter, const JoinSettings& s) {
    std::vector<std::string> inputs = s.inputs;
    if (s.fromList == "-" && std::count(inputs.begin(), inputs.end(), "-")) {
        reportError("join: standard input cannot hold both the list and a page");
        return EXIT_USAGE;
    }
    if (!s.fromList.empty()) {
        const auto listed = readList(s.fromList);
        inputs.insert(inputs.end(), listed.begin(), listed.end());
    }
    if (inputs.empty()) {
        reportError("join: no input files");
        return EXIT_USAGE;
    }
    if (s.out == "-" && std::count(inputs.begin(), inputs.end(), "-")) {
        reportError("join: standard input cannot also be the output");
        return EXIT_USAGE;
    }
    DocumentOutput doc(s.to, s.out);
    for (const std::string& name : inputs) {
        InputFile in(name);
        doc.addPages(filter, in, s.inFormat, s.read);
    }
    doc.finish(PdfMetadata{s.title.empty() ? titleFromName(s.out) : s.title});
    return EXIT_OK;
}

}  // namespace

Command addJoin(CLI::App& velm) {
    struct Args {
        JoinSettings join;
        std::string to, inFormat;
        uint64_t maxPixels = DEFAULT_MAX_PIXELS;
    };
    auto a = std::make_shared<Args>();
    JoinSettings& join = a->join;
    CLI::App* cmd = velm.add_subcommand("join", "many files as the pages of one PDF or multi-page TIFF (G4)");
    cmd->add_option("--to", a->to, "pdf or tiff (default: by OUT's extension)");
    cmd->add_option("OUT", join.out, "output document ('-' for standard output)")->required();
    cmd->add_option("IN", join.inputs, "input files, any format velm reads, in page order");
    cmd->add_option("--from-list", join.fromList, "read input names from FILE, one a line ('-': standard input)");
    cmd->add_option("--title", join.title, "PDF title (default: the output's name)");
    addInFormat(cmd, a->inFormat, true);
    addThreshold(cmd, join.read.threshold);
    cmd->add_flag("--lenient", join.read.lenient,
                  "on a read error in an input (a cut PBM, PNG or TIFF, a damaged stream of the format), keep "
                  "the rows read before it, leave the rest of that page blank and warn");
    addMaxPixels(cmd, a->maxPixels);
    return {cmd, [a](Filter& filter) {
                filter.setMaxPixels(a->maxPixels);
                JoinSettings& join = a->join;
                join.read.maxPixels = a->maxPixels;
                // The output's name says the format, or --to does; both must agree.
                const auto named = join.out == "-" ? std::nullopt : formatFromExtension(join.out);
                const auto f = a->to.empty() ? named : formatFromName(a->to);
                if (a->to.empty() && !f) {
                    reportError(join.out + ": unknown output format (name it .pdf or .tif, or use --to pdf or tiff)");
                    return EXIT_USAGE;
                }
                if (!f || (*f != Format::Pdf && *f != Format::Tiff)) {
                    reportError("join writes pdf or tiff, not " + (a->to.empty() ? std::string(formatName(*f)) : a->to));
                    return EXIT_USAGE;
                }
                if (named && *named != *f) {
                    reportError(join.out + ": the name says " + formatName(*named) + ", but join writes " +
                                formatName(*f) + " (name it " + extensionOf(*f) + ")");
                    return EXIT_USAGE;
                }
                join.to = *f;
                if (!a->inFormat.empty()) {
                    join.inFormat = formatFromName(a->inFormat);
                    if (!join.inFormat) {
                        reportError("unknown input format: " + a->inFormat);
                        return EXIT_USAGE;
                    }
                }
                return runJoin(filter, join);
            }};
}

}  // namespace velm::tool
