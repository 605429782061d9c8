// velm-ocr-helper: the program that runs the OCR engine for the conversion,
// which starts one for each thread that recognises pages and keeps it for
// the run. The engine aborts on some damaged language data and may run out
// of memory on a page; here that ends this process only, and the conversion
// names the data file and the signal. It talks over the socket on
// descriptor 3 (ocr_channel.h), loads the OCR library (libvelm_ocr) found
// beside it, holds one engine, and ends when the socket closes or the thread
// that started it ends.
#include "ocr_channel.h"
#include "ocr_engine.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace velm::convert::ocrchannel;

namespace {

constexpr int FD = HELPER_FD;

struct Library {
    decltype(&velmOcrDataFolder) dataFolder = nullptr;
    decltype(&velmOcrCreate) create = nullptr;
    decltype(&velmOcrRecogniseWithTexts) recognise = nullptr;
    decltype(&velmOcrDataPath) dataPath = nullptr;
    decltype(&velmOcrOrientation) orientation = nullptr;
    std::string problem;
};

template <typename F>
bool resolve(void* handle, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(handle, name));
    return out != nullptr;
}

// Beside this program, or in the folder above it (the library folder, where
// this program sits in its velm/ folder), else wherever the loader finds it.
Library load() {
    Library lib;
    std::string path = "libvelm_ocr.so.0";
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec).parent_path();
    for (const fs::path& at : {self / path, self.parent_path() / path})
        if (!ec && fs::exists(at, ec)) {
            path = at.string();
            break;
        }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const std::string why = dlerror();
        lib.problem = why.find("libvelm_ocr") != std::string::npos
                          ? "the OCR library libvelm_ocr.so.0 is not installed beside " + self.string()
                          : "the OCR library cannot be loaded (Debian: apt install libtesseract5): " + why;
        return lib;
    }
    decltype(&velmOcrInterface) version = nullptr;
    if (!resolve(handle, "velmOcrInterface", version) || version() != VELM_OCR_INTERFACE ||
        !resolve(handle, "velmOcrDataFolder", lib.dataFolder) || !resolve(handle, "velmOcrCreate", lib.create) ||
        !resolve(handle, "velmOcrRecogniseWithTexts", lib.recognise) || !resolve(handle, "velmOcrDataPath", lib.dataPath) ||
        !resolve(handle, "velmOcrOrientation", lib.orientation)) {
        lib = Library{};
        lib.problem = path + " is not this velm's OCR library";
    }
    return lib;
}

void reply(Message m) {
    if (!send(FD, m)) std::_Exit(0);  // the conversion has gone
}

Message message(uint32_t type, std::initializer_list<std::string> texts) {
    Message m{type, {}, 0};
    for (const auto& t : texts) m.put(t);
    return m;
}

// What a data file is, when it is not a regular file after its links.
std::string kindOf(const struct stat& st) {
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    return "not a regular file";
}

// An engine for the languages asked for, or nothing with the reason sent.
VelmOcrEngine* openEngine(const Library& lib, Message& request) {
    const std::string dataPath = request.text();
    std::vector<std::string> languages;
    while (request.more()) languages.push_back(request.text());
    const char* given = dataPath.empty() ? nullptr : dataPath.c_str();
    char folder[4096] = "";
    std::vector<std::string> installed;
    auto add = [](void* user, const char* name) { static_cast<std::vector<std::string>*>(user)->push_back(name); };
    if (!lib.dataFolder(given, folder, sizeof folder, add, &installed)) {
        reply(message(UNAVAILABLE, {folder}));
        return nullptr;
    }
    // Each file looked at before the engine opens it: a missing one named
    // with what is there, and a FIFO (which the engine would wait on for
    // ever) or a folder refused.
    std::vector<std::string> files;
    for (const auto& name : languages) {
        const std::string file = (fs::path(folder) / (name + ".traineddata")).string();
        struct stat st{};
        if (::stat(file.c_str(), &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) {
                reply(message(NOT_A_FILE, {file, std::strerror(errno)}));
                return nullptr;
            }
            Message m = message(MISSING, {name, folder});
            for (const auto& l : installed) m.put(l);
            reply(m);
            return nullptr;
        }
        if (!S_ISREG(st.st_mode)) {
            reply(message(NOT_A_FILE, {file, kindOf(st)}));
            return nullptr;
        }
        files.push_back(file);
    }
    // Should the engine end this process as it loads them, the conversion
    // knows which files it was reading.
    Message loading = message(LOADING, {folder});
    for (const auto& f : files) loading.put(f);
    reply(loading);
    std::vector<const char*> names;
    for (const auto& l : languages) names.push_back(l.c_str());
    char failed[512] = "";
    VelmOcrEngine* engine = lib.create(given, names.data(), names.size(), failed, sizeof failed);
    if (!engine) {
        // Every file is there and regular: the one the engine could not
        // load (all of them when it does not say) is damaged.
        Message m{DAMAGED, {}, 0};
        for (size_t i = 0; i < languages.size(); ++i)
            if (!*failed || languages[i] == failed) m.put(files[i]);
        reply(m);
        return nullptr;
    }
    reply(message(OPENED, {lib.dataPath(engine)}));
    return engine;
}

// The texts asked for the next page: the forms and its number.
struct Texts {
    int32_t forms = 0, page = 0;
};

// A page's size and rows as PAGE and ORIENT carry them; false, with the
// refusal sent, when the rows fall short.
struct PageBits {
    uint32_t width, height, stride;
    int32_t dpi;
    const uint8_t* bits;
};
bool pageOf(Message& request, PageBits& page) {
    page.width = request.number();
    page.height = request.number();
    page.stride = request.number();
    page.dpi = int32_t(request.number());
    const uint64_t size = uint64_t(page.stride) * page.height;
    if (page.stride < (uint64_t(page.width) + 7) / 8 || request.body.size() - request.at < size) {
        reply(message(REFUSED, {"a page cut short on its way to the OCR engine"}));
        return false;
    }
    page.bits = reinterpret_cast<const uint8_t*>(request.body.data() + request.at);
    return true;
}

void orient(const Library& lib, VelmOcrEngine* engine, Message& request) {
    PageBits p{};
    if (!pageOf(request, p)) return;
    int32_t turn = 0;
    float confidence = 0;
    char error[512] = "";
    if (!lib.orientation(engine, p.bits, p.width, p.height, p.stride, p.dpi, &turn, &confidence, error, sizeof error)) {
        reply(message(REFUSED, {error}));
        return;
    }
    Message m{ORIENTATION, {}, 0};
    m.put(uint32_t(turn));
    m.put(uint32_t(std::lround(std::clamp(confidence, 0.0f, 1e6f) * 100)));
    reply(m);
}

void recognise(const Library& lib, VelmOcrEngine* engine, Message& request, const Texts& wanted) {
    PageBits p{};
    if (!pageOf(request, p)) return;
    const uint32_t width = p.width, height = p.height, stride = p.stride;
    const int32_t dpi = p.dpi;
    Message words{WORDS, {}, 0};
    static constexpr auto sink = [](void* user, const VelmOcrWord* w) {
        Message& m = *static_cast<Message*>(user);
        for (int32_t v : {w->left, w->top, w->right, w->bottom, w->lineTop, w->lineBottom, w->lineStart})
            m.put(uint32_t(v));
        m.put(uint32_t(std::lround(std::clamp(w->confidence, 0.0f, 100.0f) * 100)));
        m.put(std::string(w->text));
        for (int32_t v : {w->hasBaseline, w->baseX1, w->baseY1, w->baseX2, w->baseY2, w->direction})
            m.put(uint32_t(v));
    };
    std::vector<Message> texts;
    struct Out {
        Message* words;
        std::vector<Message>* texts;
    } out{&words, &texts};
    auto wordSink = [](void* user, const VelmOcrWord* w) { sink(static_cast<Out*>(user)->words, w); };
    auto textSink = [](void* user, int32_t form, const char* text) {
        Message m{TEXT, {}, 0};
        m.put(uint32_t(form));
        m.put(std::string(text));
        static_cast<Out*>(user)->texts->push_back(std::move(m));
    };
    char error[512] = "";
    if (!lib.recognise(engine, p.bits, width, height, stride, dpi, wanted.forms, wanted.page, wordSink, textSink, &out,
                       error, sizeof error)) {
        reply(message(REFUSED, {error}));
        return;
    }
    for (Message& t : texts) reply(std::move(t));
    reply(words);
}

}  // namespace

int main(int argc, char** argv) {
    // Ended with the thread that started it, and never by the terminal's
    // Ctrl-C, which is the conversion's to handle (it runs in a process group
    // of its own); a conversion gone before this line is seen here.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc > 1 && std::strtol(argv[1], nullptr, 10) != long(getppid())) return 0;
    signal(SIGPIPE, SIG_IGN);
    // An engine that aborts on damaged data leaves no core behind, one a
    // thread of the conversion: the conversion says what happened.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const Library lib = load();
    VelmOcrEngine* engine = nullptr;
    Texts wanted;
    try {
        while (auto request = receive(FD)) {
            if (request->type == OPEN) {
                if (!lib.create) reply(message(UNAVAILABLE, {lib.problem}));
                else if (!engine) engine = openEngine(lib, *request);
            } else if (request->type == TEXTS) {
                wanted.forms = int32_t(request->number());
                wanted.page = int32_t(request->number());
            } else if (request->type == PAGE && engine) {
                recognise(lib, engine, *request, wanted);
                wanted = Texts{};
            } else if (request->type == ORIENT && engine) {
                orient(lib, engine, *request);
            } else {
                return 1;
            }
        }
    } catch (const std::exception&) {
        return 1;
    }
    return 0;
}
