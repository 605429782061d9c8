// Text for PDF pages: each page handed to the OCR engine, which runs in a
// helper program started on first use (so nothing of the engine is needed
// until text is asked for, and an engine that aborts takes only the helper
// down), one helper a recognising thread, kept for the run; its words placed
// where they show. Pages may be recognised on threads of their own, a
// handful at a time, and come back in order.
#pragma once

#include "raster.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velm::convert {

struct OcrSettings {
    std::string languages;       // tesseract's names, "eng" or "eng+deu"; empty: no text
    std::optional<int32_t> dpi;  // the resolution the engine is told, in place of the page's
    std::string dataPath;        // the engine's language data; empty: its own
    double timeout = 0;          // seconds a page may take, after which it is kept without text; 0: no limit
    // A page with text of its own (a searchable PDF's): the document is
    // refused (recognising it would lay a second text over the first), its
    // text is kept and the page not recognised, or its text is dropped and
    // the page recognised anew. The refusal's hint names the options that
    // choose, as the request's door spells them.
    enum class PriorText { Refuse, Keep, Replace } priorText = PriorText::Refuse;
    std::string priorTextHint;
    // Files of the document's text beside the PDF, from the same recognition;
    // empty: none. Plain text (a form feed between pages), hOCR, ALTO.
    std::string sidecar, hocr, alto;
    // Each page turned (by the PDF page's /Rotate, its image as it is) to
    // read upright as the engine's orientation data finds it, and read so.
    bool rotatePages = false;
    explicit operator bool() const { return !languages.empty(); }
};

// A page as it shows: packed rows top row first, bit 1 paper, bit 0 ink;
// each row of the page given `rowRepeat` times over, so that the engine sees
// square pixels on a page of half the resolution down it (a fax).
struct OcrPage {
    uint32_t width = 0, height = 0, stride = 0;
    int32_t dpi = 0;
    uint32_t rowRepeat = 1;
    std::vector<uint8_t> bits;
};

// Builds an OcrPage from a page's rows as stored.
class OcrPageBuilder {
public:
    OcrPageBuilder(const raster::RasterInfo& info, const OcrSettings& settings);
    void row(uint32_t y, const uint8_t* bits);
    OcrPage take() { return std::move(page_); }
    uint32_t width() const { return page_.width; }
    uint32_t height() const { return page_.height; }

private:
    OcrPage page_;
    bool bottomUp_, invert_;
};

// Throws velm::Error (VELM_ERR_NO_OCR; VELM_ERR_INVALID_ARGUMENT for a list
// of languages parseOcrLanguages refuses or a language with no data) unless
// text can be made with these settings: the OCR helper and library are
// there, and so is each language's data, a regular file the engine can read.
// Meant for before any output is made.
void checkOcr(const OcrSettings& settings);

// A page's words, or why it has none: the engine refused the page (too
// large for it) or it took longer than the settings allow. Such a page is
// kept without text.
struct OcrResult {
    std::vector<raster::PdfWord> words;
    std::string problem;
    // The page's whole text in the forms the settings ask for (empty where
    // not asked or the page has none): plain, an hOCR ocr_page, an ALTO Page.
    std::string plain, hocr, alto;
    // With rotatePages: the clockwise turn the page is shown with, and the
    // page as turned (its words' pixels) where it is turned.
    uint32_t turn = 0;
    uint32_t turnedWidth = 0, turnedHeight = 0;
};

// The page recognised on the calling thread's helper, `index` (from 0) its
// place in the document, numbering its hOCR and ALTO ids. Throws
// velm::Error when the helper dies on the page (naming how, and the data it
// read).
OcrResult recognise(const OcrSettings& settings, const OcrPage& page, size_t index = 0);

// Pages recognised on `jobs` threads, at most `jobs` waiting beside them.
class PageRecogniser {
public:
    // `pageDone` is told of each page done, on the thread that did it.
    PageRecogniser(const OcrSettings& settings, unsigned jobs, std::function<void()> pageDone = {});
    ~PageRecogniser();
    PageRecogniser(const PageRecogniser&) = delete;
    PageRecogniser& operator=(const PageRecogniser&) = delete;
    // Hands page `index` over, named `name` in its failure; waits while the
    // queue is full. Rethrows the first failure of a page before.
    void submit(size_t index, OcrPage page, std::string name);
    // Page `index`'s words once it is done, taken out (so that what it
    // holds need not wait for the last page); rethrows a failure.
    std::optional<OcrResult> take(size_t index);
    // Every page's words by index, once all are done (those taken before
    // empty); rethrows a failure.
    std::vector<OcrResult> finish();

private:
    void work();
    void rethrow();
    OcrSettings settings_;
    unsigned jobs_;
    std::function<void()> pageDone_;
    std::mutex mutex_;
    std::condition_variable changed_;
    struct Job {
        size_t index;
        OcrPage page;
        std::string name;
    };
    std::deque<Job> queue_;
    std::vector<OcrResult> words_;
    std::vector<bool> done_;
    std::exception_ptr failure_;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace velm::convert
