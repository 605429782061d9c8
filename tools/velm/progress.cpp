#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <signal.h>
#include <iostream>
#include <string>
#include <system_error>
#include <sys/ioctl.h>
#include <unistd.h>

namespace velm::tool {

using namespace velm::convert;
using namespace velm::raster;

namespace {

// The width of the terminal on standard error, asked at each redraw (the
// window may be resized); 80 when it does not say.
int terminalColumns() {
    winsize size{};
    if (::ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// Where the work stands, for an interrupt to say: the last status drawn (or
// made, off a terminal), in one of two buffers so that the handler reads a
// whole one. -1: no work in hand.
char g_status[2][160];
std::atomic<int> g_statusAt{-1};
struct sigaction g_before[3];
constexpr int INTERRUPTS[3] = {SIGINT, SIGTERM, SIGHUP};

void sayWhereAndDie(int sig) {
    const int at = g_statusAt.load();
    if (at >= 0) {
        static const char head[] = "\nvelm: interrupted at ";
        static const char tail[] = "; nothing written\n";
        ssize_t ignored = ::write(2, head, sizeof head - 1);
        ignored = ::write(2, g_status[at], std::strlen(g_status[at]));
        ignored = ::write(2, tail, sizeof tail - 1);
        (void)ignored;
    }
    // On to what was there before (the host's removal of temporaries, which
    // ends the process with the signal's status).
    for (size_t i = 0; i < std::size(INTERRUPTS); ++i)
        if (INTERRUPTS[i] == sig) ::sigaction(sig, &g_before[i], nullptr);
    ::raise(sig);
}

void sayWhereOnInterrupt() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (size_t i = 0; i < std::size(INTERRUPTS); ++i) {
            if (::sigaction(INTERRUPTS[i], nullptr, &g_before[i]) != 0 || g_before[i].sa_handler == SIG_IGN) continue;
            struct sigaction act {};
            act.sa_handler = sayWhereAndDie;
            sigemptyset(&act.sa_mask);
            act.sa_flags = SA_RESETHAND | SA_NODEFER;
            ::sigaction(INTERRUPTS[i], &act, nullptr);
        }
    });
}

void keepStatus(const char* text) {
    const int next = g_statusAt.load() == 0 ? 1 : 0;
    std::snprintf(g_status[next], sizeof g_status[next], "%s", text);
    g_statusAt.store(next);
}

}  // namespace

ProgressLine::ProgressLine(unsigned workers, int verbosity)
    : verbosity_(verbosity), shown_(verbosity > 0 && ::isatty(2)), workers_(std::max(1u, workers)),
      workerBytes_(std::max(1u, workers)) {}

void ProgressLine::finish() {
    if (finished_.exchange(true)) return;
    g_statusAt.store(-1);
    if (ticker_.joinable()) ticker_.join();
    std::lock_guard<std::mutex> guard(lock_);
    clear();
}

void ProgressLine::add(uint64_t bytes) {
    ++total_;
    totalBytes_ += bytes;
}

void ProgressLine::start() {
    // Off a terminal too, the line is made (not drawn), for an interrupt to
    // say how far the work had got.
    if (verbosity_ == 0) return;
    sayWhereOnInterrupt();
    {
        std::lock_guard<std::mutex> guard(lock_);
        draw();
    }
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
    std::cerr << quoteControls(line) << "\n" << std::flush;
    draw();
}

void ProgressLine::clear() {
    if (shown_ && drawn_) std::fprintf(stderr, "\r%*s\r", drawn_, "");
    drawn_ = 0;
}

void ProgressLine::draw() {
    if (finished_) return;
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
    const double rowRate = seconds > 0 ? rows / seconds : 0;
    const double left = fraction > 0 && seconds > 0 ? seconds * (1 - fraction) / fraction : 0;
    const size_t done = countPages_ ? workers_[0].pagesDone.load() : done_.load();
    const size_t total = countPages_ ? workers_[0].pages.load() : total_;
    // Pages whose rows are read and whose text the engine is still reading:
    // a large page can take it minutes.
    uint32_t reading = 0;
    for (const RowProgress& p : workers_) reading += p.textPages - std::min(p.textPages.load(), p.textPagesDone.load());
    char status[160];
    const int at = std::snprintf(status, sizeof status, "%zu/%zu %s", done, total, countPages_ ? "pages" : "files");
    if (reading)
        std::snprintf(status + at, sizeof status - size_t(at), ", reading the text of %u page%s, %02d:%02d in", reading,
                      reading == 1 ? "" : "s", int(seconds) / 60, int(seconds) % 60);
    else
        std::snprintf(status + at, sizeof status - size_t(at), ", %.0f rows/s, %02d:%02d left", rowRate,
                      int(left) / 60, int(left) % 60);
    keepStatus(status);
    if (!shown_) return;
    // One column short of the terminal's width: a full line would wrap, and
    // each redraw would then start a line of its own. The bar takes what
    // the status leaves, up to 30 columns; on a narrow terminal the status
    // alone, cut to fit.
    const int room = terminalColumns() - 1;
    const int width = std::min(30, room - int(std::strlen(status)) - 3);
    std::string line;
    if (width >= 5) {
        const int filled = std::min(width, int(width * fraction));
        line = "[" + std::string(size_t(filled), '#') + std::string(size_t(width - filled), ' ') + "] ";
    }
    line += status;
    if (int(line.size()) > room) line.resize(size_t(std::max(room, 0)));
    // Spaces over what a longer line drawn before left.
    const int pad = std::max(0, drawn_ - int(line.size()));
    std::fprintf(stderr, "\r%s%*s", line.c_str(), pad, "");
    if (pad) std::fprintf(stderr, "\r%s", line.c_str());
    drawn_ = std::max(drawn_, int(line.size()));
    std::fflush(stderr);
}

}  // namespace velm::tool
