// Batch conversion with parallel workers and a progress line on a terminal.
#include "commands.h"
#include "documents.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace velm::tool {

namespace fs = std::filesystem;

namespace {

std::string outputFor(const std::string& input, const ConvertSettings& s) {
    fs::path p(input);
    p.replace_extension(extensionOf(s.to));
    if (!s.outDir.empty()) return (fs::path(s.outDir) / p.filename()).string();
    return p.string();
}

void drawProgress(size_t done, size_t total, double seconds) {
    const int width = 30;
    const int filled = total ? int(width * done / total) : width;
    const double rate = seconds > 0 ? done / seconds : 0;
    const double left = rate > 0 ? (total - done) / rate : 0;
    std::fprintf(stderr, "\r[%.*s%*s] %zu/%zu files, %.1f pages/s, %02d:%02d left ", filled,
                 "##############################", width - filled, "", done, total, rate, int(left) / 60, int(left) % 60);
    std::fflush(stderr);
}

}  // namespace

int runConvert(const Filter& filter, const std::vector<std::string>& files, const ConvertSettings& s) {
    if (!s.outDir.empty()) {
        std::error_code ec;
        fs::create_directories(s.outDir, ec);
        if (!fs::is_directory(s.outDir)) {
            reportError(s.outDir + ": cannot make the output folder");
            return EXIT_FAILED;
        }
    }
    const unsigned jobs = s.jobs ? s.jobs : std::max(1u, std::thread::hardware_concurrency());
    std::atomic<size_t> next{0}, done{0};
    std::mutex lock;
    size_t converted = 0, skipped = 0;
    std::vector<std::string> failed;
    const bool terminal = ::isatty(2);
    const auto start = std::chrono::steady_clock::now();

    auto worker = [&] {
        for (size_t i; (i = next++) < files.size();) {
            const std::string& input = files[i];
            const std::string output = outputFor(input, s);
            std::string error;
            bool skip = false;
            try {
                if (s.allPages && s.to == Format::Velm) {
                    // NAME-001.velm on; done already when the first is there.
                    if (!s.force && fs::exists(pageFileName(output, 1))) skip = true;
                    else encodeAllPages(filter, InputFile(input), output, s.encode);
                } else if (!s.force && fs::exists(output)) {
                    skip = true;
                } else {
                    InputFile in(input);
                    if (s.to == Format::Velm) encodeFile(filter, in, output, s.encode);
                    else decodeFile(filter, in, output, s.to);
                }
            } catch (const std::exception& e) {
                error = e.what();
            }
            std::lock_guard<std::mutex> guard(lock);
            if (!error.empty()) {
                if (terminal) std::fprintf(stderr, "\r%*s\r", 80, "");
                reportError(error);
                failed.push_back(input);
            } else if (skip) {
                ++skipped;
            } else {
                ++converted;
            }
            ++done;
            if (terminal)
                drawProgress(done, files.size(),
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::min<size_t>(jobs, files.size()); ++t) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
    if (terminal) std::fprintf(stderr, "\n");

    std::cerr << "converted " << converted << ", skipped " << skipped << " (exists; --force to redo), failed "
              << failed.size() << "\n";
    for (const auto& f : failed) std::cerr << "  failed: " << f << "\n";
    return failed.empty() ? EXIT_OK : EXIT_FAILED;
}

}  // namespace velm::tool
