// The process's temporary files, in a table that a signal handler can walk:
// slots each holding its name in place, so that removing them needs no
// allocation and no lock. The table grows by blocks of slots linked once and
// never freed, so no valid command (a 300-page --all-pages, a wide convert)
// meets a cap.
#include "host_internal.h"
#include "velm/output_file.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <filesystem>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace velm::temporaries {

namespace {

constexpr int FREE = 0, BUSY = 1, LIVE = 2;
constexpr size_t SLOTS = 64;

struct Slot {
    std::atomic<int> state{FREE};
    char path[PATH_MAX];
};
struct Block {
    Slot slots[SLOTS];
    std::atomic<Block*> next{nullptr};
};
Block g_first;
std::atomic<unsigned> g_serial{0};
// Set by the signal handler before it removes anything: no temporary is
// begun after it.
std::atomic<bool> g_dying{false};

// Every slot of every block, in order; safe in a signal handler.
template <class F>
void eachSlot(F f) {
    for (Block* b = &g_first; b; b = b->next.load())
        for (Slot& s : b->slots)
            if (f(s)) return;
}

constexpr const char* MARK = ".velm-tmp-";

bool enter(const std::string& path) {
    if (path.size() >= PATH_MAX) return false;
    for (Block* b = &g_first;;) {
        for (Slot& s : b->slots) {
            int expected = FREE;
            if (s.state.compare_exchange_strong(expected, BUSY)) {
                std::memcpy(s.path, path.c_str(), path.size() + 1);
                s.state.store(LIVE);
                return true;
            }
        }
        Block* next = b->next.load();
        if (!next) {
            // Every slot taken: one more block, linked by whoever gets there first.
            Block* fresh = new (std::nothrow) Block;
            if (!fresh) return false;
            if (!b->next.compare_exchange_strong(next, fresh)) delete fresh;
            else next = fresh;
        }
        b = next;
    }
}

void leave(const std::string& path) {
    eachSlot([&](Slot& s) {
        int expected = LIVE;
        if (s.state.load() == LIVE && std::strcmp(s.path, path.c_str()) == 0 &&
            s.state.compare_exchange_strong(expected, BUSY)) {
            s.state.store(FREE);
            return true;
        }
        return false;
    });
}

void removeAndDie(int sig) {
    const int savedErrno = errno;
    g_dying.store(true);
    auto sweep = [] {
        eachSlot([](Slot& s) {
            if (s.state.load() == LIVE) ::unlink(s.path);
            return false;
        });
    };
    sweep();
    // The other threads run on until the signal ends them all. One may have
    // been creating a temporary (registered before it exists) or reopening
    // one by name as the sweep passed: after a moment a second sweep takes
    // what they made, and none begins a new one.
    struct timespec moment{0, 20 * 1000 * 1000};
    while (::nanosleep(&moment, &moment) == -1 && errno == EINTR) {
    }
    sweep();
    errno = savedErrno;
    // The handler was reset to the default on entry and the signal is not
    // blocked: raising it again ends the process with its usual status.
    ::raise(sig);
}

}  // namespace

std::string create(const std::string& folder, const std::string& base, const std::string& displayName) {
    // The process is ending by a signal: this thread waits for it.
    while (g_dying.load()) ::pause();
    // Keep the name within the system's limit for one component.
    std::string stem = base.size() > 160 ? base.substr(0, 160) : base;
    const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder);
    for (int attempt = 0;; ++attempt) {
        std::string name = ".";
        name += stem;
        name += MARK;
        name += std::to_string(::getpid());
        name += '-';
        name += std::to_string(g_serial++);
        const std::string path = (dir / name).string();
        // Registered before it exists, so that no interrupt can leave it.
        const bool registered = enter(path);
        int fd;
        do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        while (fd == -1 && errno == EINTR);
        if (fd != -1) {
            ::close(fd);
            if (!registered) {
                ::unlink(path.c_str());
                throw Error(FLT_CREATE_FAILED, displayName, "too many temporary files at once");
            }
            return path;
        }
        const int cause = errno;
        if (registered) leave(path);
        if (cause == EEXIST && attempt < 100) continue;  // a leftover of an earlier process with this id
        std::error_code ec;
        if (cause == ENOENT && !std::filesystem::is_directory(dir, ec))
            throw Error::ofSystem(FLT_CREATE_FAILED, displayName, cause, "no such directory");
        throw Error::ofSystem(FLT_CREATE_FAILED, displayName, cause, std::strerror(cause));
    }
}

void remove(const std::string& path) {
    ::unlink(path.c_str());
    leave(path);
}

void forget(const std::string& path) { leave(path); }

bool isTemporaryName(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    const size_t at = name.rfind(MARK);
    if (name.empty() || name[0] != '.' || at == std::string::npos) return false;
    const std::string tail = name.substr(at + std::strlen(MARK));
    const size_t dash = tail.find('-');
    return dash != std::string::npos && dash > 0 && dash + 1 < tail.size() &&
           tail.find_first_not_of("0123456789-") == std::string::npos;
}

std::vector<std::string> leftBehind(const std::string& target) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(target, ec);
    if (ec || resolved.empty()) resolved = target;
    // As create() names them for OutputFile: ".BASE.velm-tmp-PID-N".
    std::string base = resolved.filename().string();
    if (base.size() > 160) base.resize(160);
    const std::string prefix = "." + base + MARK;
    const fs::path folder = resolved.parent_path().empty() ? fs::path(".") : resolved.parent_path();
    std::vector<std::string> found;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0 || !isTemporaryName(name)) continue;
        const std::string tail = name.substr(prefix.size());
        const size_t dash = tail.find('-');
        if (dash == 0 || dash == std::string::npos || tail.find('-', dash + 1) != std::string::npos) continue;
        const long pid = std::strtol(tail.substr(0, dash).c_str(), nullptr, 10);
        if (pid <= 0 || pid == long(::getpid())) continue;
        // Running, or someone else's that is running: not ours to take.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        found.push_back(it->path().string());
    }
    return found;
}

void removeOnSignals() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction act {};
        act.sa_handler = removeAndDie;
        sigemptyset(&act.sa_mask);
        act.sa_flags = SA_RESETHAND | SA_NODEFER;
        ::sigaction(sig, &act, nullptr);
    }
}

}  // namespace velm::temporaries
