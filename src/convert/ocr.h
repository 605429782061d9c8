// Text for PDF pages: each page handed to the OCR library (loaded on first
// use, so nothing of the engine is needed until text is asked for), its
// words placed where they show. Pages may be recognised on threads of their
// own, a handful at a time, and come back in order.
#pragma once

#include "raster.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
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
    // A page with text of its own (a searchable PDF's): the document is
    // refused (recognising it would lay a second text over the first), its
    // text is kept and the page not recognised, or its text is dropped and
    // the page recognised anew. The refusal's hint names the options that
    // choose, as the request's door spells them.
    enum class PriorText { Refuse, Keep, Replace } priorText = PriorText::Refuse;
    std::string priorTextHint;
    explicit operator bool() const { return !languages.empty(); }
};

// A page as it shows: packed rows top row first, bit 1 paper, bit 0 ink.
struct OcrPage {
    uint32_t width = 0, height = 0, stride = 0;
    int32_t dpi = 0;
    std::vector<uint8_t> bits;
};

// Builds an OcrPage from a page's rows as stored.
class OcrPageBuilder {
public:
    OcrPageBuilder(const raster::RasterInfo& info, const OcrSettings& settings);
    void row(uint32_t y, const uint8_t* bits);
    OcrPage take() { return std::move(page_); }

private:
    OcrPage page_;
    bool bottomUp_, invert_;
};

// Throws velm::Error (VELM_ERR_NO_OCR, or VELM_ERR_INVALID_ARGUMENT for a
// language name the engine cannot take) unless text can be made with these
// settings: the OCR library is there and so is each language's data. Meant
// for before any output is made.
void checkOcr(const OcrSettings& settings);

// The page's words, recognised on the calling thread.
std::vector<raster::PdfWord> recognise(const OcrSettings& settings, const OcrPage& page);

// Pages recognised on `jobs` threads, at most `jobs` waiting beside them.
class PageRecogniser {
public:
    PageRecogniser(const OcrSettings& settings, unsigned jobs);
    ~PageRecogniser();
    PageRecogniser(const PageRecogniser&) = delete;
    PageRecogniser& operator=(const PageRecogniser&) = delete;
    // Hands page `index` over; waits while the queue is full. Rethrows the
    // first failure of a page before.
    void submit(size_t index, OcrPage page);
    // Every page's words by index, once all are done; rethrows a failure.
    std::vector<std::vector<raster::PdfWord>> finish();

private:
    void work();
    void rethrow();
    OcrSettings settings_;
    unsigned jobs_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<size_t, OcrPage>> queue_;
    std::vector<std::vector<raster::PdfWord>> words_;
    std::exception_ptr failure_;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace velm::convert
