#include "ocr.h"
#include "c_bridge.hpp"
#include "ocr_channel.h"
#include "ocr_engine.h"
#include "ocr_languages.h"

#include "velm/host.hpp"
#include "velm/results.h"
#include "velm/velm.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

#ifndef VELM_OCR_BUILT
#define VELM_OCR_BUILT 0
#endif
// This project's package of the OCR helper and library, where a packaging
// builds one (Debian's libvelm-ocr0); empty elsewhere, where no package
// name would be true.
#ifndef VELM_OCR_PACKAGE
#define VELM_OCR_PACKAGE ""
#endif
#ifndef VELM_OCR_LEFT_OUT_OF_WHEEL
#define VELM_OCR_LEFT_OUT_OF_WHEEL 0
#endif

namespace velm::convert {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void unavailable(const std::string& cause) { throw Error(VELM_ERR_NO_OCR, "", cause); }

// The helper program: where the host finds its plugins, in the private
// folder velm/ beside the host library (build/lib/velm in a build tree, the
// library folder's velm/ when installed).
std::string helperPath() {
    static const std::string path = pluginPath("velm-ocr-helper");
    return path;
}

// "SIGABRT (Aborted)", or how else a helper ended.
std::string howEnded(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* abbrev = sigabbrev_np(sig);
        return std::string("was killed by ") + (abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig)) +
               " (" + strsignal(sig) + ")";
    }
    if (WIFEXITED(status)) return "ended with exit status " + std::to_string(WEXITSTATUS(status));
    return "ended";
}

std::string joined(const std::vector<std::string>& names, const char* between) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : between) + n;
    return out;
}

// One helper: a process of its own, its end of the socket, and what it was
// doing should it die.
struct Helper {
    pid_t pid = -1;
    int fd = -1;
    pid_t owner = ::getpid();  // the process that started it
    std::string folder;               // the data folder it reads
    std::vector<std::string> loading;  // the data files it was given to load
    Helper() = default;
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    ~Helper() { stop(); }
    void stop() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        // A forked child (Python's multiprocessing) holds its parent's
        // helpers: those are the parent's to end.
        if (pid > 0 && owner == ::getpid()) {
            ::kill(pid, SIGKILL);
            int status;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid = -1;
    }
    // How it ended, once its socket has closed.
    std::string ended() {
        if (pid <= 0) return "ended";
        int status = 0;
        pid_t got;
        while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        pid = -1;
        return got > 0 ? howEnded(status) : "ended";
    }
};

// The environment the helper starts with: the caller's, and one OpenMP
// thread unless the caller set a limit (the engine's OpenMP threads, four a
// page whatever is asked, cost more than they bring; pages run side by side
// in helpers of their own instead). Nothing of this process's changes.
std::vector<std::string> helperEnvironment() {
    std::vector<std::string> env;
    bool limited = false;
    for (char** e = environ; e && *e; ++e) {
        env.emplace_back(*e);
        limited = limited || env.back().starts_with("OMP_THREAD_LIMIT=");
    }
    if (!limited) env.emplace_back("OMP_THREAD_LIMIT=1");
    return env;
}

// Starts a helper with posix_spawn (a fork of a threaded caller, as Python
// with Dask or the tool's workers are, could copy another thread's held
// lock into the child): descriptor 3 its end of a socket pair, its standard
// streams /dev/null, no other descriptor of ours, a process group of its own.
std::unique_ptr<Helper> startHelper() {
    const std::string path = helperPath();
    if (::access(path.c_str(), X_OK) != 0) {
        if (!VELM_OCR_BUILT && VELM_OCR_LEFT_OUT_OF_WHEEL)
            unavailable("the velm wheel carries no text recognition: build velm from source with tesseract "
                        "(Debian: libtesseract-dev) for it");
        if (!VELM_OCR_BUILT)
            unavailable("this velm was built without text recognition (it needs libtesseract-dev at build time)");
        const std::string package = VELM_OCR_PACKAGE;
        unavailable("the OCR helper " + path + " is not installed" +
                    (package.empty() ? std::string() : " (Debian: apt install " + package + ")"));
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        unavailable(std::string("cannot start the OCR helper: ") + std::strerror(errno));
    auto helper = std::make_unique<Helper>();
    helper->fd = pair[0];
    int child = pair[1];
    if (child == ocrchannel::HELPER_FD) {
        // dup2 onto itself would leave close-on-exec set.
        child = ::fcntl(pair[1], F_DUPFD_CLOEXEC, ocrchannel::HELPER_FD + 1);
        ::close(pair[1]);
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&files, fd, "/dev/null", O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&files, child, ocrchannel::HELPER_FD);
    posix_spawn_file_actions_addclosefrom_np(&files, ocrchannel::HELPER_FD + 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    const std::string parent = std::to_string(::getpid());
    std::vector<std::string> env = helperEnvironment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(parent.c_str()), nullptr};
    const int failed = ::posix_spawn(&helper->pid, path.c_str(), &files, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    ::close(child);
    if (failed != 0) {
        helper->pid = -1;
        unavailable("cannot start the OCR helper " + path + ": " + std::strerror(failed));
    }
    return helper;
}

// Opens the engine for these languages in a new helper; throws with what the
// helper found (a language with no data, a file that is not one, damaged
// data, the helper's death as it read it).
std::unique_ptr<Helper> openHelper(const OcrSettings& s) {
    const auto names = parseOcrLanguages(s.languages);
    auto helper = startHelper();
    ocrchannel::Message open{ocrchannel::OPEN, {}, 0};
    open.put(s.dataPath);
    for (const auto& n : names) open.put(n);
    if (!ocrchannel::send(helper->fd, open)) unavailable("the OCR helper " + helperPath() + " " + helper->ended());
    for (;;) {
        auto m = ocrchannel::receive(helper->fd);
        if (!m) {
            const std::string how = helper->ended();
            if (helper->loading.empty()) unavailable("the OCR helper " + helperPath() + " " + how);
            unavailable(joined(helper->loading, " or ") + ": damaged: the OCR engine " + how + " reading it");
        }
        try {
            switch (m->type) {
            case ocrchannel::OPENED:
                helper->folder = m->text();
                return helper;
            case ocrchannel::LOADING:
                helper->folder = m->text();
                while (m->more()) helper->loading.push_back(m->text());
                continue;
            case ocrchannel::MISSING: {
                const std::string language = m->text(), folder = m->text();
                std::vector<std::string> installed;
                while (m->more()) installed.push_back(m->text());
                throw Error(VELM_ERR_INVALID_ARGUMENT, "", missingLanguageMessage(language, folder, installed));
            }
            case ocrchannel::NOT_A_FILE: {
                const std::string file = m->text();
                unavailable(file + ": not a regular file (" + m->text() + "); OCR data is read from files");
            }
            case ocrchannel::DAMAGED: {
                std::vector<std::string> files;
                while (m->more()) files.push_back(m->text());
                unavailable(joined(files, " or ") + ": damaged: the OCR engine cannot read it");
            }
            case ocrchannel::UNAVAILABLE:
                unavailable(m->text());
            default:
                unavailable("the OCR helper " + helperPath() + " is not this velm's");
            }
        } catch (const std::runtime_error& e) {
            if (dynamic_cast<const Error*>(&e)) throw;
            unavailable(e.what());
        }
    }
}

// The helper for these settings on this thread: started once a thread and
// kept, as its engine costs a start-up.
using Helpers = std::map<std::pair<std::string, std::string>, std::unique_ptr<Helper>>;
Helpers& helpers() {
    thread_local Helpers h;
    return h;
}

Helper& helperFor(const OcrSettings& s) {
    auto& helper = helpers()[{s.dataPath, s.languages}];
    // In a child forked after the helper started, the socket is shared with
    // the parent: a helper of its own.
    if (helper && helper->owner != ::getpid()) helper.reset();
    if (!helper) helper = openHelper(s);
    return *helper;
}

// `text` with the `count` numbers after each `key` (one space apart) given
// to `change`, which rewrites them. Numbers: digits, a sign, a point.
std::string rewritten(const std::string& text, const std::string& key, size_t count,
                      const std::function<void(std::vector<std::string>&)>& change) {
    std::string out;
    size_t at = 0;
    for (size_t found; (found = text.find(key, at)) != std::string::npos;) {
        size_t end = found + key.size();
        std::vector<std::string> values;
        while (values.size() < count) {
            const size_t last = text.find_first_not_of("-0123456789.", end);
            const size_t stop = last == std::string::npos ? text.size() : last;
            if (stop == end || stop - end > 20) break;
            values.push_back(text.substr(end, stop - end));
            end = stop;
            if (values.size() < count) {
                if (end >= text.size() || text[end] != ' ') break;
                ++end;
            }
        }
        out.append(text, at, found + key.size() - at);
        if (values.size() == count) {
            change(values);
            for (size_t i = 0; i < count; ++i) out += (i ? " " : "") + values[i];
            at = end;
        } else {
            at = found + key.size();
        }
    }
    out.append(text, at, std::string::npos);
    return out;
}

std::string shortNumber(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// A page's hOCR or ALTO as the engine made it of rows repeated `n` times (a
// fax given square pixels), in the page's own rows: every position down the
// page and every height divided by n, a top rounded down and a bottom up, as
// the words' boxes are.
std::string inPageRows(const std::string& text, uint32_t form, uint32_t n) {
    if (n <= 1 || text.empty()) return text;
    auto down = [n](std::string& v) { v = std::to_string(std::strtoull(v.c_str(), nullptr, 10) / n); };
    auto up = [n](std::string& v) { v = std::to_string((std::strtoull(v.c_str(), nullptr, 10) + n - 1) / n); };
    auto divided = [n](std::string& v) { v = shortNumber(std::strtod(v.c_str(), nullptr) / n); };
    if (form == VELM_OCR_ALTO) {
        const std::string out = rewritten(text, " VPOS=\"", 1, [&](auto& v) { down(v[0]); });
        return rewritten(out, " HEIGHT=\"", 1, [&](auto& v) { up(v[0]); });
    }
    std::string out = rewritten(text, "bbox ", 4, [&](auto& v) {
        down(v[1]);
        up(v[3]);
    });
    // The baseline's slope and its offset from the box's bottom both shrink
    // with the rows.
    out = rewritten(out, "baseline ", 2, [&](auto& v) {
        divided(v[0]);
        v[1] = shortNumber(std::round(std::strtod(v[1].c_str(), nullptr) / n));
    });
    for (const char* size : {"x_size ", "x_descenders ", "x_ascenders "})
        out = rewritten(out, size, 1, [&](auto& v) { divided(v[0]); });
    return rewritten(out, "scan_res ", 2, [&](auto& v) { down(v[1]); });
}

}  // namespace

OcrPageBuilder::OcrPageBuilder(const raster::RasterInfo& info, const OcrSettings& settings)
    : bottomUp_(raster::rowsShownBottomUp(info)), invert_(inkBitOf(info.colours[0], info.colours[1]) == 1) {
    page_.width = info.width;
    // The engine reads a page of oblong pixels squashed (a 200 x 100 dpi
    // fax): each row as often as the resolution across it is a multiple of
    // the one down it, and the words' heights divided back.
    if (info.xResolution && info.yResolution && *info.yResolution > 0 && *info.xResolution > *info.yResolution)
        page_.rowRepeat = uint32_t(std::clamp<long>(std::lround(double(*info.xResolution) / *info.yResolution), 1, 4));
    page_.height = info.height * page_.rowRepeat;
    page_.stride = (info.width + 7) / 8;
    // The resolution the page is drawn at, as the PDF sizes it.
    page_.dpi = settings.dpi ? *settings.dpi
                             : int32_t(std::lround(info.width * 72.0 / std::max(raster::pdfPageSize(info).first, 1e-9)));
    page_.bits.resize(size_t(page_.stride) * page_.height);
}

void OcrPageBuilder::row(uint32_t y, const uint8_t* bits) {
    const uint32_t rows = page_.height / page_.rowRepeat;
    if (y >= rows) return;
    uint8_t* out = page_.bits.data() + size_t(bottomUp_ ? rows - 1 - y : y) * page_.rowRepeat * page_.stride;
    // The engine takes 1 as paper.
    if (invert_) std::transform(bits, bits + page_.stride, out, [](uint8_t b) { return uint8_t(~b); });
    else std::copy(bits, bits + page_.stride, out);
    for (uint32_t k = 1; k < page_.rowRepeat; ++k) std::copy(out, out + page_.stride, out + k * page_.stride);
}


namespace {

// The orientation data's confidence below which a page is left as it is:
// below it the data cannot tell (a page of a few letters, a blank one).
constexpr double TURN_CONFIDENCE = 2.0;

// `page` turned clockwise by `turn` (90, 180 or 270), each row repeated as
// it was, for the engine to read upright.
OcrPage turned(const OcrPage& page, uint32_t turn) {
    OcrPage out;
    const uint32_t w = page.width, h = page.height;
    out.width = turn == 180 ? w : h;
    out.height = turn == 180 ? h : w;
    out.stride = (out.width + 7) / 8;
    out.dpi = page.dpi;
    out.rowRepeat = 1;
    out.bits.assign(size_t(out.stride) * out.height, 0);
    auto paper = [&](uint32_t x, uint32_t y) { return (page.bits[size_t(y) * page.stride + x / 8] >> (7 - x % 8)) & 1; };
    for (uint32_t j = 0; j < out.height; ++j) {
        uint8_t* row = out.bits.data() + size_t(j) * out.stride;
        for (uint32_t i = 0; i < out.width; ++i) {
            const uint32_t x = turn == 90 ? j : turn == 180 ? w - 1 - i : w - 1 - j;
            const uint32_t y = turn == 90 ? h - 1 - i : turn == 180 ? h - 1 - j : i;
            if (paper(x, y)) row[i / 8] |= uint8_t(0x80 >> (i % 8));
        }
    }
    return out;
}

// The clockwise turn that sets `page` upright, as the helper's orientation
// data finds it, or why it cannot say (no orientation data, a page too large).
struct Orientation {
    uint32_t turn = 0;
    double confidence = 0;
    std::string problem;
};
// Within the settings' time limit where `timed`.
Orientation orientationOf(const OcrSettings& settings, const OcrPage& page, bool timed) {
    Helper& helper = helperFor(settings);
    auto forget = [&] { helpers().erase({settings.dataPath, settings.languages}); };
    ocrchannel::Message ask{ocrchannel::ORIENT, {}, 0};
    for (uint32_t v : {page.width, page.height, page.stride, uint32_t(page.dpi)}) ask.put(v);
    std::optional<ocrchannel::Message> m;
    bool late = false;
    if (ocrchannel::send(helper.fd, ask, page.bits.data(), page.bits.size()))
        m = ocrchannel::receive(helper.fd, timed && settings.timeout > 0 ? int(std::min(settings.timeout * 1000, 2e9)) : -1,
                                &late);
    if (!m && late) {
        // A new helper for the next page; this one may never finish.
        forget();
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g", settings.timeout);
        return Orientation{0, 0, std::string("finding its orientation took more than ") + limit + " s, the limit given"};
    }
    if (!m) {
        const std::string how = helper.ended();
        forget();
        throw Error(VELM_ERR_FAILED, "", "the OCR engine " + how + " finding the page's orientation");
    }
    Orientation o;
    try {
        if (m->type == ocrchannel::REFUSED) {
            o.problem = m->text();
        } else if (m->type == ocrchannel::ORIENTATION) {
            o.turn = m->number();
            o.confidence = m->number() / 100.0;
        } else {
            throw std::runtime_error("an answer the OCR helper should not give");
        }
    } catch (const std::runtime_error& e) {
        forget();
        throw Error(VELM_ERR_FAILED, "", e.what());
    }
    return o;
}

}  // namespace

void checkOcr(const OcrSettings& settings) {
    if (!settings) return;
    helperFor(settings);
    // The orientation data, asked of a blank page: missing, it is refused
    // before any output, as a missing language is.
    if (settings.rotatePages) {
        OcrPage blank;
        blank.width = blank.height = blank.stride = 1;
        blank.dpi = 300;
        blank.bits = {0xff};
        const Orientation o = orientationOf(settings, blank, false);
        if (!o.problem.empty()) unavailable(o.problem);
    }
}

OcrResult recognise(const OcrSettings& settings, const OcrPage& asStored, size_t index) {
    Helper& helper = helperFor(settings);
    OcrResult result;
    auto forget = [&] { helpers().erase({settings.dataPath, settings.languages}); };
    // The time limit holds for the page: its orientation and its recognition.
    const auto started = std::chrono::steady_clock::now();
    std::optional<OcrPage> turnedPage;
    if (settings.rotatePages) {
        const Orientation o = orientationOf(settings, asStored, true);
        if (!o.problem.empty()) {
            result.problem = o.problem;
            return result;
        }
        if ((o.turn == 90 || o.turn == 180 || o.turn == 270) && o.confidence >= TURN_CONFIDENCE) {
            turnedPage = turned(asStored, o.turn);
            result.turn = o.turn;
            result.turnedWidth = turnedPage->width;
            result.turnedHeight = turnedPage->height;
        }
    }
    const OcrPage& page = turnedPage ? *turnedPage : asStored;
    const uint32_t forms = (settings.sidecar.empty() ? 0 : VELM_OCR_PLAIN) | (settings.hocr.empty() ? 0 : VELM_OCR_HOCR) |
                           (settings.alto.empty() ? 0 : VELM_OCR_ALTO);
    ocrchannel::Message texts{ocrchannel::TEXTS, {}, 0};
    texts.put(forms);
    texts.put(uint32_t(std::min<size_t>(index, 0x7fffffff)));
    ocrchannel::Message request{ocrchannel::PAGE, {}, 0};
    for (uint32_t v : {page.width, page.height, page.stride, uint32_t(page.dpi)}) request.put(v);
    bool late = false;
    std::optional<ocrchannel::Message> m;
    // The page's texts come first, each a message, then its words: all
    // within the one time limit.
    const auto deadline = started +
                          std::chrono::milliseconds(int64_t(settings.timeout > 0 ? std::min(settings.timeout * 1000, 2e9) : 0));
    auto next = [&] {
        int left = -1;
        if (settings.timeout > 0)
            left = int(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 deadline - std::chrono::steady_clock::now())
                                                 .count()));
        m = ocrchannel::receive(helper.fd, left, &late);
    };
    std::vector<ocrchannel::Message> pageTexts;
    if ((forms == 0 || ocrchannel::send(helper.fd, texts)) &&
        ocrchannel::send(helper.fd, request, page.bits.data(), page.bits.size())) {
        next();
        while (m && m->type == ocrchannel::TEXT) {
            pageTexts.push_back(std::move(*m));
            next();
        }
    }
    if (!m) {
        if (late) {
            // A new helper for the next page; this one may never finish.
            forget();
            char limit[32];
            std::snprintf(limit, sizeof limit, "%g", settings.timeout);
            result.problem = std::string("recognition took more than ") + limit + " s, the limit given";
            return result;
        }
        const std::string how = helper.ended(), data = joined(helper.loading, ", ");
        forget();
        throw Error(VELM_ERR_FAILED, "", "the OCR engine " + how + " on the page" +
                                             (data.empty() ? std::string() : " (its data: " + data + ")"));
    }
    try {
        if (m->type == ocrchannel::REFUSED) {
            result.problem = m->text();
            return result;
        }
        if (m->type != ocrchannel::WORDS) throw std::runtime_error("an answer the OCR helper should not give");
        for (ocrchannel::Message& t : pageTexts) {
            const uint32_t form = t.number();
            std::string text = inPageRows(t.text(), form, page.rowRepeat);
            if (form == VELM_OCR_PLAIN) result.plain = std::move(text);
            else if (form == VELM_OCR_HOCR) result.hocr = std::move(text);
            else if (form == VELM_OCR_ALTO) result.alto = std::move(text);
        }
        auto clamp = [](uint32_t v) { return uint32_t(std::max(int32_t(v), 0)); };
        // Rows of the page as it is, from the rows the engine saw: a top
        // down, a bottom (exclusive) up, so that a box keeps its ink.
        const uint32_t n = page.rowRepeat;
        auto top = [&](uint32_t v) { return clamp(v) / n; };
        auto bottom = [&](uint32_t v) { return uint32_t((uint64_t(clamp(v)) + n - 1) / n); };
        while (m->more()) {
            raster::PdfWord w;
            w.left = clamp(m->number());
            w.top = top(m->number());
            w.right = clamp(m->number());
            w.bottom = bottom(m->number());
            w.lineTop = top(m->number());
            w.lineBottom = bottom(m->number());
            w.lineStart = m->number() != 0;
            w.confidence = float(m->number()) / 100;
            w.text = m->text();
            const bool baseline = m->number() != 0;
            raster::PdfWord::Baseline b;
            for (int32_t* v : {&b.x1, &b.y1, &b.x2, &b.y2}) *v = int32_t(m->number());
            b.y1 /= int32_t(n);
            b.y2 /= int32_t(n);
            if (baseline) w.baseline = b;
            const uint32_t direction = m->number();
            if (direction == 90 || direction == 180 || direction == 270) w.direction = uint16_t(direction);
            result.words.push_back(std::move(w));
        }
    } catch (const std::runtime_error& e) {
        forget();
        throw Error(VELM_ERR_FAILED, "", e.what());
    }
    return result;
}

PageRecogniser::PageRecogniser(const OcrSettings& settings, unsigned jobs, std::function<void()> pageDone)
    : settings_(settings), jobs_(std::max(jobs, 1u)), pageDone_(std::move(pageDone)) {
    for (unsigned i = 0; i < jobs_; ++i) threads_.emplace_back([this] { work(); });
}

PageRecogniser::~PageRecogniser() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

void PageRecogniser::rethrow() {
    if (failure_) std::rethrow_exception(failure_);
}

void PageRecogniser::submit(size_t index, OcrPage page, std::string name) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || queue_.size() < jobs_; });
    rethrow();
    queue_.push_back(Job{index, std::move(page), std::move(name)});
    changed_.notify_all();
}

void PageRecogniser::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        changed_.notify_all();
        try {
            auto result = recognise(settings_, job.page, job.index);
            if (pageDone_) pageDone_();
            std::lock_guard lock(mutex_);
            if (words_.size() <= job.index) {
                words_.resize(job.index + 1);
                done_.resize(job.index + 1);
            }
            words_[job.index] = std::move(result);
            done_[job.index] = true;
        } catch (...) {
            std::exception_ptr failure = std::current_exception();
            try {
                throw;
            } catch (const Error& e) {
                failure = std::make_exception_ptr(Error(e.code(), job.name, e.cause()));
            } catch (...) {
            }
            std::lock_guard lock(mutex_);
            if (!failure_) failure_ = failure;
            queue_.clear();
        }
        changed_.notify_all();
    }
}

std::optional<OcrResult> PageRecogniser::take(size_t index) {
    std::lock_guard lock(mutex_);
    rethrow();
    if (index >= done_.size() || !done_[index]) return std::nullopt;
    return std::move(words_[index]);
}

std::vector<OcrResult> PageRecogniser::finish() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
    rethrow();
    return std::move(words_);
}

}  // namespace velm::convert
