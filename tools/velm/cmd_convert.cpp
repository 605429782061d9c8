// convert: batch conversion with parallel workers and a progress line on a terminal.
#include "commands.h"
#include "documents.h"
#include "progress.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace velm::tool {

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
    OcrSettings ocr;  // with --to pdf: each worker recognises its files' pages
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
        reportUsage("no image files in " + (given.size() == 1 ? given[0] : std::string("the folders given")));
        return EXIT_USAGE;
    }
    // Every input's output is known, and checked, before any work.
    std::vector<Job> jobs;
    std::vector<std::string> already;  // inputs in the target format: nothing to do
    std::map<std::string, size_t> byOutput;
    for (const std::string& input : files) {
        if (input == "-") {
            reportUsage("convert takes files, not standard input (use encode or decode for '-')");
            return EXIT_USAGE;
        }
        if (temporaries::isTemporaryName(input)) {
            reportUsage(input + ": a temporary left by an interrupted velm, not an input");
            return EXIT_USAGE;
        }
        if (formatFromContent(input) == s.to) {
            already.push_back(input);
            continue;
        }
        Job job{input, outputFor(input, s)};
        const auto [at, fresh] = byOutput.emplace(identity(job.output), jobs.size());
        if (!fresh) {
            reportUsage(job.output + ": both " + jobs[at->second].input + " and " + input +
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
    ProgressLine progress(workers, s.verbosity);
    for (const Job& j : jobs) progress.add(j.bytes);
    std::atomic<size_t> next{0};
    size_t converted = 0, skipped = 0;
    std::vector<std::string> failed;

    auto worker = [&](unsigned w) {
        Hooks hooks = progress.hooks(w);
        if (!s.outDir.empty()) hooks.beforeOutput = makeFolder;
        for (size_t i; (i = next++) < jobs.size();) {
            const Job& job = jobs[i];
            progress.begin(w, job.bytes);
            std::string error;
            const bool skip = job.existed && !s.force;
            if (!skip) {
                try {
                    InputFile in(job.input);
                    if (s.allPages && s.to == Format::Velm) encodeAllPages(filter, in, job.output, s.encode, hooks);
                    else if (s.to == Format::Velm) encodeFile(filter, in, job.output, s.encode, hooks);
                    else decodeFile(filter, in, job.output, s.to, s.encode.read, hooks, s.ocr);
                } catch (const std::exception& e) {
                    error = errorText(e);
                }
            }
            progress.end(w, [&] {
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
                // The engine and its languages before any output is made.
                checkOcr(convert.ocr);
                convert.verbosity = a->verbosity.level();
                if (!finishEncodeOptions(cmd, a->encode)) return EXIT_USAGE;
                filter.setMaxPixels(a->encode.maxPixels);
                convert.encode = a->encode.settings;
                return runConvert(filter, a->files, convert);
            }};
}

}  // namespace velm::tool
