#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <system_error>
#include <unistd.h>

namespace velm::tool {

using namespace velm::convert;
using namespace velm::raster;

ProgressLine::ProgressLine(unsigned workers, int verbosity)
    : verbosity_(verbosity), shown_(verbosity > 0 && ::isatty(2)), workers_(std::max(1u, workers)),
      workerBytes_(std::max(1u, workers)) {}

void ProgressLine::finish() {
    if (finished_.exchange(true)) return;
    if (ticker_.joinable()) ticker_.join();
    std::lock_guard<std::mutex> guard(lock_);
    clear();
}

void ProgressLine::add(uint64_t bytes) {
    ++total_;
    totalBytes_ += bytes;
}

void ProgressLine::start() {
    if (!shown_) return;
    try {
        ticker_ = std::thread([this] {
            while (!finished_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                std::lock_guard<std::mutex> guard(lock_);
                if (!finished_) draw();
            }
        });
    } catch (const std::system_error&) {
        // no progress display, then
    }
}

Hooks ProgressLine::hooks(unsigned w) {
    Hooks hooks;
    hooks.progress = &workers_[w];
    // -q leaves only failures; on a terminal a note clears the progress line first.
    if (verbosity_ == 0) hooks.warn = [](const std::string&) {};
    else if (shown_) hooks.warn = [this](const std::string& message) { say("velm: " + message); };
    hooks.pageWithoutText = [this] { ++pagesWithoutText_; };
    // Pages counted: the line moves on with each.
    if (countPages_ && shown_)
        hooks.pageWritten = [this](const std::string&) {
            std::lock_guard<std::mutex> guard(lock_);
            draw();
        };
    return hooks;
}

void ProgressLine::begin(unsigned w, uint64_t bytes) {
    RowProgress& p = workers_[w];
    p.rows = p.pageRows = p.height = 0;
    p.pages = p.pagesDone = 0;
    workerBytes_[w] = bytes;
}

void ProgressLine::end(unsigned w, const std::function<void()>& report) {
    std::lock_guard<std::mutex> guard(lock_);
    RowProgress& p = workers_[w];
    rowsFinished_ += p.rows;
    p.rows = p.pageRows = p.height = 0;
    p.pages = p.pagesDone = 0;
    doneBytes_ += workerBytes_[w];
    ++done_;
    clear();
    if (report) report();
    if (done_ < total_) draw();
}

void ProgressLine::say(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock_);
    clear();
    std::cerr << line << "\n" << std::flush;
    draw();
}

void ProgressLine::clear() {
    if (shown_) std::fprintf(stderr, "\r%*s\r", 79, "");
}

void ProgressLine::draw() {
    if (!shown_ || finished_) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime_).count();
    // Bytes of the files done, and of those in hand in proportion to their
    // pages and the rows of the page in hand.
    double bytes = double(doneBytes_);
    uint64_t rows = rowsFinished_;
    for (size_t w = 0; w < workers_.size(); ++w) {
        const RowProgress& p = workers_[w];
        rows += p.rows;
        const double page = p.height ? std::min(1.0, double(p.pageRows) / double(p.height)) : 0.0;
        const double share = p.pages ? std::min(1.0, (p.pagesDone + page) / p.pages) : page;
        bytes += double(workerBytes_[w]) * share;
    }
    const double fraction = totalBytes_ ? std::min(1.0, bytes / double(totalBytes_)) : 1.0;
    const int width = 30;
    const int filled = std::min(width, int(width * fraction));
    const double rowRate = seconds > 0 ? rows / seconds : 0;
    const double left = fraction > 0 && seconds > 0 ? seconds * (1 - fraction) / fraction : 0;
    const size_t done = countPages_ ? workers_[0].pagesDone.load() : done_.load();
    const size_t total = countPages_ ? workers_[0].pages.load() : total_;
    std::fprintf(stderr, "\r[%.*s%*s] %zu/%zu %s, %.0f rows/s, %02d:%02d left ", filled,
                 "##############################", width - filled, "", done, total, countPages_ ? "pages" : "files",
                 rowRate, int(left) / 60, int(left) % 60);
    std::fflush(stderr);
}

}  // namespace velm::tool
