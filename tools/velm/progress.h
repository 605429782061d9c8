// The progress line of a batch on a terminal, shared by convert, join and
// encode --all-pages: a bar by the bytes of the inputs, files (or pages)
// done of all, rows a second and the time left, on standard error, redrawn
// four times a second within the terminal's width and cleared before any
// other line is written.
#pragma once

#include "tool.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velm::tool {

class ProgressLine {
public:
    // `workers` files in hand at once; `verbosity` 0 with -q (failures
    // only: no line, no notes or warnings), 1, or 2 with -v. Drawn only
    // without -q and when standard error is a terminal.
    ProgressLine(unsigned workers, int verbosity);
    // Stops the redrawing and clears the line, before a summary (and at the
    // latest when the line goes away).
    void finish();
    ~ProgressLine() { finish(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // A file to do, of `bytes` (its weight in the bar).
    void add(uint64_t bytes);
    // Counts the pages of the one file in hand ("12/500 pages"), not files.
    void countPages() { countPages_ = true; }
    // Starts the redrawing, once the files are added.
    void start();

    // The hooks for worker w: its rows counted here, its notes and warnings
    // (none with -q) written with the line out of the way.
    convert::Hooks hooks(unsigned w);
    // Worker w takes a file of `bytes`.
    void begin(unsigned w, uint64_t bytes);
    // Worker w is done with its file: `report` writes its lines (under the
    // line's lock, with the line out of the way), then the line is redrawn.
    void end(unsigned w, const std::function<void()>& report);
    // A line on standard error with the progress line out of the way.
    void say(const std::string& line);
    // PDF pages kept without text, the OCR engine having refused them.
    uint32_t pagesWithoutText() const { return pagesWithoutText_; }


private:
    void draw();
    void clear();

    int verbosity_;
    bool shown_;
    bool countPages_ = false;
    int drawn_ = 0;  // columns the line now covers
    size_t total_ = 0;
    uint64_t totalBytes_ = 0;
    std::atomic<size_t> done_{0};
    std::atomic<uint32_t> pagesWithoutText_{0};
    std::atomic<uint64_t> doneBytes_{0}, rowsFinished_{0};
    std::vector<convert::RowProgress> workers_;  // the file in hand of each worker
    std::vector<std::atomic<uint64_t>> workerBytes_;
    std::mutex lock_;
    std::atomic<bool> finished_{false};
    std::thread ticker_;
    std::chrono::steady_clock::time_point startTime_ = std::chrono::steady_clock::now();
};

}  // namespace velm::tool
