// convert: batch conversion with parallel workers and a progress line on a terminal.
#include "commands.h"
#include "batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace velm::tool {

using namespace velm::convert;
using namespace velm::raster;
using raster::ReadOptions;  // the readers', not the host's of a decode

namespace fs = std::filesystem;

namespace {

struct ConvertSettings {
    Format to = Format::Velm;
    std::string outDir;
    unsigned jobs = 0;
    bool force = false;
    int verbosity = 1;  // 0 with -q: failures only; 2 with -v: a line per file
    bool allPages = false;  // encode every page of a multi-page input
    EncodeSettings encode;
};

struct Progress {
    size_t total = 0;
    uint64_t totalBytes = 0;
    std::atomic<size_t> done{0};
    std::atomic<uint64_t> doneBytes{0}, rowsFinished{0};
    std::vector<RowProgress> workers;  // the file in hand of each worker
    std::vector<std::atomic<uint64_t>> workerBytes;
    explicit Progress(unsigned n) : workers(n), workerBytes(n) {}
};

void drawProgress(Progress& p, double seconds) {
    // Bytes of the files done, and of those in hand in proportion to their rows.
    double bytes = double(p.doneBytes);
    uint64_t rows = p.rowsFinished;
    for (size_t w = 0; w < p.workers.size(); ++w) {
        const uint64_t r = p.workers[w].rows, h = p.workers[w].height;
        rows += r;
        if (h) bytes += double(p.workerBytes[w]) * double(r) / double(h);
    }
    const double fraction = p.totalBytes ? bytes / double(p.totalBytes) : 1.0;
    const int width = 30;
    const int filled = std::min(width, int(width * fraction));
    const double rowRate = seconds > 0 ? rows / seconds : 0;
    const double left = fraction > 0 && seconds > 0 ? seconds * (1 - fraction) / fraction : 0;
    std::fprintf(stderr, "\r[%.*s%*s] %zu/%zu files, %.0f rows/s, %02d:%02d left ", filled,
                 "##############################", width - filled, "", p.done.load(), p.total, rowRate,
                 int(left) / 60, int(left) % 60);
    std::fflush(stderr);
}

int runConvert(const Filter& filter, const std::vector<std::string>& given, const ConvertSettings& s) {
    // Every input's output is known, and checked, before any work.
    BatchPlan plan;
    try {
        plan = planBatch(given, BatchSettings{s.to, s.outDir, s.force, s.allPages});
    } catch (const UsageError& e) {
        reportError(e.what());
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
    Progress progress(std::max(1u, workers));
    progress.total = jobs.size();
    for (size_t i : jobs) progress.totalBytes += plan.jobs[i].bytes;
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::vector<bool> failed(plan.jobs.size());
    const bool terminal = s.verbosity >= 1 && ::isatty(2);
    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };

    auto worker = [&](unsigned w) {
        Hooks hooks;
        hooks.progress = &progress.workers[w];
        // -q leaves only failures; on a terminal a note clears the progress line first.
        if (s.verbosity == 0) hooks.warn = [](const std::string&) {};
        else if (terminal)
            hooks.warn = [&](const std::string& message) {
                std::lock_guard<std::mutex> guard(lock);
                std::fprintf(stderr, "\r%*s\rvelm: %s\n", 79, "", message.c_str());
            };
        for (size_t n; (n = next++) < jobs.size();) {
            const BatchJob& job = plan.jobs[jobs[n]];
            progress.workers[w].rows = 0;
            progress.workers[w].height = 0;
            progress.workerBytes[w] = job.bytes;
            std::string error;
            try {
                convertBatchFile(filter, job.input, job.output, s.to, s.allPages, s.encode, hooks);
            } catch (const std::exception& e) {
                error = errorText(e);
            }
            std::lock_guard<std::mutex> guard(lock);
            progress.rowsFinished += progress.workers[w].rows;
            progress.workers[w].rows = 0;
            progress.workers[w].height = 0;
            progress.doneBytes += job.bytes;
            ++progress.done;
            if (terminal) std::fprintf(stderr, "\r%*s\r", 79, "");
            if (!error.empty()) {
                reportError(error);
                failed[jobs[n]] = true;
            } else if (s.verbosity >= 2) {
                std::cerr << jobNote(plan, job) << "\n";
            }
            if (terminal) drawProgress(progress, seconds());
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
    std::atomic<bool> finished{false};
    std::thread ticker;
    if (terminal) {
        try {
            ticker = std::thread([&] {
                while (!finished) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(250));
                    std::lock_guard<std::mutex> guard(lock);
                    if (!finished) drawProgress(progress, seconds());
                }
            });
        } catch (const std::system_error&) {
            // no progress display, then
        }
    }
    if (threads.empty()) worker(0);
    for (auto& t : threads) t.join();
    finished = true;
    if (ticker.joinable()) ticker.join();
    if (terminal) std::fprintf(stderr, "\r%*s\r", 79, "");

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
        bool quiet = false, verbose = false;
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
    cmd->add_flag("-q,--quiet", a->quiet, "no progress and no summary; failures only");
    cmd->add_flag("-v,--verbose", a->verbose, "a line for each file");
    addEncodeOptions(cmd, a->encode);
    cmd->add_flag("--all-pages", convert.allPages, "with --to velm: every page of a multi-page input, NAME-001.velm on");
    return {cmd, [a, cmd](Filter& filter) {
                ConvertSettings& convert = a->convert;
                const auto f = formatFromName(a->to);
                if (!f) {
                    reportError("unknown format: " + a->to);
                    return EXIT_USAGE;
                }
                convert.to = *f;
                convert.verbosity = a->quiet ? 0 : a->verbose ? 2 : 1;
                if (!finishEncodeOptions(cmd, a->encode)) return EXIT_USAGE;
                filter.setMaxPixels(a->encode.maxPixels);
                convert.encode = a->encode.settings;
                return runConvert(filter, a->files, convert);
            }};
}

}  // namespace velm::tool
