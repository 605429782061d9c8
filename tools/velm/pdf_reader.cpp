// Reading back scanned-page PDFs: pages that each hold one bilevel image in
// CCITT code, as velm's join and tiff2pdf write them. The code is decoded by
// libtiff; the page's colours, resolution and orientation come from how the
// page draws the image. Other PDFs are refused by name and page.
#define POINTERHOLDER_TRANSITION 4  // qpdf's headers without their transition warnings
#include "page_source.h"
#include "tiff_pages.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cmath>
#include <vector>

namespace velm::tool {

namespace {

// Maps 0 to 1 onto 0 to 255, rounding to nearest: 0.5 gives 127.5 and so 128. Clamping comes first
// because a value out of range would wrap in the cast to uint8_t.
Colour grey(double v) {
    const auto c = uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    return Colour{c, c, c};
}

// What the page's content does around its image: the fill colour and the
// matrix when it is drawn, and a rectangle filled before it (the paper).
class PagePainting : public QPDFObjectHandle::ParserCallbacks {
public:
    // Black is the fill colour a PDF page starts with, so it holds until the content sets another.
    Colour fill = BLACK;
    std::optional<Colour> paper;
    std::optional<Colour> imageFill;
    // The six numbers are a PDF matrix a b c d e f, starting as the identity. imageMatrix is the
    // copy taken when the image is drawn, so later changes to matrix do not touch it.
    double matrix[6] = {1, 0, 0, 1, 0, 0}, imageMatrix[6] = {1, 0, 0, 1, 0, 0};
    bool drawn = false;

    // In a content stream the operands precede their operator, so they are collected until one
    // arrives, used, and then cleared.
    void handleObject(QPDFObjectHandle o) override {
        if (!o.isOperator()) {
            operands_.push_back(o);
            return;
        }
        const std::string op = o.getOperatorValue();
        std::vector<double> n;
        for (auto& x : operands_)
            if (x.isNumber()) n.push_back(x.getNumericValue());
        // Only numeric operands are in n, and an operator with an unexpected number of them is
        // ignored. For rg each component passes through grey() just to become a byte, hence the
        // .r.
        if (op == "g" && n.size() == 1) fill = grey(n[0]);
        else if (op == "rg" && n.size() == 3)
            fill = Colour{grey(n[0]).r, grey(n[1]).r, grey(n[2]).r};
        else if ((op == "f" || op == "F" || op == "f*") && rect_ && !drawn) paper = fill;
        else if (op == "cm" && n.size() == 6) std::copy(n.begin(), n.end(), matrix);
        else if (op == "Do" && !drawn) {
            // The first Do freezes the state; later ones change nothing, and rectangles filled
            // after it no longer count as paper.
            drawn = true;
            imageFill = fill;
            std::copy(matrix, matrix + 6, imageMatrix);
        }
        // Updated after the tests above, which need to know the previous operator: in "0 0 10 10
        // re f" the re sets it and the f finds it true.
        rect_ = op == "re";  // a rectangle stays the path only up to the next operator
        operands_.clear();
    }
    void handleEOF() override {}

private:
    std::vector<QPDFObjectHandle> operands_;
    bool rect_ = false;
};

// Filter and DecodeParms may each be a single value or an array. An array of any length but one
// becomes null, so an image with a chain of filters fails the name test and is refused.
QPDFObjectHandle firstOf(QPDFObjectHandle o) {
    if (o.isArray()) return o.getArrayNItems() == 1 ? o.getArrayItem(0) : QPDFObjectHandle::newNull();
    return o;
}

// The fallback serves for a missing dictionary, a missing key and a value of another type alike,
// so damaged entries read as absent ones.
int intKey(QPDFObjectHandle dict, const char* key, int fallback) {
    if (!dict.isDictionary()) return fallback;
    auto v = dict.getKey(key);
    return v.isInteger() ? v.getIntValueAsInt() : fallback;
}

bool boolKey(QPDFObjectHandle dict, const char* key, bool fallback) {
    if (!dict.isDictionary()) return fallback;
    auto v = dict.getKey(key);
    return v.isBool() ? v.getBoolValue() : fallback;
}

// The constructor does all the checking: it finds the page's single image, works out colours,
// resolution and orientation from how it is drawn, and hands the CCITT code to openCcittCode.
// After that readRow only forwards to the decoder. A page that does not fit the pattern makes the
// constructor throw.
class PdfReader : public RasterReader {
public:
    PdfReader(const std::string& path, const ReadOptions& options) {
        // Pages count from 0 in the options and from 1 in messages.
        const std::string pageName = "page " + std::to_string(options.page + 1);
        // Always throws, so the code after a refuse() call can rely on the condition it tested.
        auto refuse = [&](const std::string& why) {
            throw FileError(path, pageName + " is not a scanned page (" + why + ")");
        };
        try {
            QPDF pdf;
            pdf.setSuppressWarnings(true);
            pdf.processFile(path.c_str());
            auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
            if (options.page >= pages.size())
                throw FileError(path, "has no " + pageName + " (" + std::to_string(pages.size()) + " pages)");
            QPDFPageObjectHelper page = pages[options.page];
            // The page's image XObjects, stencil masks among them.
            std::vector<QPDFObjectHandle> images;
            // getAttribute also finds resources inherited from the page tree, which a plain key
            // lookup on the page would miss.
            auto resources = page.getAttribute("/Resources", false);
            auto xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
            if (xobjects.isDictionary())
                for (const auto& key : xobjects.getKeys()) {
                    auto x = xobjects.getKey(key);
                    if (x.isStream() && x.getDict().getKey("/Subtype").isNameAndEquals("/Image")) images.push_back(x);
                }
            // With several images the page could not be represented by one of them, and with none
            // there is nothing to decode.
            if (images.size() != 1) refuse(std::to_string(images.size()) + " images");
            QPDFObjectHandle image = images.front();
            QPDFObjectHandle dict = image.getDict();
            auto filter = firstOf(dict.getKey("/Filter"));
            if (!filter.isName() || (filter.getName() != "/CCITTFaxDecode" && filter.getName() != "/CCF"))
                refuse("its image is not in CCITT code");
            auto parms = firstOf(dict.getKey("/DecodeParms"));
            const int width = intKey(dict, "/Width", 0), height = intKey(dict, "/Height", 0);
            // 1728 is the PDF default for Columns, so an image without that key passes only if it
            // is 1728 wide. The decoder must use the same row length as the image, or the rows
            // would come out wrong.
            if (width <= 0 || height <= 0 || intKey(parms, "/Columns", 1728) != width) refuse("bad image size");
            const bool mask = boolKey(dict, "/ImageMask", false);
            // A stencil mask is 1-bit by definition, so its BitsPerComponent is not examined.
            if (!mask && intKey(dict, "/BitsPerComponent", 0) != 1) refuse("its image is not 1-bit");

            PagePainting painting;
            page.parseContents(&painting);
            // A Do sets drawn, imageFill and imageMatrix together, so past this point imageFill
            // holds a value and can be dereferenced for a mask.
            if (!painting.drawn) refuse("its image is not drawn");

            // libtiff gives 1 for black in the code; the PDF's sample is that
            // unless BlackIs1 is false, and Decode [1 0] turns samples round.
            const bool blackIs1 = boolKey(parms, "/BlackIs1", false);
            auto decode = dict.getKey("/Decode");
            const bool flipped = decode.isArray() && decode.getArrayNItems() == 2 && decode.getArrayItem(0).isNumber() &&
                                 decode.getArrayItem(0).getNumericValue() == 1;
            // Follows each decoder bit to the colour it shows. With BlackIs1 false, no Decode and
            // DeviceGray, bit 1 becomes sample 0, value 0 and black, while bit 0 becomes value 1
            // and white. Decode [1 0] swaps the two.
            for (int bit = 0; bit < 2; ++bit) {
                const int sample = blackIs1 ? bit : 1 - bit;
                const int value = flipped ? 1 - sample : sample;
                Colour c;
                if (mask) {
                    // A mask paints the fill colour where the value is 0 and leaves the rest
                    // untouched, so there the paper shows: the rectangle filled earlier, or white
                    // if there was none.
                    c = value == 0 ? *painting.imageFill : painting.paper.value_or(WHITE);
                } else {
                    auto space = dict.getKey("/ColorSpace");
                    if (space.isName() && space.getName() == "/DeviceGray") {
                        c = grey(value);
                    } else if (space.isArray() && space.getArrayNItems() == 4 && space.getArrayItem(0).isName() &&
                               space.getArrayItem(0).getName() == "/Indexed" && space.getArrayItem(1).isName() &&
                               space.getArrayItem(1).getName() == "/DeviceRGB" && space.getArrayItem(3).isString()) {
                        const std::string lookup = space.getArrayItem(3).getStringValue();
                        // The palette holds three bytes per entry, so value 1 needs at least 6
                        // bytes and takes bytes 3 to 5.
                        if (lookup.size() < size_t(3 * (value + 1))) refuse("short palette");
                        c = Colour{uint8_t(lookup[3 * value]), uint8_t(lookup[3 * value + 1]), uint8_t(lookup[3 * value + 2])};
                    } else {
                        refuse("its image is in a colour space other than grey or two-entry RGB");
                    }
                }
                info_.colours[bit] = c;
            }
            // The size the image is drawn at gives the resolution.
            const double* m = painting.imageMatrix;
            // An image fills the unit square, so the lengths of the matrix's two axis vectors are
            // its drawn size in points of 1/72 inch, even when rotated. A width of 1700 pixels
            // drawn 612 points wide gives 1700 * 72 / 612 = 200 dpi.
            const double drawnWidth = std::hypot(m[0], m[1]), drawnHeight = std::hypot(m[2], m[3]);
            // A size of zero would divide by zero; the resolution then keeps its initial value.
            if (drawnWidth > 0 && drawnHeight > 0) {
                info_.xResolution = int32_t(std::lround(width * 72.0 / drawnWidth));
                info_.yResolution = int32_t(std::lround(height * 72.0 / drawnHeight));
            }
            // A negative vertical scale draws the image upside down, which is TIFF orientation 4,
            // first row at the bottom. Only this sign is looked at.
            info_.orientation = m[3] < 0 ? 4 : 1;
            info_.width = uint32_t(width);
            info_.height = uint32_t(height);
            code_ = image.getRawStreamData();
            CcittCode code;
            code.data = code_->getBuffer();
            code.size = code_->getSize();
            code.width = info_.width;
            code.height = info_.height;
            // K defaults to 0 in PDF, one-dimensional Group 3 code; a negative K means Group 4.
            code.k = intKey(parms, "/K", 0);
            code.byteAligned = boolKey(parms, "/EncodedByteAlign", false);
            if (code.k < 0 && code.byteAligned) refuse("byte-aligned G4 code");
            rows_ = openCcittCode(code, path);
        } catch (const FileError&) {
            // Caught ahead of std::exception so that messages already worded for the user do not
            // get the "PDF:" prefix.
            throw;
        } catch (const std::exception& e) {
            throw FileError(path, std::string("PDF: ") + e.what());
        }
    }
    void readRow(uint32_t y, uint8_t* row) override { rows_->readRow(y, row); }

private:
    // Owns the bytes that code.data points to, since the QPDF object is gone once the constructor
    // returns. Declared before rows_ so that it is destroyed after the decoder.
    std::shared_ptr<Buffer> code_;
    std::unique_ptr<RasterReader> rows_;
};

}  // namespace

std::unique_ptr<RasterReader> openPdf(const std::string& path, const ReadOptions& options) {
    return std::make_unique<PdfReader>(path, options);
}

// Returns at least 1, because a document without pages is reported as an error. Failures inside
// qpdf come out as FileError with the path, as they do in PdfReader.
uint32_t pdfPageCount(const std::string& path) {
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(path.c_str());
        const auto n = QPDFPageDocumentHelper(pdf).getAllPages().size();
        if (n == 0) throw FileError(path, "has no pages");
        return uint32_t(n);
    } catch (const FileError&) {
        throw;
    } catch (const std::exception& e) {
        throw FileError(path, std::string("PDF: ") + e.what());
    }
}

}  // namespace velm::tool
