/*
 * Builds one PDF or multi-page TIFF from the pages of many inputs, or writes an input's pages to a
 * file each. A DocumentOutput is constructed, fed by addPages and closed by finish, in that order:
 * readPage's rows go to the page writer and, for recognition, to an OcrPageBuilder as well. Texts
 * can become ready later than their pages, so textPages_ marks the next page to write, and
 * writeTexts moves it on one page at a time. The functions for a file per page parse the name
 * pattern, stage each page in a PendingOutput and commit after the last.
 */
#include "documents.h"
#include "page_source.h"
#include "velm/results.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace velm::convert {

using namespace velm::raster;

namespace fs = std::filesystem;

// A file of the document's text: staged, its head written first, each
// page's part in page order, its tail last.
struct DocumentOutput::TextFile {
    enum Form { Plain, Hocr, Alto } form;
    // `pending` stands before `out` because members are initialised in declared order and the
    // stream opens pending.path(). Destruction reverses the order, so the stream closes before
    // `pending` goes.
    PendingOutput pending;
    std::ofstream out;
    TextFile(Form f, const std::string& target, const Hooks& hooks)
        : form(f), pending(target, OutputFile::Access::Sequential, hooks), out(pending.path(), std::ios::binary) {
        if (!out) throw FileError(target, "cannot be written");
    }
};

namespace {

// hOCR's document around its pages, as the engine's own renderer writes it:
// XHTML, each page an ocr_page element with its words' confidences (x_wconf).
const char HOCR_HEAD[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"\n"
    "    \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">\n"
    " <head>\n"
    "  <title></title>\n"
    "  <meta http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"/>\n"
    "  <meta name=\"ocr-system\" content=\"tesseract\"/>\n"
    "  <meta name=\"ocr-capabilities\" content=\"ocr_page ocr_carea ocr_par ocr_line ocrx_word ocrp_wconf\"/>\n"
    " </head>\n"
    " <body>\n";
const char HOCR_TAIL[] = " </body>\n</html>\n";

// ALTO's document (version 3, pixels) around its Page elements, each word a
// String with its confidence (WC).
const char ALTO_HEAD[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<alto xmlns=\"http://www.loc.gov/standards/alto/ns-v3#\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:schemaLocation=\"http://www.loc.gov/standards/alto/ns-v3# http://www.loc.gov/alto/v3/alto-3-0.xsd\">\n"
    "\t<Description>\n"
    "\t\t<MeasurementUnit>pixel</MeasurementUnit>\n"
    "\t\t<OCRProcessing ID=\"OCR_0\">\n"
    "\t\t\t<ocrProcessingStep>\n"
    "\t\t\t\t<processingSoftware>\n"
    "\t\t\t\t\t<softwareName>tesseract</softwareName>\n"
    "\t\t\t\t</processingSoftware>\n"
    "\t\t\t</ocrProcessingStep>\n"
    "\t\t</OCRProcessing>\n"
    "\t</Description>\n"
    "\t<Layout>\n";
const char ALTO_TAIL[] = "\t</Layout>\n</alto>\n";

// The engine numbers an ALTO page's blocks, lines and words from 0 on every
// page, yet an ID names one element of the whole document: each page's own
// get its number before them ("p2_string_0"); the Page's is its own already.
std::string altoPageIds(const std::string& page, size_t index) {
    static const std::string attribute = " ID=\"";
    const std::string prefix = "p" + std::to_string(index + 1) + "_";
    std::string out;
    out.reserve(page.size() + page.size() / 8);
    size_t at = 0;
    // Each turn copies up to and including the opening quote, so the prefix lands inside the
    // value: at index 1, ID="string_0" becomes ID="p2_string_0", while ID="page_1" passes
    // unchanged. Moving `at` past the match keeps the search from finding it again.
    for (size_t found; (found = page.find(attribute, at)) != std::string::npos; at = found + attribute.size()) {
        out.append(page, at, found + attribute.size() - at);
        if (page.compare(found + attribute.size(), 5, "page_") != 0) out += prefix;
    }
    out.append(page, at, std::string::npos);
    return out;
}

// A page kept without text, as each form shows an empty page.
std::string emptyHocrPage(size_t index, uint32_t width, uint32_t height) {
    const std::string n = std::to_string(index + 1);
    return "  <div class=\"ocr_page\" id=\"page_" + n + "\" title=\"bbox 0 0 " + std::to_string(width) + " " +
           std::to_string(height) + "; ppageno " + std::to_string(index) + "\">\n  </div>\n";
}
std::string emptyAltoPage(size_t index, uint32_t width, uint32_t height) {
    const std::string n = std::to_string(index);
    return "\t\t<Page WIDTH=\"" + std::to_string(width) + "\" HEIGHT=\"" + std::to_string(height) +
           "\" PHYSICAL_IMG_NR=\"" + n + "\" ID=\"page_" + n + "\">\n\t\t\t<PrintSpace HPOS=\"0\" VPOS=\"0\" WIDTH=\"" +
           std::to_string(width) + "\" HEIGHT=\"" + std::to_string(height) + "\"/>\n\t\t</Page>\n";
}

}  // namespace

DocumentOutput::DocumentOutput(Format to, const std::string& out, const Hooks& hooks, const OcrSettings& ocr,
                               unsigned jobs, std::optional<PdfCodec> codec)
    : to_(to), out_(out), hooks_(hooks), ocr_(ocr) {
    // Text and an image codec go only into a PDF: the request's rule, which
    // every caller has had checked (checkRequest); one that has not is at fault.
    if ((ocr_ || codec) && to != Format::Pdf)
        throw std::logic_error("text or an image codec asked of a document that is not PDF");
    // Before anything is read or written: the engine and its languages.
    checkOcr(ocr_);
    if (ocr_) {
        for (auto [form, target] : {std::pair{TextFile::Plain, &ocr_.sidecar}, std::pair{TextFile::Hocr, &ocr_.hocr},
                                    std::pair{TextFile::Alto, &ocr_.alto}}) {
            if (target->empty()) continue;
            textFiles_.push_back(std::make_unique<TextFile>(form, *target, hooks_));
            TextFile& f = *textFiles_.back();
            if (form == TextFile::Hocr) f.out << HOCR_HEAD;
            if (form == TextFile::Alto) f.out << ALTO_HEAD;
        }
    }
    // With one job there is no recogniser, and addPages recognises each page itself before reading
    // the next. The callback holds its own copy of hooks_.
    if (ocr_ && jobs > 1)
        recogniser_ = std::make_unique<PageRecogniser>(ocr_, jobs, [hooks = hooks_] { hooks.textDone(); });
    // A PDF gets no staged file yet: finish() makes it once the pages are added. The TIFF writer
    // writes to its file from the start and needs it now.
    if (to == Format::Pdf) {
        // Named as its other failures name it: "velm: out.pdf: cause".
        pdf_ = std::make_unique<PdfDocument>(out == "-" ? "standard output" : out, codec.value_or(PdfCodec::G4));
    } else if (to == Format::Tiff) {
        // A TIFF's directories point back into the file: it needs a file
        // to seek in, a temporary copied out where the output is a pipe.
        pending_ = std::make_unique<PendingOutput>(out, OutputFile::Access::Seekable, hooks_);
        tiff_ = std::make_unique<TiffPagesWriter>(pending_->path(), false, pending_->target());
    } else {
        throw FileError(out, "a document is PDF or TIFF");
    }
}

// The recogniser goes first, while the rest of the object still stands. pending_ goes last, since
// tiff_ writes to the file at its path and has to be gone before it.
DocumentOutput::~DocumentOutput() {
    recogniser_.reset();
    textFiles_.clear();
    tiff_.reset();
    pdf_.reset();
    pending_.reset();
}

// May be called once for each input. `page` counts within this input, while indexes into the
// document run on across calls: after an input of 3 pages, the next one's page 0 has index 3.
void DocumentOutput::addPages(const Filter& filter, const InputFile& in, std::optional<Format> inFormat,
                              const ReaderOptions& read) {
    checkNotInput(out_, in.path());
    for (const auto& f : textFiles_) checkNotInput(f->pending.target(), in.path());
    const Format format = inputFormat(in, inFormat);
    const uint32_t pages = pageCount(in, format);
    // The pages are one read of the document, within one budget; a page
    // asked for is that page alone, else every page.
    ReaderOptions document = read;
    document.document = raster::startDocumentRead();
    const uint32_t first = read.pageGiven ? read.page : 0, last = read.pageGiven ? read.page + 1 : pages;
    // A PDF keeps a page's own text (a searchable scan's), or recognises
    // the page anew in its place where asked to.
    std::vector<PdfWord> own;
    bool hasOwn = false;
    // For a TIFF this callback is not set, so hasOwn stays false and the setPageText call below is
    // not reached with a null pdf_. start() decides by hasOwn, so a page's words count there only
    // if they arrive before it runs.
    if (pdf_)
        document.text = [&](std::vector<PdfWord> words) {
            own = std::move(words);
            hasOwn = true;
        };
    for (uint32_t page = first; page < last; ++page) {
        bool started = false;
        std::optional<OcrPageBuilder> text;
        // Both outlive a turn of the loop because the callback captures them. Without this reset,
        // a page without text would be taken to have text because the page before it did.
        own.clear();
        hasOwn = false;
        std::pair<uint32_t, uint32_t> size;
        auto start = [&](const RasterInfo& info) {
            started = true;
            size = {info.width, info.height};
            // Settled before hooks_.start and beginPage, so a refused page is not begun in the
            // output.
            if (hasOwn && ocr_ && ocr_.priorText == OcrSettings::PriorText::Refuse)
                throw UsageError(in.name() + ": page " + std::to_string(page) + " has text already" +
                                 (ocr_.priorTextHint.empty() ? std::string() : "; " + ocr_.priorTextHint));
            // Clearing hasOwn makes the page look as if it came without text, so the builder is
            // made for it below. A page that keeps its own text gets no builder and is not
            // recognised.
            if (hasOwn && ocr_.priorText == OcrSettings::PriorText::Replace) {
                own.clear();
                hasOwn = false;
            }
            hooks_.start(info.height);
            if (ocr_ && !hasOwn) text.emplace(info, ocr_);
            try {
                if (tiff_) tiff_->beginPage(info);
                else pdf_->beginPage(info);
            } catch (const Error& e) {
                // An empty page is the input's fault, not the output's.
                if (info.width == 0 || info.height == 0)
                    throw FileError(in.name(), "is empty (" + std::to_string(info.width) + " x " +
                                                   std::to_string(info.height) + "); a page needs pixels");
                throw;
            }
        };
        auto row = [&](uint32_t y, const uint8_t* bits) {
            if (tiff_) tiff_->writeRow(y, bits);
            else pdf_->writeRow(y, bits);
            if (text) text->row(y, bits);
            hooks_.rowDone();
        };
        readPage(filter, in, format, page, hooks_.reading(document), start, row);
        // If readPage returns without calling start, no page was begun, and endPage below would
        // have nothing to end.
        if (!started) throw FileError(in.name(), "no page read");
        ++pages_;
        if (tiff_) tiff_->endPage();
        else pdf_->endPage();
        // hasOwn is set only by the PDF's callback, so pdf_ is there. The page just ended is the
        // last one, hence pages() - 1.
        if (hasOwn) pdf_->setPageText(pdf_->pages() - 1, std::move(own));
        // Every page's name, recognised or not, by its index in the document.
        const std::string name = pages > 1 ? in.name() + " page " + std::to_string(page + 1) : in.name();
        if (ocr_) {
            // The three lists grow together, one entry per page, and before any recognition,
            // because setText and writeTexts look up the name and size by the page's index.
            pageNames_.push_back(name);
            pageSizes_.push_back(size);
            recognised_.push_back(text.has_value());
        }
        if (text) {
            const size_t index = pdf_->pages() - 1;
            hooks_.textStarted();
            if (recogniser_) {
                recogniser_->submit(index, text->take(), name);
            } else {
                // The catch covers setText as well as recognise: either failure is reported under
                // the page's name, with its code and cause kept.
                try {
                    setText(index, recognise(ocr_, text->take(), index));
                } catch (const Error& e) {
                    throw Error(e.code(), name, e.cause());
                }
                hooks_.textDone();
            }
        }
        // The pages before it in hand, in order: their texts go to the files
        // beside the document now rather than at the end.
        while (ocr_ && textPages_ < pageNames_.size()) {
            if (!recognised_[textPages_]) {
                writeTexts(textPages_, nullptr);
                continue;
            }
            if (!recogniser_) break;  // set as it was recognised
            auto result = recogniser_->take(textPages_);
            if (!result) break;
            setText(textPages_, std::move(*result));
        }
    }
}

void DocumentOutput::setText(size_t index, OcrResult result) {
    if (!result.problem.empty()) {
        // The page is kept, its image as it is, without text.
        hooks_.warning(pageNames_.at(index) + ": kept without text: " + result.problem);
        if (hooks_.pageWithoutText) hooks_.pageWithoutText();
    }
    if (result.turn) pdf_->setPageTurn(index, result.turn, result.turnedWidth, result.turnedHeight);
    // Given the whole result, so it comes before the words are moved out of it. It also checks the
    // page order, and a page out of turn throws before its text is set in the PDF.
    writeTexts(index, &result);
    pdf_->setPageText(index, std::move(result.words));
}

void DocumentOutput::writeTexts(size_t index, const OcrResult* result) {
    // Page after page: the pages before this one are written already.
    if (index != textPages_) throw std::logic_error("a page's text beside the document out of order");
    // Stands in for a null result, a page that was not recognised: its empty strings lead to the
    // empty-page forms below.
    static const OcrResult none;
    const OcrResult& r = result ? *result : none;
    const auto [width, height] = pageSizes_.at(index);
    for (const auto& f : textFiles_) {
        switch (f->form) {
        case TextFile::Plain:
            // The form feed separates pages rather than ending them: the texts "a", "" and "c"
            // give "a\f\fc", so a page without text still counts.
            if (index > 0) f->out << '\f';
            f->out << r.plain;
            break;
        case TextFile::Hocr:
            f->out << (r.hocr.empty() ? emptyHocrPage(index, width, height) : r.hocr);
            break;
        case TextFile::Alto:
            f->out << (r.alto.empty() ? emptyAltoPage(index, width, height) : altoPageIds(r.alto, index));
            break;
        }
    }
    ++textPages_;
}

void DocumentOutput::finish(const PdfMetadata& metadata) {
    if (tiff_) {
        tiff_->finish();
        tiff_.reset();
    } else {
        // Without a recogniser, addPages has written each page's text already. With one, the pages
        // from textPages_ on are still owed. Results are indexed by page, so the entries before
        // that are passed over, and an index past their end gets a default OcrResult, a page
        // without text.
        if (recogniser_) {
            auto results = recogniser_->finish();
            // Pages not recognised (their own text kept) have no result here.
            for (size_t i = textPages_; i < pdf_->pages(); ++i) {
                if (recognised_.at(i)) setText(i, i < results.size() ? std::move(results[i]) : OcrResult{});
                else writeTexts(i, nullptr);
            }
        }
        pending_ = std::make_unique<PendingOutput>(out_, OutputFile::Access::Sequential, hooks_);
        pdf_->write(pending_->path(), metadata);
        pdf_.reset();
        for (const auto& f : textFiles_) {
            if (f->form == TextFile::Hocr) f->out << HOCR_TAIL;
            if (f->form == TextFile::Alto) f->out << ALTO_TAIL;
            // A stream's failure sticks, so one test after the close covers every write since the
            // head as well as the last flush.
            f->out.close();
            if (!f->out) throw FileError(f->pending.target(), "cannot be written");
        }
    }
    // Commits start only after the document and its text files are written and checked, so a
    // failed write up to here puts none of them in place.
    pending_->commit();
    for (const auto& f : textFiles_) f->pending.commit();
}

std::string titleFromName(const std::string& name) {
    if (name == "-" || name.empty()) return {};
    // Only the last extension is dropped: "scans/report.v2.png" gives "report.v2".
    return fs::path(name).stem().string();
}

void writePdf(const Filter& filter, const InputFile& in, const std::string& out, const PdfMetadata& metadata,
              const ReaderOptions& read, const Hooks& hooks, const OcrSettings& ocr, std::optional<PdfCodec> codec) {
    DocumentOutput doc(Format::Pdf, out, hooks, ocr, 1, codec);
    doc.addPages(filter, in, std::nullopt, read);
    // The caller's metadata is const, so the title is filled in on a copy, and only where the
    // caller left it empty.
    PdfMetadata titled = metadata;
    if (titled.title.empty()) titled.title = titleFromName(in.name());
    doc.finish(titled);
}

namespace {

// A parsed output name: `before` and `after` hold the literal text around the counter, with %%
// already turned into %. When `problem` is set, the other fields are filled only as far as parsing
// got.
struct Counter {
    std::string before, after;
    int width = 0;  // zero-padded to this many digits
    bool found = false;
    std::string problem;
};

// Goes through the pattern once; `part` points at `before` until the counter is met and at `after`
// from then on. "p%%-%03d.png" gives before "p%-", width 3 and after ".png".
Counter parsePattern(const std::string& pattern) {
    Counter c;
    std::string* part = &c.before;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            *part += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            *part += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        const bool zero = j < pattern.size() && pattern[j] == '0';
        int width = 0;
        // Stopping once the width reaches 100 keeps a long run of digits from overflowing the int;
        // such a width fails the test below in any case. The cast keeps isdigit defined for bytes
        // above 127.
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])) && width < 100)
            width = width * 10 + (pattern[j++] - '0');
        if (j >= pattern.size() || pattern[j] != 'd' || width > 9) {
            c.problem = "only %d, %0Nd (N up to 9) and %% may stand in an output name for several pages";
            return c;
        }
        if (c.found) {
            c.problem = "more than one page counter in the output name";
            return c;
        }
        c.found = true;
        // Only a leading zero asks for padding: %03d gives 3, while %3d and %d give 0 and the
        // number stands bare.
        c.width = zero ? width : 0;
        part = &c.after;
        i = j;
    }
    return c;
}

}  // namespace

// A name without a counter is no problem, since pageFileName puts a number into it.
std::optional<std::string> pagePatternProblem(const std::string& pattern) {
    if (pattern == "-") return "pages go to files, not to standard output";
    const Counter c = parsePattern(pattern);
    if (!c.problem.empty()) return c.problem;
    return std::nullopt;
}

std::string pageFileName(const std::string& pattern, uint32_t number) {
    const Counter c = parsePattern(pattern);
    const std::string digits = std::to_string(number);
    auto padded = [&](size_t width) {
        return digits.size() < width ? std::string(width - digits.size(), '0') + digits : digits;
    };
    if (!c.found) {
        // NAME.EXT -> NAME-001.EXT
        const fs::path p(pattern);
        return (p.parent_path() / (p.stem().string() + "-" + padded(3) + p.extension().string())).string();
    }
    return c.before + padded(size_t(c.width)) + c.after;
}

std::vector<std::string> encodeAllPages(const Filter& filter, const InputFile& in, const std::string& pattern,
                                        const EncodeSettings& s, const Hooks& hooks) {
    if (const auto problem = pagePatternProblem(pattern)) throw FileError(pattern, *problem);
    const Format format = inputFormat(in, s.inFormat);
    if (format == Format::Velm) throw FileError(in.name(), "is already in this format");
    const uint32_t pages = pageCount(in, format);
    hooks.pagesFound(pages);
    std::vector<std::string> names;
    // Holds the staged outputs until the end, so an error on any page comes before the first
    // commit.
    std::vector<std::unique_ptr<PendingOutput>> pending;
    const auto document = raster::startDocumentRead();  // the pages are one read, within one budget
    for (uint32_t page = 0; page < pages; ++page) {
        const std::string out = pageFileName(pattern, page + 1);
        checkNotInput(out, in.path());
        ReaderOptions read = hooks.reading(s.read);
        read.document = document;
        read.page = page;
        read.pageGiven = true;  // every page, so none is "taken"
        read.displayName = in.name();
        std::unique_ptr<RasterReader> reader;
        // A failure may name in.path(), which for standard input is a temporary copy; rethrowNamed
        // puts the input's own name in its place.
        try {
            reader = openInput(filter, format, in.path(), read);
        } catch (const Error& e) {
            in.rethrowNamed(e);
        }
        pending.push_back(std::make_unique<PendingOutput>(out, OutputFile::Access::Sequential, hooks));
        hooks.start(reader->info().height);
        try {
            filter.writeRows(pending.back()->file(), reader->info().width, reader->info().height,
                             writeOptionsFor(reader->info(), s),
                             [&](uint32_t y, uint8_t* row) { reader->readRow(y, row); hooks.rowDone(); });
        } catch (const Error& e) {
            in.rethrowNamed(e);  // the output's failures name it already
        }
        names.push_back(out);
        // The page is written but still staged when pageDone hears of it; the commits follow after
        // the last page.
        hooks.pageDone(out);
    }
    for (auto& p : pending) p->commit();
    return names;
}

bool pagesAsFiles(Format to, bool allPages) {
    return allPages && (to == Format::Velm || to == Format::Pbm || to == Format::Png);
}

std::vector<std::string> writeAllPages(const Filter& filter, const InputFile& in, const std::string& pattern, Format to,
                                       const EncodeSettings& s, const Hooks& hooks) {
    if (to == Format::Velm) return encodeAllPages(filter, in, pattern, s, hooks);
    if (const auto problem = pagePatternProblem(pattern)) throw FileError(pattern, *problem);
    const Format format = inputFormat(in, s.inFormat);
    const uint32_t pages = pageCount(in, format);
    hooks.pagesFound(pages);
    std::vector<std::string> names;
    std::vector<std::unique_ptr<PendingOutput>> pending;
    for (uint32_t page = 0; page < pages; ++page) {
        const std::string out = pageFileName(pattern, page + 1);
        checkNotInput(out, in.path());
        // Declared inside the loop while `pending` is outside it, so a writer is destroyed before
        // the staged file it writes to, on an error too.
        std::unique_ptr<RasterWriter> writer;
        auto start = [&](const RasterInfo& info) {
            if (info.width == 0 || info.height == 0)
                throw FileError(in.name(), "is an empty image (" + std::to_string(info.width) + "x" +
                                               std::to_string(info.height) + "), which " + formatName(to) +
                                               " cannot hold");
            pending.push_back(std::make_unique<PendingOutput>(out, OutputFile::Access::Sequential, hooks));
            hooks.start(info.height);
            writer = createRaster(to, pending.back()->path(), info, s.read.rowOrder, pending.back()->target());
        };
        auto row = [&](uint32_t y, const uint8_t* bits) {
            writer->writeRow(y, bits);
            hooks.rowDone();
        };
        readPage(filter, in, format, page, hooks.reading(s.read), start, row);
        if (!writer) throw FileError(in.name(), "no page read");
        writer->finish();
        names.push_back(out);
        hooks.pageDone(out);
    }
    for (auto& p : pending) p->commit();
    return names;
}

}  // namespace velm::convert
