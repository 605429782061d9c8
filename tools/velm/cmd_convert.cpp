// Batch conversion with parallel workers and a progress line on a terminal.
#include "commands.h"
#include "documents.h"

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

namespace fs = std::filesystem;

namespace {

// Plans a whole batch first, then converts it with threads that take jobs from a shared counter.
// runConvert turns each input into a Job and refuses the batch if two of them would write the same
// file. Each worker reports its rows through its own slot in Progress, while results, messages and
// redraws of the progress line go through one mutex. On a terminal a further thread redraws that
// line between finished files. A file that fails is noted and the others go on.
std::string outputFor(const std::string& input, const ConvertSettings& s) {
    fs::path p(input);
    p.replace_extension(extensionOf(s.to));
    // Only the file name is kept, so in/sub/b.pbm goes to OUT/b.velm, and inputs of the same name
    // from two folders collide; runConvert catches that.
    if (!s.outDir.empty()) return (fs::path(s.outDir) / p.filename()).string();
    return p.string();
}

// Two names for one file: the same path once made absolute and normal (the
// outputs need not exist yet, so the file system cannot be asked).
std::string identity(const std::string& path) {
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(fs::absolute(path, ec), ec);
    // If the path cannot be resolved, the absolute path is normalised as text alone, which still
    // makes "x/../a.velm" and "a.velm" equal.
    return (ec ? fs::absolute(path) : a).lexically_normal().string();
}

struct Job {
    std::string input, output;
    bool existed = false;  // before the run: skipped unless --force
    uint64_t bytes = 1;    // the input's size, the job's weight in the progress
};

// Read by the drawing thread while workers write to it, hence the atomics. A vector of atomics
// cannot grow, as they can be neither copied nor moved, so the number of workers is fixed at
// construction.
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
        // A 1000-byte file at row 50 of 200 counts as 250 bytes. A height of 0 means no file is
        // under way or its size is not known yet, and adds nothing.
        if (h) bytes += double(p.workerBytes[w]) * double(r) / double(h);
    }
    const double fraction = p.totalBytes ? bytes / double(p.totalBytes) : 1.0;
    const int width = 30;
    const int filled = std::min(width, int(width * fraction));
    const double rowRate = seconds > 0 ? rows / seconds : 0;
    // Assumes the average pace so far: a quarter done after 10 seconds leaves 10 * 0.75 / 0.25 =
    // 30 seconds.
    const double left = fraction > 0 && seconds > 0 ? seconds * (1 - fraction) / fraction : 0;
    // The precision cuts the string of # to the filled part and the padded empty string fills up
    // the rest: half done gives 15 of each. The \r returns to the start of the line, so each
    // drawing covers the last.
    std::fprintf(stderr, "\r[%.*s%*s] %zu/%zu files, %.0f rows/s, %02d:%02d left ", filled,
                 "##############################", width - filled, "", p.done.load(), p.total, rowRate,
                 int(left) / 60, int(left) % 60);
    std::fflush(stderr);
}

}  // namespace

// Returns EXIT_USAGE before anything is converted if an input or a pair of outputs is refused, and
// EXIT_FAILED if at least one job failed, though the rest were done.
int runConvert(const Filter& filter, const std::vector<std::string>& files, const ConvertSettings& s) {
    // Every input's output is known, and checked, before any work.
    std::vector<Job> jobs;
    std::map<std::string, size_t> byOutput;
    for (const std::string& input : files) {
        if (input == "-") {
            reportError("convert takes files, not standard input (use encode or decode for '-')");
            return EXIT_USAGE;
        }
        if (temporaries::isTemporaryName(input)) {
            reportError(input + ": a temporary left by an interrupted velm, not an input");
            return EXIT_USAGE;
        }
        Job job{input, outputFor(input, s)};
        // emplace keeps an entry that is already there, so on a clash at->second is the index of
        // the earlier job. jobs.size() is the index this job gets when it is pushed below.
        const auto [at, fresh] = byOutput.emplace(identity(job.output), jobs.size());
        if (!fresh) {
            reportError(job.output + ": both " + jobs[at->second].input + " and " + input +
                        " would be written here; convert them into different folders");
            return EXIT_USAGE;
        }
        std::error_code ec;
        // Every page of a multi-page input: NAME-001.velm on, done already
        // when the first is there.
        const std::string first = s.allPages && s.to == Format::Velm ? pageFileName(job.output, 1) : job.output;
        // symlink_status does not follow links, so a link whose target is gone also counts as an
        // existing output.
        job.existed = fs::exists(fs::symlink_status(first, ec));
        const auto size = fs::file_size(input, ec);
        // An empty file, or one whose size cannot be read, weighs 1, so that it still moves the
        // bar.
        job.bytes = ec || size == 0 ? 1 : size;
        jobs.push_back(std::move(job));
    }
    // The folder is made when the first output is written, so that a run in
    // which every file fails leaves nothing behind.
    std::once_flag madeFolder;
    // The folder is tried once, but the error is kept so that each later call throws it too, not
    // just the first.
    std::string folderError;
    auto makeFolder = [&] {
        std::call_once(madeFolder, [&] {
            std::error_code ec;
            fs::create_directories(s.outDir, ec);
            if (!fs::is_directory(s.outDir, ec))
                folderError = s.outDir + ": cannot make the output folder" + (ec ? ": " + ec.message() : "");
        });
        if (!folderError.empty()) throw std::runtime_error(folderError);
    };

    // hardware_concurrency may return 0, hence the inner max. There are never more workers than
    // jobs: 3 files on 8 cores give 3.
    const unsigned workers =
        unsigned(std::min<size_t>(s.jobs ? s.jobs : std::max(1u, std::thread::hardware_concurrency()), jobs.size()));
    Progress progress(std::max(1u, workers));
    progress.total = jobs.size();
    for (const Job& j : jobs) progress.totalBytes += j.bytes;
    std::atomic<size_t> next{0};
    std::mutex lock;
    size_t converted = 0, skipped = 0;
    std::vector<std::string> failed;
    const bool terminal = s.verbosity >= 1 && ::isatty(2);
    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };

    auto worker = [&](unsigned w) {
        threadRowProgress() = &progress.workers[w];
        const std::function<void()> hook = makeFolder;
        if (!s.outDir.empty()) threadBeforeOutput() = &hook;
        // The atomic increment hands each index to one worker; a worker that draws an index past
        // the end stops.
        for (size_t i; (i = next++) < jobs.size();) {
            const Job& job = jobs[i];
            // Rows and height are cleared before the new weight is stored, so a redraw in between
            // does not apply the last file's progress to this one's bytes.
            progress.workers[w].rows = 0;
            progress.workers[w].height = 0;
            progress.workerBytes[w] = job.bytes;
            std::string error;
            const bool skip = job.existed && !s.force;
            if (!skip) {
                // An exception that left a thread's function would end the whole program, so it is
                // kept as text and reported under the lock.
                try {
                    InputFile in(job.input);
                    if (s.allPages && s.to == Format::Velm) encodeAllPages(filter, in, job.output, s.encode);
                    else if (s.to == Format::Velm) encodeFile(filter, in, job.output, s.encode);
                    else decodeFile(filter, in, job.output, s.to, s.lenient);
                } catch (const std::exception& e) {
                    error = e.what();
                }
            }
            std::lock_guard<std::mutex> guard(lock);
            // The rows move from the worker's slot to the total under the lock that the drawing
            // thread also takes, so no redraw counts them twice. Skipped and failed files add
            // their full weight as well, which lets the bar reach its end.
            progress.rowsFinished += progress.workers[w].rows;
            progress.workers[w].rows = 0;
            progress.workers[w].height = 0;
            progress.doneBytes += job.bytes;
            ++progress.done;
            if (terminal) std::fprintf(stderr, "\r%*s\r", 79, "");
            if (!error.empty()) {
                reportError(error);
                failed.push_back(job.input);
            } else if (skip) {
                ++skipped;
                if (s.verbosity >= 2) std::cerr << job.input << ": skipped, " << job.output << " exists\n";
            } else {
                ++converted;
                if (s.verbosity >= 2) std::cerr << job.input << " -> " << job.output << "\n";
            }
            if (terminal) drawProgress(progress, seconds());
        }
        // Cleared because the hook is a local of this function, and because worker(0) may run on
        // the calling thread, which lives on.
        threadRowProgress() = nullptr;
        threadBeforeOutput() = nullptr;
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
                    // Asked again because the workers may have finished during the sleep.
                    if (!finished) drawProgress(progress, seconds());
                }
            });
        } catch (const std::system_error&) {
            // no progress display, then
        }
    }
    // Reached with no threads when none could be started, or when there are no jobs, in which case
    // it returns at once.
    if (threads.empty()) worker(0);
    for (auto& t : threads) t.join();
    finished = true;
    // Joined before the line is blanked, so no late redraw can follow. With every thread ended,
    // the counts below are read without the lock.
    if (ticker.joinable()) ticker.join();
    if (terminal) std::fprintf(stderr, "\r%*s\r", 79, "");

    // Even a quiet run prints the summary once a file has failed.
    if (s.verbosity >= 1 || !failed.empty()) {
        std::cerr << "converted " << converted << ", skipped " << skipped;
        if (skipped) std::cerr << " (exists; --force to redo)";
        std::cerr << ", failed " << failed.size() << "\n";
        for (const auto& f : failed) std::cerr << "  failed: " << f << "\n";
    }
    return failed.empty() ? EXIT_OK : EXIT_FAILED;
}

}  // namespace velm::tool
