#include "ocr.h"
#include "ocr_engine.h"
#include "c_bridge.hpp"

#include "velm/host.hpp"
#include "velm/results.h"
#include "velm/velm.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>

#ifndef VELM_OCR_BUILT
#define VELM_OCR_BUILT 0
#endif
#ifndef VELM_OCR_LEFT_OUT_OF_WHEEL
#define VELM_OCR_LEFT_OUT_OF_WHEEL 0
#endif

namespace velm::convert {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void unavailable(const std::string& cause) { throw Error(VELM_ERR_NO_OCR, "", cause); }

// The OCR library's calls, looked up once.
struct OcrLibrary {
    decltype(&velmOcrCreate) create = nullptr;
    decltype(&velmOcrDestroy) destroy = nullptr;
    decltype(&velmOcrRecognise) recognise = nullptr;
    decltype(&velmOcrDataPath) dataPath = nullptr;
    std::string problem;  // why there is none
};

template <typename F>
bool resolve(void* handle, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(handle, name));
    return out != nullptr;
}

// Where the host finds its plugins: the private folder beside the host
// library when installed, beside it in a build tree.
OcrLibrary loadLibrary() {
    OcrLibrary lib;
    const std::string path = pluginPath("libvelm_ocr.so.0");
    // The engine's OpenMP threads (four a page, whatever is asked) cost
    // more than they bring, and pages run side by side on threads of our own
    // instead. OpenMP reads its limit once, when it is loaded with the
    // engine: now, unless the user has set one.
    setenv("OMP_THREAD_LIMIT", "1", 0);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const std::string why = dlerror();
        if (!VELM_OCR_BUILT && VELM_OCR_LEFT_OUT_OF_WHEEL)
            lib.problem = "the velm wheel carries no text recognition: build velm from source with tesseract "
                          "(Debian: libtesseract-dev) for it";
        else if (!VELM_OCR_BUILT)
            lib.problem = "this velm was built without text recognition (it needs libtesseract-dev at build time)";
        else if (why.find("libvelm_ocr") != std::string::npos)
            lib.problem = "the OCR library libvelm_ocr.so.0 is not installed (Debian: apt install libvelm-ocr0)";
        else
            lib.problem = "the OCR library cannot be loaded (Debian: apt install libtesseract5): " + why;
        return lib;
    }
    decltype(&velmOcrInterface) version = nullptr;
    if (!resolve(handle, "velmOcrInterface", version) || version() != VELM_OCR_INTERFACE ||
        !resolve(handle, "velmOcrCreate", lib.create) || !resolve(handle, "velmOcrDestroy", lib.destroy) ||
        !resolve(handle, "velmOcrRecognise", lib.recognise) || !resolve(handle, "velmOcrDataPath", lib.dataPath)) {
        lib = OcrLibrary{};
        lib.problem = path + " is not this velm's OCR library";
    }
    return lib;
}

const OcrLibrary& library() {
    static const OcrLibrary lib = loadLibrary();
    if (!lib.create) unavailable(lib.problem);
    return lib;
}

// The languages as the engine names its data files: letters, digits and
// underscores, or a script's name under script/ ("script/Latin"), joined
// by '+'. Nothing else reaches a path.
std::vector<std::string> languageNames(const std::string& languages) {
    std::vector<std::string> names;
    size_t start = 0;
    for (;;) {
        const size_t end = languages.find('+', start);
        std::string name = languages.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string_view bare = name;
        if (bare.starts_with("script/")) bare.remove_prefix(7);
        const bool ok = !bare.empty() && bare.size() <= 64 && std::all_of(bare.begin(), bare.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        });
        if (!ok) throw Error(VELM_ERR_INVALID_ARGUMENT, "", "not a list of OCR languages: \"" + languages +
                                                               "\" (names such as eng or deu, joined by +)");
        names.push_back(std::move(name));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return names;
}

// Debian's package for a language's data: tesseract-ocr-deu, -chi-sim,
// -script-latn for script/Latin.
std::string packageFor(const std::string& language) {
    std::string name = language;
    if (name.starts_with("script/")) name = "script-" + name.substr(7, 4);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return c == '_' ? '-' : char(std::tolower(c)); });
    return "tesseract-ocr-" + name;
}

struct EngineDeleter {
    void operator()(VelmOcrEngine* e) const { library().destroy(e); }
};
using Engine = std::unique_ptr<VelmOcrEngine, EngineDeleter>;

Engine createEngine(const std::string& dataPath, const std::string& languages, std::string* cause) {
    char error[512] = "";
    Engine engine(library().create(dataPath.empty() ? nullptr : dataPath.c_str(), languages.c_str(), error, sizeof error));
    if (!engine && cause) *cause = error;
    return engine;
}

// The engine for these settings on this thread: made once a thread, as an
// engine serves one thread at a time and costs a start-up.
VelmOcrEngine& engineFor(const OcrSettings& s) {
    thread_local std::map<std::pair<std::string, std::string>, Engine> engines;
    auto& engine = engines[{s.dataPath, s.languages}];
    if (engine) return *engine;
    const auto names = languageNames(s.languages);
    std::string cause;
    engine = createEngine(s.dataPath, s.languages, &cause);
    if (engine) return *engine;
    // Which language's data is missing, so the message names its package.
    for (const auto& name : names) {
        if (createEngine(s.dataPath, name, nullptr)) continue;
        if (!s.dataPath.empty())
            unavailable("no OCR data for language \"" + name + "\" in " + s.dataPath + " (no " +
                        (fs::path(s.dataPath) / (name + ".traineddata")).string() + ")");
        unavailable("no OCR data for language \"" + name + "\" (Debian: apt install " + packageFor(name) + ")");
    }
    unavailable(cause.empty() ? "the OCR engine cannot start" : cause);
}

}  // namespace

OcrPageBuilder::OcrPageBuilder(const raster::RasterInfo& info, const OcrSettings& settings)
    : bottomUp_(raster::rowsShownBottomUp(info)), invert_(inkBitOf(info.colours[0], info.colours[1]) == 1) {
    page_.width = info.width;
    page_.height = info.height;
    page_.stride = (info.width + 7) / 8;
    // The resolution the page is drawn at, as the PDF sizes it.
    page_.dpi = settings.dpi ? *settings.dpi
                             : int32_t(std::lround(info.width * 72.0 / std::max(raster::pdfPageSize(info).first, 1e-9)));
    page_.bits.resize(size_t(page_.stride) * info.height);
}

void OcrPageBuilder::row(uint32_t y, const uint8_t* bits) {
    if (y >= page_.height) return;
    uint8_t* out = page_.bits.data() + size_t(bottomUp_ ? page_.height - 1 - y : y) * page_.stride;
    // The engine takes 1 as paper.
    if (invert_) std::transform(bits, bits + page_.stride, out, [](uint8_t b) { return uint8_t(~b); });
    else std::copy(bits, bits + page_.stride, out);
}

void checkOcr(const OcrSettings& settings) {
    if (settings) engineFor(settings);
}

std::vector<raster::PdfWord> recognise(const OcrSettings& settings, const OcrPage& page) {
    VelmOcrEngine& engine = engineFor(settings);
    std::vector<raster::PdfWord> words;
    auto sink = [](void* user, const VelmOcrWord* w) {
        auto clamp = [](int32_t v) { return uint32_t(std::max(v, 0)); };
        static_cast<std::vector<raster::PdfWord>*>(user)->push_back(
            raster::PdfWord{w->text, clamp(w->left), clamp(w->top), clamp(w->right), clamp(w->bottom),
                            clamp(w->lineTop), clamp(w->lineBottom), w->lineStart != 0});
    };
    char error[512] = "";
    if (!library().recognise(&engine, page.bits.data(), page.width, page.height, page.stride, page.dpi, sink, &words,
                             error, sizeof error))
        throw Error(VELM_ERR_FAILED, "", error);
    return words;
}

PageRecogniser::PageRecogniser(const OcrSettings& settings, unsigned jobs)
    : settings_(settings), jobs_(std::max(jobs, 1u)) {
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

void PageRecogniser::submit(size_t index, OcrPage page) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || queue_.size() < jobs_; });
    rethrow();
    queue_.emplace_back(index, std::move(page));
    changed_.notify_all();
}

void PageRecogniser::work() {
    for (;;) {
        std::pair<size_t, OcrPage> job;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        changed_.notify_all();
        try {
            auto words = recognise(settings_, job.second);
            std::lock_guard lock(mutex_);
            if (words_.size() <= job.first) words_.resize(job.first + 1);
            words_[job.first] = std::move(words);
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
            queue_.clear();
        }
        changed_.notify_all();
    }
}

std::vector<std::vector<raster::PdfWord>> PageRecogniser::finish() {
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
