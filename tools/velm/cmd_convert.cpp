// convert: batch conversion with parallel workers and a progress line on a terminal.
#include "commands.h"
#include "progress.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <system_error>
#include <thread>

namespace velm::tool {

using namespace velm::convert;
using namespace velm::raster;

namespace {

struct ConvertSettings {
    Format to = Format::Velm;
    std::string outDir;
    unsigned jobs = 0;
    bool force = false;
    int verbosity = 1;  // 0 with -q: failures only; 2 with -v: a line per file
    bool allPages = false;  // encode every page of a multi-page input
    EncodeSettings encode;
    OcrSettings ocr;  // with --to pdf: each worker recognises its files' pages
    std::optional<PdfCodec> pdfCodec;  // with --to pdf
};

int runConvert(const Filter& filter, const std::vector<std::string>& given, const ConvertSettings& s) {
    // Every input's output is known, and checked, before any work.
    BatchPlan plan;
    try {
        plan = planBatch(given, BatchSettings{s.to, s.outDir, s.force, s.allPages});
    } catch (const UsageError& e) {
        reportUsage(e.what());
        return EXIT_USAGE;
    } catch (const Error& e) {
        reportError(errorText(e));
        return EXIT_FAILED;
    }
    std::vector<size_t> jobs;  // the plan's jobs to convert
    for (size_t i = 0; i < plan.jobs.size(); ++i) {
        const BatchJob& job = plan.jobs[i];
        if (job.state == BatchJob::State::Convert) jobs.push_back(i);
        else if (s.verbosity >= 2) std::cerr << jobNote(plan, job) << "\n";
    }
    const unsigned workers =
        unsigned(std::min<size_t>(s.jobs ? s.jobs : std::max(1u, std::thread::hardware_concurrency()), jobs.size()));
    ProgressLine progress(workers, s.verbosity);
    for (size_t i : jobs) progress.add(plan.jobs[i].bytes);
    std::atomic<size_t> next{0};
    std::vector<bool> failed(plan.jobs.size());

    auto worker = [&](unsigned w) {
        const Hooks hooks = progress.hooks(w);
        for (size_t n; (n = next++) < jobs.size();) {
            const BatchJob& job = plan.jobs[jobs[n]];
            progress.begin(w, job.bytes);
            std::string error;
            try {
                convertBatchFile(filter, job.input, job.output, s.to, s.allPages, s.encode, hooks, s.ocr, s.pdfCodec);
            } catch (const std::exception& e) {
                error = errorText(e);
            }
            progress.end(w, [&] {
                if (!error.empty()) {
                    reportError(error);
                    failed[jobs[n]] = true;
                } else if (s.verbosity >= 2) {
                    std::cerr << jobNote(plan, job) << "\n";
                }
            });
        }
    };
    // Workers that cannot be started are done without: those that did start
    // share the jobs, or this thread takes them all.
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < workers; ++t) {
        try {
            threads.emplace_back(worker, t);
        } catch (const std::system_error& e) {
            reportWarning("could start only " + std::to_string(t) + " of " + std::to_string(workers) +
                          " workers (" + e.what() + "); going on with " + std::to_string(std::max(1u, t)));
            break;
        }
    }
    progress.start();
    if (threads.empty()) worker(0);
    for (auto& t : threads) t.join();
    progress.finish();

    finishBatch(plan);
    const BatchTally tally = tallyBatch(plan, failed);
    if (s.verbosity >= 1 || !tally.failed.empty()) std::cerr << batchSummary(plan, tally);
    return tally.failed.empty() ? EXIT_OK : EXIT_FAILED;
}

}  // namespace

Command addConvert(CLI::App& velm) {
    struct Args {
        ConvertSettings convert;
        std::vector<std::string> files;
        std::string to;
        VerbosityFlags verbosity;
        EncodeArgs encode;
    };
    auto a = std::make_shared<Args>();
    ConvertSettings& convert = a->convert;
    CLI::App* cmd = velm.add_subcommand("convert", "convert many files, in parallel");
    cmd->add_option("FILE", a->files, "input files, and folders: every image in them, by its extension")
        ->required();
    cmd->add_option("--to", a->to, "target format: velm, pbm, png, tiff or pdf")->required();
    cmd->add_option("-o,--output-dir", convert.outDir, "folder for the outputs (default: beside each input)");
    cmd->add_option("-j,--jobs", convert.jobs, "parallel workers (default: the cores)")->check(CLI::Range(0, 1024));
    cmd->add_flag("--force", convert.force, "redo outputs that exist");
    addVerbosity(cmd, a->verbosity, "no progress and no summary; failures only", "a line for each file");
    addEncodeOptions(cmd, a->encode);
    cmd->add_flag("--all-pages", convert.allPages, "with --to velm: every page of a multi-page input, NAME-001.velm on");
    addOcrOptions(cmd, convert.ocr);
    addPdfCodec(cmd, convert.pdfCodec);
    return {cmd, [a, cmd](Filter& filter) {
                ConvertSettings& convert = a->convert;
                const auto f = formatFromName(a->to);
                if (!f) {
                    reportUsage("unknown format: " + a->to);
                    return EXIT_USAGE;
                }
                convert.to = *f;
                if (convert.ocr && convert.to != Format::Pdf) {
                    reportError("convert: --ocr puts text into PDF, not " + std::string(formatName(convert.to)));
                    return EXIT_USAGE;
                }
                if (convert.pdfCodec && convert.to != Format::Pdf) {
                    reportUsage("--pdf-codec codes PDF images, not " + std::string(formatName(convert.to)));
                    return EXIT_USAGE;
                }
                // The engine and its languages before any output is made.
                checkOcr(convert.ocr);
                convert.verbosity = a->verbosity.level();
                if (!finishEncodeOptions(cmd, a->encode)) return EXIT_USAGE;
                filter.setMaxPixels(a->encode.maxPixels);
                convert.encode = a->encode.settings;
                checkSettingsFor(convert.to, convert.encode);
                return runConvert(filter, a->files, convert);
            }};
}

}  // namespace velm::tool
