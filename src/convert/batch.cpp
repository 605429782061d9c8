#include "batch.h"
#include "documents.h"
#include "velm/plain_text.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

namespace velm::convert {

using namespace velm::raster;
namespace fs = std::filesystem;

namespace {

// Two names for one file: the same path once made absolute and normal (the
// outputs need not exist yet, so the file system cannot be asked).
std::string identity(const fs::path& path) {
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return (ec ? fs::absolute(path) : a).lexically_normal().string();
}

bool isImageName(const fs::path& p) {
    const std::string ext = p.extension().string();
    return ext.size() > 1 && formatFromName(ext.substr(1)).has_value();
}

bool isHidden(const fs::path& p) { return p.filename().string().rfind('.', 0) == 0; }

// An input and the folder its output keeps its path within; or a part of a
// folder given that could not be read, and why.
struct Found {
    std::string path;
    fs::path relative;  // within the folder it was found in; a file given by name: its name
    std::string unreadable;  // the cause, for a folder or entry of the walk that could not be read
};

// Every image under `folder` (its name as given), folders in name order, and
// every folder or entry that could not be read, with the system's cause:
// a part of the walk left out is a failure of the run, never passed over.
void walkFolder(const fs::path& folder, const fs::path& top, const std::string& skip, std::vector<Found>& found) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) {
        found.push_back({folder.string(), {}, "cannot read the folder: " + ec.message()});
        return;
    }
    std::vector<fs::directory_entry> entries;
    for (; it != end; it.increment(ec)) {
        entries.push_back(*it);
        if (ec) break;
    }
    if (ec) found.push_back({folder.string(), {}, "cannot read all of the folder: " + ec.message()});
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& entry : entries) {
        const fs::path& p = entry.path();
        if (isHidden(p)) continue;
        std::error_code kind;
        const fs::file_status st = entry.status(kind);
        if (kind && kind != std::errc::no_such_file_or_directory) {
            if (isImageName(p)) found.push_back({p.string(), {}, "cannot read it: " + kind.message()});
            continue;
        }
        if (fs::is_directory(st)) {
            // A link to a folder is not walked (it may lead back up).
            std::error_code linked;
            if (!entry.is_symlink(linked) && (skip.empty() || identity(p) != skip)) walkFolder(p, top, skip, found);
            continue;
        }
        if (fs::is_regular_file(st) && isImageName(p) && !temporaries::isTemporaryName(p.string()))
            found.push_back({p.string(), p.lexically_relative(top), {}});
    }
}

std::vector<Found> gatherInputs(const std::vector<std::string>& items, const std::string& outDir) {
    std::vector<Found> found;
    std::error_code ec;
    const std::string skip = outDir.empty() ? std::string() : identity(outDir);
    for (const std::string& item : items) {
        if (item == "-") throw UsageError("convert takes files, not standard input (use encode or decode for '-')");
        if (!fs::is_directory(item, ec)) {
            if (temporaries::isTemporaryName(item))
                throw UsageError(item + ": a temporary left by an interrupted velm, not an input");
            found.push_back({item, fs::path(item).filename(), {}});
            continue;
        }
        walkFolder(item, item, skip, found);
    }
    return found;
}

// The nearest folder of `path` that is there (the path itself, or one
// above), named as the path names it.
fs::path nearestThere(fs::path path) {
    std::error_code ec;
    path = path.lexically_normal();
    while (!fs::exists(path, ec) && path.has_relative_path() && path.has_parent_path()) path = path.parent_path();
    return fs::exists(path, ec) ? path : fs::path(".");
}

// Throws, naming `folder` as the user gave it, when no file can be made in
// it (or, where it is not there yet, in the folder it would be made in):
// tried with a registered temporary, as the outputs themselves will be.
void checkWritable(const std::string& given) {
    const std::string folder = given.empty() ? "." : given;
    const fs::path there = nearestThere(folder);
    std::error_code ec;
    const bool missing = !fs::exists(folder, ec);
    const std::string what = missing ? "cannot make the output folder" : "cannot write into the output folder";
    if (!fs::is_directory(there, ec))
        throw Error(VELM_ERR_CREATE_FAILED, folder, what + ": " + there.string() + " is not a folder");
    try {
        temporaries::remove(temporaries::create(there.string(), "probe", folder));
    } catch (const Error& e) {
        throw Error::ofSystem(VELM_ERR_CREATE_FAILED, folder, e.systemCause(), what + ": " + e.cause());
    }
}

}  // namespace

BatchPlan planBatch(const std::vector<std::string>& items, const BatchSettings& settings) {
    BatchPlan plan;
    plan.settings = settings;
    const std::vector<Found> found = gatherInputs(items, settings.outDir);
    if (found.empty())
        throw UsageError("no image files in " + (items.size() == 1 ? items[0] : std::string("the folders given")));
    std::map<std::string, size_t> byOutput;  // output's identity -> job
    std::set<std::string> inputs;
    for (const Found& f : found) {
        BatchJob job;
        job.input = f.path;
        if (!f.unreadable.empty()) {
            job.state = BatchJob::State::Unreadable;
            job.cause = f.unreadable;
            plan.jobs.push_back(std::move(job));
            continue;
        }
        fs::path out = settings.outDir.empty() ? fs::path(f.path) : fs::path(settings.outDir) / f.relative;
        out.replace_extension(extensionOf(settings.to));
        job.output = out.string();
        // The same file found twice (given, and in a folder given) is one job.
        if (!inputs.insert(identity(job.input) + '\n' + identity(job.output)).second) continue;
        // A pipe by name is read once, by its conversion: looking at its
        // first bytes here would take them from it.
        if (!readsAsStream(job.input) && formatFromContent(job.input) == settings.to) {
            job.state = BatchJob::State::Already;
            job.output.clear();
            plan.jobs.push_back(std::move(job));
            continue;
        }
        const auto [at, fresh] = byOutput.emplace(identity(job.output), plan.jobs.size());
        if (!fresh)
            throw UsageError(job.output + ": both " + plan.jobs[at->second].input + " and " + job.input +
                             " would be written here; convert them into different folders");
        std::error_code ec;
        // Every page of a multi-page input: done already when the first is there.
        const std::string first = pagesAsFiles(settings.to, settings.allPages) ? pageFileName(job.output, 1) : job.output;
        if (!settings.force && fs::exists(fs::symlink_status(first, ec))) job.state = BatchJob::State::Exists;
        const auto size = fs::file_size(job.input, ec);
        job.bytes = ec || size == 0 ? 1 : size;
        plan.jobs.push_back(std::move(job));
    }
    // An output onto an input of the run would replace an original, which
    // --force does not ask for (it redoes outputs): the run is refused, as
    // for two inputs onto one output. Without --force such a job is skipped
    // (its output exists), so a rerun beside the inputs still goes.
    std::map<std::string, std::string> inputByIdentity;
    for (const BatchJob& job : plan.jobs)
        if (job.state != BatchJob::State::Unreadable) inputByIdentity.emplace(identity(job.input), job.input);
    for (const BatchJob& job : plan.jobs) {
        if (job.state != BatchJob::State::Convert) continue;
        const std::string out =
            pagesAsFiles(plan.settings.to, plan.settings.allPages) ? pageFileName(job.output, 1) : job.output;
        const auto hit = inputByIdentity.find(identity(out));
        if (hit != inputByIdentity.end())
            throw UsageError(hit->second + ": " + job.input + " would be converted onto this input, and --force " +
                             "never replaces an input; convert into another folder (-o)");
    }
    // Each folder the outputs go in is tried once, before any work, rather
    // than failing every file in it.
    std::set<std::string> folders, tried;
    for (const BatchJob& job : plan.jobs)
        if (job.state == BatchJob::State::Convert) folders.insert(fs::path(job.output).parent_path().string());
    std::set<std::string> missing;
    for (const std::string& folder : folders) {
        std::error_code ec;
        for (fs::path p = folder; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
            missing.insert(p.string());
            if (!p.has_parent_path() || p.parent_path() == p) break;
        }
        // Under an output folder, trying that folder stands for all below it.
        const std::string where = settings.outDir.empty() ? folder : settings.outDir;
        if (tried.insert(where).second) checkWritable(where);
    }
    // Deepest first, so that each is empty of folders when its turn comes.
    auto depth = [](const std::string& folder) {
        const fs::path p(folder);
        return std::distance(p.begin(), p.end());
    };
    plan.newFolders.assign(missing.begin(), missing.end());
    std::stable_sort(plan.newFolders.begin(), plan.newFolders.end(),
                     [&](const std::string& a, const std::string& b) { return depth(a) > depth(b); });
    return plan;
}

void convertBatchFile(const Filter& filter, const std::string& input, const std::string& output, Format to,
                      bool allPages, const EncodeSettings& encode, const Hooks& hooks, const OcrSettings& ocr,
                      std::optional<PdfCodec> codec, const PdfMetadata& metadata) {
    try {
        Hooks h = hooks;
        // The folder is made when the output is placed, so that a run in which
        // every file fails makes none.
        h.beforeOutput = [&hooks, &output] {
            if (hooks.beforeOutput) hooks.beforeOutput();
            const fs::path folder = fs::path(output).parent_path();
            if (folder.empty()) return;
            std::error_code ec;
            fs::create_directories(folder, ec);
            if (!fs::is_directory(folder))
                throw Error(VELM_ERR_CREATE_FAILED, folder.string(),
                            "cannot make the output folder" + (ec ? ": " + ec.message() : std::string()));
        };
        const InputFile in(input, {encode.inFormat});
        convertFile(filter, in, output, to, allPages, encode, metadata, h, ocr, codec);
    } catch (const std::bad_alloc&) {
        // Many workers at once may find the memory gone anywhere: each
        // failure still says whose it is and why.
        throw Error(VELM_ERR_OUT_OF_MEMORY, input, "out of memory");
    }
}

BatchTally tallyBatch(const BatchPlan& plan, const std::vector<bool>& failedJobs) {
    BatchTally t;
    for (size_t i = 0; i < plan.jobs.size(); ++i) {
        const BatchJob& job = plan.jobs[i];
        if (job.state == BatchJob::State::Already) ++t.already;
        else if (job.state == BatchJob::State::Exists) ++t.skipped;
        else if (job.state == BatchJob::State::Unreadable) t.failed.push_back(job.input);
        else if (i < failedJobs.size() && failedJobs[i]) t.failed.push_back(job.input);
        else ++t.converted;
    }
    return t;
}

std::string jobNote(const BatchPlan& plan, const BatchJob& job) {
    // Plain text for a terminal: a name's control characters quoted.
    const std::string in = quoteControls(job.input), out = quoteControls(job.output);
    switch (job.state) {
    case BatchJob::State::Already: return in + ": already " + formatName(plan.settings.to) + ", left as it is";
    case BatchJob::State::Exists: return in + ": skipped, " + out + " exists";
    case BatchJob::State::Unreadable: return in + ": " + quoteControls(job.cause);
    case BatchJob::State::Convert: break;
    }
    return in + " -> " + out;
}

std::string pagesWithoutTextNote(size_t pages, size_t of) {
    return std::to_string(pages) + (of ? " of " + std::to_string(of) : std::string()) +
           (pages == 1 && !of ? " page" : " pages") + " kept without text (see the warnings)";
}

std::string batchSummary(const BatchPlan& plan, const BatchTally& t) {
    std::string s = "converted " + std::to_string(t.converted) + ", skipped " + std::to_string(t.skipped);
    if (t.skipped) s += " (exists; --force to redo)";
    if (t.already) s += ", already " + std::string(formatName(plan.settings.to)) + " " + std::to_string(t.already);
    s += ", failed " + std::to_string(t.failed.size());
    if (t.pagesWithoutText) s += "; " + pagesWithoutTextNote(t.pagesWithoutText);
    s += "\n";
    for (const auto& f : t.failed) s += "  failed: " + quoteControls(f) + "\n";
    return s;
}

void finishBatch(const BatchPlan& plan) {
    // What killed runs (a worker killed outright) left of these outputs.
    for (const BatchJob& job : plan.jobs) {
        if (job.output.empty()) continue;
        const bool pages = pagesAsFiles(plan.settings.to, plan.settings.allPages);
        for (const std::string& stale : temporaries::leftBehind(pages ? pageFileName(job.output, 1) : job.output)) {
            std::error_code ec;
            fs::remove(stale, ec);
        }
    }
    for (const std::string& folder : plan.newFolders) {
        std::error_code ec;
        // Only an empty folder goes: what anyone put there stays.
        if (fs::is_directory(fs::symlink_status(folder, ec)) && fs::is_empty(folder, ec)) fs::remove(folder, ec);
    }
}

}  // namespace velm::convert
