// libvelm_ocr: the one library that links libtesseract. It recognises the
// words of a bilevel page and hands them back with their boxes; everything
// else of OCR (which pages, where the text goes in a PDF) is the conversion
// library's, which loads this one only when text is asked for.
#include "ocr_engine.h"

#include <tesseract/capi.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct VelmOcrEngine {
    TessBaseAPI* api = nullptr;
    std::string dataPath;
    TessBaseAPI* orientation = nullptr;  // on the orientation data, started when first asked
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

int32_t velmOcrDataFolder(const char* dataPath, char* folder, size_t folderSize,
                          void (*installed)(void* user, const char* language), void* user) {
    // The engine settles its folder (the path given, TESSDATA_PREFIX, or the
    // one it was built with) as it starts, whether or not the language is
    // there: started for one that never is, it says where it looked.
    TessBaseAPI* api = TessBaseAPICreate();
    if (!api) {
        say(folder, folderSize, "cannot start the OCR engine");
        return 0;
    }
    int32_t ok = 0;
    try {
        const char* names[] = {"debug_file"};
        const char* values[] = {"/dev/null"};
        TessBaseAPIInit4(api, dataPath, "velm-no-language", tesseract::OEM_DEFAULT, nullptr, 0,
                         const_cast<char**>(names), const_cast<char**>(values), 1, 0);
        if (const char* path = TessBaseAPIGetDatapath(api)) {
            say(folder, folderSize, path);
            ok = 1;
            if (char** languages = TessBaseAPIGetAvailableLanguagesAsVector(api)) {
                for (char** l = languages; *l; ++l) installed(user, *l);
                TessDeleteTextArray(languages);
            }
        } else {
            say(folder, folderSize, "the OCR engine names no data folder");
        }
    } catch (const std::exception&) {
        say(folder, folderSize, "the OCR engine cannot list its data folder");
        ok = 0;
    }
    TessBaseAPIDelete(api);
    return ok;
}

VelmOcrEngine* velmOcrCreate(const char* dataPath, const char* const* languages, size_t count, char* error,
                             size_t errorSize) {
    oneOpenMpThread();
    auto engine = std::make_unique<VelmOcrEngine>();
    engine->api = TessBaseAPICreate();
    if (!engine->api) {
        say(error, errorSize, "cannot start the OCR engine");
        return nullptr;
    }
    std::string joined;
    for (size_t i = 0; i < count; ++i) joined += (i ? "+" : "") + std::string(languages[i]);
    // The engine's own messages (a missing file, a guessed resolution) go
    // nowhere: every failure comes back to the caller, who names it. Damaged
    // data can make the engine throw (a table's size past what it can hold):
    // that, too, is a failure to load, and no exception crosses this C face.
    try {
        const char* names[] = {"debug_file"};
        const char* values[] = {"/dev/null"};
        if (TessBaseAPIInit4(engine->api, dataPath, joined.c_str(), tesseract::OEM_DEFAULT, nullptr, 0,
                             const_cast<char**>(names), const_cast<char**>(values), 1, 0) != 0) {
            TessBaseAPIDelete(engine->api);
            say(error, errorSize, count == 1 ? std::string(languages[0]) : std::string());
            return nullptr;
        }
        // The engine goes on with the languages it could load; a page read
        // without one that was asked for is not what was asked. The name of
        // the first it could not load is the cause.
        std::string missing;
        if (char** loaded = TessBaseAPIGetLoadedLanguagesAsVector(engine->api)) {
            for (size_t i = 0; i < count && missing.empty(); ++i) {
                bool found = false;
                for (char** l = loaded; *l && !found; ++l) found = std::strcmp(languages[i], *l) == 0;
                if (!found) missing = languages[i];
            }
            TessDeleteTextArray(loaded);
        }
        if (!missing.empty()) {
            TessBaseAPIEnd(engine->api);
            TessBaseAPIDelete(engine->api);
            say(error, errorSize, missing);
            return nullptr;
        }
    } catch (const std::exception&) {
        TessBaseAPIDelete(engine->api);
        say(error, errorSize, "");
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
    if (engine->orientation) {
        TessBaseAPIEnd(engine->orientation);
        TessBaseAPIDelete(engine->orientation);
    }
    TessBaseAPIEnd(engine->api);
    TessBaseAPIDelete(engine->api);
    delete engine;
}

const char* velmOcrDataPath(const VelmOcrEngine* engine) { return engine->dataPath.c_str(); }

int32_t velmOcrRecognise(VelmOcrEngine* engine, const uint8_t* bits, uint32_t width, uint32_t height, uint32_t stride,
                         int32_t dpi, VelmOcrWordSink sink, void* user, char* error, size_t errorSize) {
    return velmOcrRecogniseWithTexts(engine, bits, width, height, stride, dpi, 0, 0, sink, nullptr, user, error,
                                     errorSize);
}

int32_t velmOcrRecogniseWithTexts(VelmOcrEngine* engine, const uint8_t* bits, uint32_t width, uint32_t height,
                                  uint32_t stride, int32_t dpi, int32_t forms, int32_t pageNumber,
                                  VelmOcrWordSink sink, VelmOcrTextSink texts, void* user, char* error,
                                  size_t errorSize) {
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
    int failed;
    try {
        failed = TessBaseAPIRecognize(api, nullptr);
    } catch (const std::exception&) {
        failed = 1;
    }
    if (failed != 0) {
        TessBaseAPIClear(api);
        say(error, errorSize, width > 32767 || height > 32767
                                  ? "the OCR engine takes pages of at most 32767 pixels a side"
                                  : "the OCR engine failed on the page");
        return 0;
    }
    TessResultIterator* words = TessBaseAPIGetIterator(api);
    if (words) {
        TessPageIterator* at = TessResultIteratorGetPageIterator(words);
        int lineTop = 0, lineBottom = 0;
        int baseline = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        int direction = 0;
        do {
            Text text{TessResultIteratorGetUTF8Text(words, tesseract::RIL_WORD)};
            if (!text.text) continue;
            VelmOcrWord w{};
            w.text = text.text;
            if (!TessPageIteratorBoundingBox(at, tesseract::RIL_WORD, &w.left, &w.top, &w.right, &w.bottom)) continue;
            w.lineStart = TessPageIteratorIsAtBeginningOf(at, tesseract::RIL_TEXTLINE) ? 1 : 0;
            if (TessPageIteratorIsAtBeginningOf(at, tesseract::RIL_BLOCK)) {
                // Where the tops of the block's letters point: a vertical
                // line's words run up (tops to the left) or down the page.
                TessOrientation orientation = tesseract::ORIENTATION_PAGE_UP;
                TessWritingDirection writing;
                TessTextlineOrder order;
                float deskew;
                TessPageIteratorOrientation(at, &orientation, &writing, &order, &deskew);
                direction = (360 - int(orientation) * 90) % 360;
            }
            if (w.lineStart) {
                int left, right;
                if (!TessPageIteratorBoundingBox(at, tesseract::RIL_TEXTLINE, &left, &lineTop, &right, &lineBottom)) {
                    lineTop = w.top;
                    lineBottom = w.bottom;
                }
                baseline = TessPageIteratorBaseline(at, tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2) && x2 != x1;
            }
            w.lineTop = lineTop;
            w.lineBottom = lineBottom;
            w.confidence = TessResultIteratorConfidence(words, tesseract::RIL_WORD);
            w.hasBaseline = baseline;
            w.baseX1 = x1;
            w.baseY1 = y1;
            w.baseX2 = x2;
            w.baseY2 = y2;
            w.direction = direction;
            if (*w.text) sink(user, &w);
        } while (TessResultIteratorNext(words, tesseract::RIL_WORD));
        TessResultIteratorDelete(words);
    }
    // The whole page's text from the recognition just made (each call reads
    // the engine's results; none recognises again).
    if (texts) {
        try {
            if (forms & VELM_OCR_PLAIN) {
                Text t{TessBaseAPIGetUTF8Text(api)};
                texts(user, VELM_OCR_PLAIN, t.text ? t.text : "");
            }
            if (forms & VELM_OCR_HOCR) {
                Text t{TessBaseAPIGetHOCRText(api, pageNumber)};
                texts(user, VELM_OCR_HOCR, t.text ? t.text : "");
            }
            if (forms & VELM_OCR_ALTO) {
                Text t{TessBaseAPIGetAltoText(api, pageNumber)};
                texts(user, VELM_OCR_ALTO, t.text ? t.text : "");
            }
        } catch (const std::exception&) {
            TessBaseAPIClear(api);
            say(error, errorSize, "the OCR engine could not give the page's text");
            return 0;
        }
    }
    TessBaseAPIClear(api);
    return 1;
}

int32_t velmOcrOrientation(VelmOcrEngine* engine, const uint8_t* bits, uint32_t width, uint32_t height,
                           uint32_t stride, int32_t dpi, int32_t* turn, float* confidence, char* error,
                           size_t errorSize) {
    *turn = 0;
    *confidence = 0;
    if (width == 0 || height == 0) return 1;
    if (width > 32767 || height > 32767) {
        say(error, errorSize, "the OCR engine takes pages of at most 32767 pixels a side");
        return 0;
    }
    oneOpenMpThread();
    // The orientation data is an engine of its own; the languages' engine
    // cannot load it beside them without recognising it as one.
    if (!engine->orientation) {
        TessBaseAPI* api = TessBaseAPICreate();
        if (!api) {
            say(error, errorSize, "cannot start the OCR engine");
            return 0;
        }
        int failed = 1;
        try {
            const char* names[] = {"debug_file"};
            const char* values[] = {"/dev/null"};
            failed = TessBaseAPIInit4(api, engine->dataPath.empty() ? nullptr : engine->dataPath.c_str(), "osd",
                                      tesseract::OEM_TESSERACT_ONLY, nullptr, 0, const_cast<char**>(names),
                                      const_cast<char**>(values), 1, 0);
        } catch (const std::exception&) {
            failed = 1;
        }
        if (failed != 0) {
            TessBaseAPIDelete(api);
            say(error, errorSize,
                "no orientation data osd.traineddata in " + engine->dataPath + " (Debian: apt install tesseract-ocr-osd)");
            return 0;
        }
        TessBaseAPISetPageSegMode(api, tesseract::PSM_OSD_ONLY);
        engine->orientation = api;
    }
    TessBaseAPI* api = engine->orientation;
    TessBaseAPISetImage(api, bits, int(width), int(height), 0, int(stride));
    TessBaseAPISetSourceResolution(api, dpi);
    int degrees = 0;
    float orientConfidence = 0, scriptConfidence = 0;
    const char* script = nullptr;
    int found = 0;
    try {
        found = TessBaseAPIDetectOrientationScript(api, &degrees, &orientConfidence, &script, &scriptConfidence);
    } catch (const std::exception&) {
        found = 0;
    }
    TessBaseAPIClear(api);
    // A page with too little text to tell is read as it is.
    if (!found) return 1;
    // The engine gives the turn the text shows (counter-clockwise); the
    // page is turned back the other way.
    *turn = (360 - ((degrees % 360) + 360) % 360) % 360;
    *confidence = orientConfidence;
    return 1;
}

}  // extern "C"
