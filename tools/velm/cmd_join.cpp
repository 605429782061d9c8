// join: many files as the pages of one PDF or multi-page TIFF.
#include "commands.h"
#include "progress.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

namespace velm::tool {

using namespace velm::convert;
using namespace velm::raster;

namespace {

struct JoinSettings {
    Format to = Format::Pdf;
    std::string out;
    std::vector<std::string> inputs;
    std::string fromList;  // a file of input names, one a line ("-": standard input)
    std::string title;
    std::optional<Format> inFormat;
    ReaderOptions read;
    OcrSettings ocr;
    std::optional<PdfCodec> pdfCodec;
    unsigned jobs = 0;  // pages recognised at once; 0: a page a core
    int verbosity = 1;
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
        reportUsage("standard input cannot hold both the list and a page");
        return EXIT_USAGE;
    }
    if (!s.fromList.empty()) {
        const auto listed = readList(s.fromList);
        inputs.insert(inputs.end(), listed.begin(), listed.end());
    }
    if (inputs.empty()) {
        reportUsage("no input files");
        return EXIT_USAGE;
    }
    if (s.out == "-" && std::count(inputs.begin(), inputs.end(), "-")) {
        reportUsage("standard input cannot also be the output");
        return EXIT_USAGE;
    }
    if (s.ocr && s.to != Format::Pdf) {
        reportError("join: --ocr puts text into PDF, not TIFF");
        return EXIT_USAGE;
    }
    if (s.pdfCodec && s.to != Format::Pdf) {
        reportUsage("--pdf-codec codes PDF images, not TIFF");
        return EXIT_USAGE;
    }
    const unsigned jobs = s.jobs ? s.jobs : std::max(1u, std::thread::hardware_concurrency());
    // Each input weighs its size in the progress line (standard input, not
    // known beforehand, as little as an empty file).
    ProgressLine progress(1, s.verbosity);
    std::vector<uint64_t> sizes;
    for (const std::string& name : inputs) {
        std::error_code ec;
        const auto size = name == "-" ? 0 : std::filesystem::file_size(name, ec);
        sizes.push_back(ec || size == 0 ? 1 : size);
        progress.add(sizes.back());
    }
    DocumentOutput doc(s.to, s.out, progress.hooks(0), s.ocr, unsigned(std::min<size_t>(jobs, inputs.size())),
                       s.pdfCodec);
    progress.start();
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string& name = inputs[i];
        InputFile in(name);
        progress.begin(0, sizes[i]);
        doc.addPages(filter, in, s.inFormat, s.read);
        progress.end(0, [&] {
            if (s.verbosity >= 2) std::cerr << (name == "-" ? "standard input" : name) << " -> " << s.out << "\n";
        });
    }
    progress.finish();
    doc.finish(PdfMetadata{s.title.empty() ? titleFromName(s.out) : s.title});
    return EXIT_OK;
}

}  // namespace

Command addJoin(CLI::App& velm) {
    struct Args {
        JoinSettings join;
        std::string to, inFormat;
        uint64_t maxPixels = DEFAULT_MAX_PIXELS;
        VerbosityFlags verbosity;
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
    addOcrOptions(cmd, join.ocr);
    addPdfCodec(cmd, join.pdfCodec);
    cmd->add_option("-j,--jobs", join.jobs, "with --ocr: pages recognised at once (default: the cores)")
        ->check(CLI::Range(0, 1024));
    addVerbosity(cmd, a->verbosity, "no progress, notes or warnings; failures only", "a line for each input");
    return {cmd, [a](Filter& filter) {
                filter.setMaxPixels(a->maxPixels);
                JoinSettings& join = a->join;
                join.verbosity = a->verbosity.level();
                join.read.maxPixels = a->maxPixels;
                // The output's name says the format, or --to does; both must agree.
                const auto f = outputFormat({"join", {Format::Pdf, Format::Tiff}, std::nullopt, std::nullopt, "--to",
                                             false},
                                            join.out, a->to);
                if (!f) return EXIT_USAGE;
                join.to = *f;
                if (!a->inFormat.empty()) {
                    join.inFormat = formatFromName(a->inFormat);
                    if (!join.inFormat) {
                        reportUsage("unknown input format: " + a->inFormat);
                        return EXIT_USAGE;
                    }
                }
                return runJoin(filter, join);
            }};
}

}  // namespace velm::tool
