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

// Gathers many inputs, in order, into one PDF or TIFF. addJoin sorts the names on the command line
// into an output and its inputs, fills JoinSettings from the checked request and calls runJoin.
// That adds the names of a list, refuses clashes over standard input and files that exist, and
// only then creates the DocumentOutput. Each input is opened, added and closed in turn, and
// doc.finish comes last, once all the pages are in.
struct JoinSettings {
    Format to = Format::Pdf;
    std::string out;
    bool outputNamed = false;  // by -o, not as the first name
    bool force = false;        // replace an OUT that exists
    std::vector<std::string> inputs;
    std::string fromList;  // a file of input names, one a line ("-": standard input)
    PdfMetadata metadata;  // its title empty: the output's name
    std::optional<Format> inFormat;
    ReaderOptions read;
    OcrSettings ocr;
    std::optional<PdfCodec> pdfCodec;
    unsigned jobs = 0;  // pages recognised at once; 0: a page a core
    int verbosity = 1;
};

// Blank lines are skipped and spaces are kept, so a name may contain them. An empty list gives an
// empty vector, which the caller has to deal with.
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
        // The carriage return goes before the test for emptiness: "a.png\r" becomes "a.png", and a
        // line holding only "\r" is dropped as blank.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) names.push_back(line);
    }
    return names;
}

// Usage problems are reported and returned as EXIT_USAGE; a failure in reading or writing leaves
// as an exception.
int runJoin(const Filter& filter, const JoinSettings& s) {
    std::vector<std::string> inputs = s.inputs;
    // This has to come before readList, which would read standard input to its end and leave
    // nothing for the page.
    if (s.fromList == "-" && std::count(inputs.begin(), inputs.end(), "-")) {
        reportUsage("standard input cannot hold both the list and a page");
        return EXIT_USAGE;
    }
    if (!s.fromList.empty()) {
        const auto listed = readList(s.fromList);
        // Listed names follow those of the command line, and this order is the page order.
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
    // Other tools take the output last (tiffcp, pdfunite): an original
    // given first would be replaced by the rest. An existing file is never
    // replaced unasked; a device or pipe is written into, as cp does.
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link counts as existing and is
    // refused. isStream follows the link, so one that leads to a device is let through.
    if (!s.force && s.out != "-" && std::filesystem::exists(std::filesystem::symlink_status(s.out, ec)) &&
        !isStream(s.out)) {
        reportUsage(s.out + " exists; " +
                    (s.outputNamed ? std::string() : "join writes its first name (OUT IN...); ") +
                    "use --force to replace it");
        return EXIT_USAGE;
    }
    // The text files beside it, as the document itself.
    for (const std::string* text : {&s.ocr.sidecar, &s.ocr.hocr, &s.ocr.alto}) {
        if (s.force || text->empty() || *text == "-" || isStream(*text) ||
            !std::filesystem::exists(std::filesystem::symlink_status(*text, ec)))
            continue;
        reportUsage(*text + " exists; use --force to replace it");
        return EXIT_USAGE;
    }
    // hardware_concurrency may return 0 when the number of cores is unknown, hence the floor of 1.
    const unsigned jobs = s.jobs ? s.jobs : std::max(1u, std::thread::hardware_concurrency());
    // Each input weighs its size in the progress line (standard input, not
    // known beforehand, as little as an empty file).
    ProgressLine progress(1, s.verbosity);
    // Kept so that begin gives each input the weight that add counted for it: inputs of 300 bytes,
    // 0 bytes and "-" weigh 300, 1 and 1.
    std::vector<uint64_t> sizes;
    for (const std::string& name : inputs) {
        std::error_code ec;
        const auto size = name == "-" ? 0 : std::filesystem::file_size(name, ec);
        sizes.push_back(ec || size == 0 ? 1 : size);
        progress.add(sizes.back());
    }
    // No more jobs than inputs: 8 jobs for 3 inputs become 3. The inputs are known not to be empty
    // here, so the result is at least 1. The hooks come from progress, which is declared first and
    // so outlives doc.
    DocumentOutput doc(s.to, s.out, progress.hooks(0), s.ocr, unsigned(std::min<size_t>(jobs, inputs.size())),
                       s.pdfCodec);
    progress.start();
    // One input at a time, which keeps the pages in order. Nothing is caught here, unlike in
    // convert: the first input that throws ends the join before doc.finish is reached.
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string& name = inputs[i];
        InputFile in(name, {s.inFormat});
        progress.begin(0, sizes[i]);
        doc.addPages(filter, in, s.inFormat, s.read);
        progress.end(0, [&] {
            if (s.verbosity >= 2) std::cerr << quoteControls((name == "-" ? "standard input" : name) + " -> " + s.out) << "\n";
        });
    }
    progress.finish();
    PdfMetadata metadata = s.metadata;
    // A title given by the user wins; the output's name serves only when there is none.
    if (metadata.title.empty()) metadata.title = titleFromName(s.out);
    doc.finish(metadata);
    if (const uint32_t without = progress.pagesWithoutText(); without && s.verbosity >= 1)
        reportWarning(pagesWithoutTextNote(without, doc.pages()));
    return EXIT_OK;
}

}  // namespace

Command addJoin(CLI::App& velm) {
    struct Args {
        JoinSettings join;
        ConversionRequest request;
        std::string output;
        std::vector<std::string> names;  // OUT IN..., or IN... with -o
        VerbosityFlags verbosity;
    };
    auto a = std::make_shared<Args>();
    JoinSettings& join = a->join;
    CLI::App* cmd = velm.add_subcommand("join", "many files as the pages of one PDF or multi-page TIFF (G4)");
    cmd->add_option("--to", a->request.to, "pdf or tiff (default: by OUT's extension, which must agree)");
    cmd->add_option("-o,--output", a->output, "the output document ('-' for standard output); every name "
                                               "given is then an input");
    cmd->add_option("OUT IN", a->names, "the output document ('-' for standard output), then the inputs: any "
                                        "format velm reads, in page order; with -o, inputs only")
        ->type_name("");
    cmd->add_flag("--force", join.force, "replace OUT when it exists (else join refuses to write over it)");
    cmd->add_option("--from-list", join.fromList, "read input names from FILE, one a line ('-': standard input)");
    addRequestOptions(cmd, {RequestOption::Title, RequestOption::InFormat, RequestOption::Threshold,
                            RequestOption::Lenient, RequestOption::MaxPixels},
                      a->request);
    addRequestOptions(cmd, PDF_OPTIONS, a->request);
    cmd->add_option("-j,--jobs", join.jobs, "with --ocr: pages recognised at once (default: the cores)")
        ->check(within(0, 1024));
    addVerbosity(cmd, a->verbosity, "no progress, notes or warnings; failures only", "a line for each input");
    return {cmd, [a, cmd](Filter& filter) {
                JoinSettings& join = a->join;
                // Asks whether the option was given, not whether its value is empty. The parser
                // has the answer only once it has run, so the callback captures cmd.
                join.outputNamed = cmd->count("--output") > 0;
                if (join.outputNamed) {
                    join.out = a->output;
                    join.inputs = a->names;
                } else if (a->names.empty()) {
                    reportUsage("the output document is needed: OUT IN..., or -o OUT IN...");
                    return EXIT_USAGE;
                } else {
                    join.out = a->names.front();
                    // "out.pdf a.png b.png" gives two inputs. "out.pdf" alone gives none, which is
                    // valid with --from-list; without it runJoin reports that there are no input
                    // files.
                    join.inputs.assign(a->names.begin() + 1, a->names.end());
                }
                // join.out must be settled by now, since without --to the format follows from its
                // extension.
                const Conversion c =
                    checkedRequest(a->request, {"join", {Format::Pdf, Format::Tiff}, std::nullopt, std::nullopt, "--to"},
                                   join.out);
                filter.setMaxPixels(c.maxPixels);
                join.verbosity = a->verbosity.level();
                join.to = *c.to;
                join.inFormat = c.encode.inFormat;
                join.read = c.encode.read;
                join.metadata = c.pdf;
                join.ocr = c.ocr;
                join.pdfCodec = c.pdfCodec;
                return runJoin(filter, join);
            }};
}

}  // namespace velm::tool
