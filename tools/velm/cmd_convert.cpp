// convert: batch conversion with parallel workers and a progress line on a terminal.
#include "commands.h"
#include "progress.h"

#include <algorithm>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <cstdio>
#include <new>
#include <optional>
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
    PdfMetadata pdf;                   // with --to pdf: each titled by its input
};

int runConvert(const Filter& filter, const std::vector<std::string>& given, const ConvertSettings& s) {
    // Every input's output is known, and checked, before any work.
    const BatchPlan plan = planBatch(given, BatchSettings{s.to, s.outDir, s.force, s.allPages});
    std::vector<size_t> jobs;  // the plan's jobs to convert
    for (size_t i = 0; i < plan.jobs.size(); ++i) {
        const BatchJob& job = plan.jobs[i];
        if (job.state == BatchJob::State::Convert) jobs.push_back(i);
        else if (job.state == BatchJob::State::Unreadable) reportError(jobNote(plan, job));
        else if (s.verbosity >= 2) std::cerr << quoteControls(jobNote(plan, job)) << "\n";
    }
    const unsigned workers =
        unsigned(std::min<size_t>(s.jobs ? s.jobs : std::max(1u, std::thread::hardware_concurrency()), jobs.size()));
    ProgressLine progress(workers, s.verbosity);
    for (size_t i : jobs) progress.add(plan.jobs[i].bytes);
    std::atomic<size_t> next{0};
    // Set by the workers at once: one flag each (a vector<bool>'s bits share
    // words, and two workers failing together could lose one of the two).
    std::vector<std::atomic<bool>> failed(plan.jobs.size());

    // A failure is said, naming its file, whatever it is: even with the
    // memory gone (many workers at once under an address-space limit) the
    // line is written without allocating, and no exception leaves a worker.
    auto outOfMemory = [&](size_t job) {
        failed[job] = true;
        const std::string& name = plan.jobs[job].input;
        flockfile(stderr);
        std::fputs("velm: ", stderr);
        for (const char c : name) std::fputc(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c, stderr);
        std::fputs(": out of memory\n", stderr);
        funlockfile(stderr);
    };
    auto worker = [&](unsigned w) {
        std::optional<Hooks> hooks;
        for (size_t n; (n = next++) < jobs.size();) {
            const BatchJob& job = plan.jobs[jobs[n]];
            try {
                if (!hooks) hooks.emplace(progress.hooks(w));
                progress.begin(w, job.bytes);
                std::string error;
                try {
                    convertBatchFile(filter, job.input, job.output, s.to, s.allPages, s.encode, *hooks, s.ocr, s.pdfCodec,
                                     s.pdf);
                } catch (const std::bad_alloc&) {
                    throw;  // even its message could not be made: said below
                } catch (const std::exception& e) {
                    error = errorText(e);
                }
                progress.end(w, [&] {
                    if (!error.empty()) {
                        reportError(error);
                        failed[jobs[n]] = true;
                    } else if (s.verbosity >= 2) {
                        std::cerr << quoteControls(jobNote(plan, job)) << "\n";
                    }
                });
            } catch (const std::bad_alloc&) {
                outOfMemory(jobs[n]);
            }
        }
    };
    // Workers that cannot be started are done without: those that did start
    // share the jobs, or this thread takes them all.
    std::vector<std::thread> threads;
    threads.reserve(workers);
#ifdef __GLIBC__
    // glibc gives each thread an arena of its own, 64 MiB of address space
    // apiece: hundreds of workers would reserve gigabytes they never use.
    mallopt(M_ARENA_MAX, int(std::min(workers, 2 * std::max(1u, std::thread::hardware_concurrency()))));
#endif
    for (unsigned t = 0; t < workers; ++t) {
        try {
            threads.emplace_back(worker, t);
        } catch (const std::exception& e) {
            // The system's refusal of a thread, or, with the workers already
            // started taking the memory, no room for the next one's state:
            // said without allocating.
            const char* why = dynamic_cast<const std::bad_alloc*>(&e) ? "out of memory" : e.what();
            std::fprintf(stderr, "velm: warning: could start only %u of %u workers (%s); going on with %u\n", t,
                         workers, why, std::max(1u, t));
            break;
        }
    }
    progress.start();
    if (threads.empty()) worker(0);
    for (auto& t : threads) t.join();
    progress.finish();

    try {
        finishBatch(plan);
        BatchTally tally = tallyBatch(plan, std::vector<bool>(failed.begin(), failed.end()));
        tally.pagesWithoutText = progress.pagesWithoutText();
        if (s.verbosity >= 1 || !tally.failed.empty()) std::cerr << batchSummary(plan, tally);
        return tally.failed.empty() ? EXIT_OK : EXIT_FAILED;
    } catch (const std::bad_alloc&) {
        // The counts, without allocating, where the memory is gone.
        size_t converted = 0, bad = 0;
        for (size_t i : jobs) failed[i] ? ++bad : ++converted;
        std::fprintf(stderr, "converted %zu, failed at least %zu (out of memory for the rest of the summary)\n",
                     converted, bad);
        return EXIT_FAILED;
    }
}

}  // namespace

Command addConvert(CLI::App& velm) {
    struct Args {
        ConvertSettings convert;
        std::vector<std::string> files;
        ConversionRequest request;
        VerbosityFlags verbosity;
    };
    auto a = std::make_shared<Args>();
    ConvertSettings& convert = a->convert;
    CLI::App* cmd = velm.add_subcommand("convert", "convert many files, in parallel");
    cmd->add_option("FILE", a->files,
                    "input files, and folders: every image in them, by its extension; any format velm reads, into "
                    "any it writes")
        ->required();
    addRequestOption(cmd, RequestOption::To, a->request)->required();
    cmd->add_option("-o," + std::string(describe(RequestOption::OutputDir).tool), convert.outDir,
                    describe(RequestOption::OutputDir).help);
    cmd->add_option("-j,--jobs", convert.jobs, "parallel workers (default: the cores)")->check(within(0, 1024));
    cmd->add_flag(describe(RequestOption::Force).tool, convert.force, describe(RequestOption::Force).help);
    addVerbosity(cmd, a->verbosity, "no progress and no summary; failures only", "a line for each file");
    addRequestOptions(cmd, ENCODE_OPTIONS, a->request);
    addRequestOptions(cmd, {RequestOption::AllPages, RequestOption::StoredRows}, a->request);
    addRequestOptions(cmd, PDF_OPTIONS, a->request);
    return {cmd, [a](Filter& filter) {
                ConvertSettings& convert = a->convert;
                a->request.batch = true;
                const Conversion c = checkedRequest(a->request, anyFormat(), "");
                convert.to = *c.to;
                convert.allPages = c.allPages;
                convert.encode = c.encode;
                convert.ocr = c.ocr;
                convert.pdfCodec = c.pdfCodec;
                convert.pdf = c.pdf;
                // The engine and its languages before any output is made.
                checkOcr(convert.ocr);
                convert.verbosity = a->verbosity.level();
                filter.setMaxPixels(c.maxPixels);
                return runConvert(filter, a->files, convert);
            }};
}

}  // namespace velm::tool
