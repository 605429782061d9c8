// convert: batch conversion with parallel workers and a progress line on a terminal.
#include "commands.h"
#include "documents.h"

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

std::string outputFor(const std::string& input, const ConvertSettings& s) {
    fs::path p(input);
    p.replace_extension(extensionOf(s.to));
    if (!s.outDir.empty()) return (fs::path(s.outDir) / p.filename()).string();
    return p.string();
}

// Two names for one file: the same path once made absolute and normal (the
// outputs need not exist yet, so the file system cannot be asked).
std::string identity(const std::string& path) {
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return (ec ? fs::absolute(path) : a).lexically_normal().string();
}

struct Job {
    std::string input, output;
    bool existed = false;  // before the run: skipped unless --force
    uint64_t bytes = 1;    // the input's size, the job's weight in the progress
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

bool isImageName(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext.size() > 1 && formatFromName(ext.substr(1)).has_value();
}

// Files as given; folders walked for images by their extension (hidden
// entries and the output folder left out), in name order.
std::vector<std::string> gatherInputs(const std::vector<std::string>& files, const std::string& outDir) {
    std::vector<std::string> found;
    std::error_code ec;
    const fs::path skip = outDir.empty() ? fs::path() : fs::weakly_canonical(outDir, ec);
    for (const std::string& item : files) {
        if (item == "-" || !fs::is_directory(item, ec)) {
            found.push_back(item);
            continue;
        }
        std::vector<std::string> inFolder;
        fs::recursive_directory_iterator it(item, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            const bool hidden = p.filename().string().rfind('.', 0) == 0;
            if (it->is_directory(ec)) {
                if (hidden || (!skip.empty() && fs::weakly_canonical(p, ec) == skip)) it.disable_recursion_pending();
                continue;
            }
            if (!hidden && it->is_regular_file(ec) && isImageName(p) && !temporaries::isTemporaryName(p.string()))
                inFolder.push_back(p.string());
        }
        std::sort(inFolder.begin(), inFolder.end());
        found.insert(found.end(), inFolder.begin(), inFolder.end());
    }
    return found;
}

int runConvert(const Filter& filter, const std::vector<std::string>& given, const ConvertSettings& s) {
    const std::vector<std::string> files = gatherInputs(given, s.outDir);
    if (files.empty()) {
        reportError("convert: no image files in " + (given.size() == 1 ? given[0] : std::string("the folders given")));
        return EXIT_USAGE;
    }
    // Every input's output is known, and checked, before any work.
    std::vector<Job> jobs;
    std::vector<std::string> already;  // inputs in the target format: nothing to do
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
        if (formatFromContent(input) == s.to) {
            already.push_back(input);
            continue;
        }
        Job job{input, outputFor(input, s)};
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
        job.existed = fs::exists(fs::symlink_status(first, ec));
        const auto size = fs::file_size(input, ec);
        job.bytes = ec || size == 0 ? 1 : size;
        jobs.push_back(std::move(job));
    }
    // The folder is made when the first output is written, so that a run in
    // which every file fails leaves nothing behind.
    std::once_flag madeFolder;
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

    for (const auto& input : already)
        if (s.verbosity >= 2) std::cerr << input << ": already " << formatName(s.to) << ", left as it is\n";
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
        Hooks hooks;
        hooks.progress = &progress.workers[w];
        if (!s.outDir.empty()) hooks.beforeOutput = makeFolder;
        // -q leaves only failures; on a terminal a note clears the progress line first.
        if (s.verbosity == 0) hooks.warn = [](const std::string&) {};
        else if (terminal)
            hooks.warn = [&](const std::string& message) {
                std::lock_guard<std::mutex> guard(lock);
                std::fprintf(stderr, "\r%*s\rvelm: %s\n", 79, "", message.c_str());
            };
        for (size_t i; (i = next++) < jobs.size();) {
            const Job& job = jobs[i];
            progress.workers[w].rows = 0;
            progress.workers[w].height = 0;
            progress.workerBytes[w] = job.bytes;
            std::string error;
            const bool skip = job.existed && !s.force;
            if (!skip) {
                try {
                    InputFile in(job.input);
                    if (s.allPages && s.to == Format::Velm) encodeAllPages(filter, in, job.output, s.encode, hooks);
                    else if (s.to == Format::Velm) encodeFile(filter, in, job.output, s.encode, hooks);
                    else decodeFile(filter, in, job.output, s.to, s.encode.read, hooks);
                } catch (const std::exception& e) {
                    error = errorText(e);
                }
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

    if (s.verbosity >= 1 || !failed.empty()) {
        std::cerr << "converted " << converted << ", skipped " << skipped;
        if (skipped) std::cerr << " (exists; --force to redo)";
        if (!already.empty()) std::cerr << ", already " << formatName(s.to) << " " << already.size();
        std::cerr << ", failed " << failed.size() << "\n";
        for (const auto& f : failed) std::cerr << "  failed: " << f << "\n";
    }
    return failed.empty() ? EXIT_OK : EXIT_FAILED;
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
