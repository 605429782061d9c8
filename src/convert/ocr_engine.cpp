// libvelm_ocr: the one library that links libtesseract. It recognises the
// words of a bilevel page and hands them back with their boxes; everything
// else of OCR (which pages, where the text goes in a PDF) is the conversion
// library's, which loads this one only when text is asked for.
#include "ocr_engine.h"

#include <tesseract/capi.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct VelmOcrEngine {
    TessBaseAPI* api = nullptr;
    std::string dataPath;
};

namespace {

void say(char* error, size_t size, const std::string& text) {
    if (error && size) std::snprintf(error, size, "%s", text.c_str());
}

// The engine runs its own OpenMP threads within a page, which cost more than
// they bring; pages recognised side by side on threads of our own do better.
// omp_set_num_threads holds for the calling thread, so every thread that
// recognises sets it.
void oneOpenMpThread() {
    static auto set = [] {
        void* gomp = dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD);
        return gomp ? reinterpret_cast<void (*)(int)>(dlsym(gomp, "omp_set_num_threads")) : nullptr;
    }();
    if (set) set(1);
}

struct Text {
    char* text;
    ~Text() { if (text) TessDeleteText(text); }
};

}  // namespace

extern "C" {

int32_t velmOcrInterface(void) { return VELM_OCR_INTERFACE; }

const char* velmOcrEngineVersion(void) { return TessVersion(); }

VelmOcrEngine* velmOcrCreate(const char* dataPath, const char* languages, char* error, size_t errorSize) {
    oneOpenMpThread();
    auto engine = std::make_unique<VelmOcrEngine>();
    engine->api = TessBaseAPICreate();
    if (!engine->api) {
        say(error, errorSize, "cannot start the OCR engine");
        return nullptr;
    }
    // The engine's own messages (a missing file, a guessed resolution) go
    // nowhere: every failure comes back to the caller, who names it.
    TessBaseAPISetVariable(engine->api, "debug_file", "/dev/null");
    const char* names[] = {"debug_file"};
    const char* values[] = {"/dev/null"};
    if (TessBaseAPIInit4(engine->api, dataPath, languages, tesseract::OEM_DEFAULT, nullptr, 0, const_cast<char**>(names),
                         const_cast<char**>(values), 1, 0) != 0) {
        TessBaseAPIDelete(engine->api);
        say(error, errorSize, std::string("the OCR engine cannot load language data \"") + languages + "\"");
        return nullptr;
    }
    // The engine goes on with the languages it found; a page read without
    // one that was asked for is not what was asked.
    std::string missing;
    if (char** loaded = TessBaseAPIGetLoadedLanguagesAsVector(engine->api)) {
        for (std::string rest = languages; !rest.empty();) {
            const size_t plus = rest.find('+');
            const std::string name = rest.substr(0, plus);
            rest = plus == std::string::npos ? "" : rest.substr(plus + 1);
            bool found = false;
            for (char** l = loaded; *l && !found; ++l) found = name == *l;
            if (!found && missing.empty()) missing = name;
        }
        TessDeleteTextArray(loaded);
    }
    if (!missing.empty()) {
        TessBaseAPIEnd(engine->api);
        TessBaseAPIDelete(engine->api);
        say(error, errorSize, "the OCR engine cannot load language data \"" + missing + "\"");
        return nullptr;
    }
    // The whole page's layout, as the engine's command line finds it; its
    // library default is a single block of text.
    TessBaseAPISetPageSegMode(engine->api, tesseract::PSM_AUTO);
    if (const char* path = TessBaseAPIGetDatapath(engine->api)) engine->dataPath = path;
    return engine.release();
}

void velmOcrDestroy(VelmOcrEngine* engine) {
    if (!engine) return;
    TessBaseAPIEnd(engine->api);
    TessBaseAPIDelete(engine->api);
    delete engine;
}

const char* velmOcrDataPath(const VelmOcrEngine* engine) { return engine->dataPath.c_str(); }

int32_t velmOcrRecognise(VelmOcrEngine* engine, const uint8_t* bits, uint32_t width, uint32_t height, uint32_t stride,
                         int32_t dpi, VelmOcrWordSink sink, void* user, char* error, size_t errorSize) {
    if (width == 0 || height == 0) return 1;
    if (width > 0x7fffffff || height > 0x7fffffff || stride > 0x7fffffff) {
        say(error, errorSize, "a page too large for the OCR engine");
        return 0;
    }
    oneOpenMpThread();
    TessBaseAPI* api = engine->api;
    // Zero bytes a pixel: packed 1-bit rows, 1 white.
    TessBaseAPISetImage(api, bits, int(width), int(height), 0, int(stride));
    TessBaseAPISetSourceResolution(api, dpi);
    if (TessBaseAPIRecognize(api, nullptr) != 0) {
        TessBaseAPIClear(api);
        say(error, errorSize, "the OCR engine failed on the page");
        return 0;
    }
    TessResultIterator* words = TessBaseAPIGetIterator(api);
    if (words) {
        TessPageIterator* at = TessResultIteratorGetPageIterator(words);
        int lineTop = 0, lineBottom = 0;
        do {
            Text text{TessResultIteratorGetUTF8Text(words, tesseract::RIL_WORD)};
            if (!text.text) continue;
            VelmOcrWord w{};
            w.text = text.text;
            if (!TessPageIteratorBoundingBox(at, tesseract::RIL_WORD, &w.left, &w.top, &w.right, &w.bottom)) continue;
            w.lineStart = TessPageIteratorIsAtBeginningOf(at, tesseract::RIL_TEXTLINE) ? 1 : 0;
            if (w.lineStart) {
                int left, right;
                if (!TessPageIteratorBoundingBox(at, tesseract::RIL_TEXTLINE, &left, &lineTop, &right, &lineBottom)) {
                    lineTop = w.top;
                    lineBottom = w.bottom;
                }
            }
            w.lineTop = lineTop;
            w.lineBottom = lineBottom;
            w.confidence = TessResultIteratorConfidence(words, tesseract::RIL_WORD);
            if (*w.text) sink(user, &w);
        } while (TessResultIteratorNext(words, tesseract::RIL_WORD));
        TessResultIteratorDelete(words);
    }
    TessBaseAPIClear(api);
    return 1;
}

}  // extern "C"
