// qpdf rather than a PDF writer of our own: it writes the cross-reference
// table, object streams and string escapes, and its own --check reads the
// result. The image code is not qpdf's to make; libtiff's G4 encoder makes it,
// and qpdf copies it through unchanged (it cannot decode CCITT, so it never
// recompresses it).
// qpdf's headers without its transition warnings: nothing here uses PointerHolder.
#define POINTERHOLDER_TRANSITION 4
#include "pdf_writer.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <unistd.h>

#ifndef VELM_VERSION
#define VELM_VERSION "0"
#endif

namespace velm::tool {

namespace {

// Hands qpdf each image's code from the spool when it writes that stream.
class SpoolProvider : public QPDFObjectHandle::StreamDataProvider {
public:
    explicit SpoolProvider(std::FILE* spool) : spool_(spool) {}
    void add(QPDFObjGen og, uint64_t offset, uint64_t length) { where_[og] = {offset, length}; }
    void provideStreamData(QPDFObjGen const& og, Pipeline* pipeline) override {
        const auto [offset, length] = where_.at(og);
        std::vector<unsigned char> buf(1 << 16);
        for (uint64_t done = 0; done < length;) {
            const size_t n = size_t(std::min<uint64_t>(buf.size(), length - done));
            const ssize_t got = ::pread(fileno(spool_), buf.data(), n, off_t(offset + done));
            if (got <= 0) throw std::runtime_error("temporary file: read failed");
            pipeline->write(buf.data(), size_t(got));
            done += uint64_t(got);
        }
        pipeline->finish();
    }

private:
    std::FILE* spool_;
    std::map<QPDFObjGen, std::pair<uint64_t, uint64_t>> where_;
};

std::string number(double v) { return QUtil::double_to_string(v, 4, true); }

// A colour as the content stream's fill operator: grey levels (black and
// white among them) in DeviceGray, others in DeviceRGB. Four decimals bring
// back every 8-bit component exactly.
std::string fill(const Colour& c) {
    if (c.r == c.g && c.g == c.b) return number(c.r / 255.0) + " g";
    return number(c.r / 255.0) + " " + number(c.g / 255.0) + " " + number(c.b / 255.0) + " rg";
}

// Now, or SOURCE_DATE_EPOCH where a reproducible build sets it.
std::string creationDate() {
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        char* end = nullptr;
        const long long t = std::strtoll(epoch, &end, 10);
        if (end != epoch && *end == 0) {
            const std::time_t tt = std::time_t(t);
            std::tm tm{};
            gmtime_r(&tt, &tm);
            return QUtil::qpdf_time_to_pdf_time(
                QUtil::QPDFTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0));
        }
    }
    return QUtil::qpdf_time_to_pdf_time(QUtil::get_current_qpdf_time());
}

}  // namespace

std::pair<double, double> pdfPageSize(const RasterInfo& info) {
    auto usable = [](const std::optional<int32_t>& r) { return r && *r > 0; };
    int32_t x = 200, y = 200;
    if (usable(info.xResolution) && usable(info.yResolution)) {
        x = *info.xResolution;
        y = *info.yResolution;
    } else if (usable(info.xResolution)) {
        x = y = *info.xResolution;
    } else if (usable(info.yResolution)) {
        x = y = *info.yResolution;
    }
    return {info.width * 72.0 / x, info.height * 72.0 / y};
}

PdfDocument::PdfDocument() : spool_(std::tmpfile()), g4_(spool_) {
    if (!spool_) throw FileError("temporary file", std::strerror(errno));
}

PdfDocument::~PdfDocument() { std::fclose(spool_); }

void PdfDocument::beginPage(const RasterInfo& info) {
    current_ = info;
    g4_.beginPage(info);
}

void PdfDocument::writeRow(uint32_t y, const uint8_t* row) { g4_.writeRow(y, row); }

void PdfDocument::endPage() {
    const auto [offset, length] = g4_.endPage();
    pages_.push_back(Page{current_, offset, length});
}

void PdfDocument::write(const std::string& path, const PdfMetadata& metadata) {
    if (pages_.empty()) throw FileError(path, "no pages to write");
    if (std::fflush(spool_) != 0) throw FileError("temporary file", std::strerror(errno));
    try {
        QPDF pdf;
        pdf.emptyPDF();
        auto provider = std::make_shared<SpoolProvider>(spool_);
        QPDFPageDocumentHelper pages(pdf);
        for (const Page& p : pages_) {
            const RasterInfo& info = p.info;
            auto image = pdf.newStream();
            auto dict = image.getDict();
            dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
            dict.replaceKey("/Width", QPDFObjectHandle::newInteger(info.width));
            dict.replaceKey("/Height", QPDFObjectHandle::newInteger(info.height));
            // A stencil mask rather than an image in a colour space: the page
            // is painted in the colour of bit 0 and the mask paints the 1 bits
            // in theirs. Renderers draw a mask crisp, pixel for pixel, where
            // an image drawn near its own resolution is smoothed (poppler
            // interpolates any image it scales by less than four).
            dict.replaceKey("/ImageMask", QPDFObjectHandle::newBool(true));
            dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(1));
            dict.replaceKey("/Decode", QPDFObjectHandle::parse("[1 0]"));
            auto parms = QPDFObjectHandle::newDictionary();
            parms.replaceKey("/K", QPDFObjectHandle::newInteger(-1));
            parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(info.width));
            parms.replaceKey("/Rows", QPDFObjectHandle::newInteger(info.height));
            parms.replaceKey("/BlackIs1", QPDFObjectHandle::newBool(true));
            image.replaceStreamData(provider, QPDFObjectHandle::newName("/CCITTFaxDecode"), parms);
            provider->add(image.getObjGen(), p.offset, p.length);

            const auto [w, h] = pdfPageSize(info);
            // Row 0 at the top; a file whose rows run bottom-up has row 0 at
            // the bottom, which a page rotation cannot say (it would mirror).
            const std::string place = info.orientation == 1 ? number(w) + " 0 0 " + number(h) + " 0 0"
                                                            : number(w) + " 0 0 " + number(-h) + " 0 " + number(h);
            std::string paint = "q\n";
            if (!(info.colours[0] == WHITE))
                paint += fill(info.colours[0]) + " 0 0 " + number(w) + " " + number(h) + " re f\n";
            paint += fill(info.colours[1]) + " " + place + " cm /Im0 Do\nQ\n";
            auto content = pdf.newStream(paint);
            auto resources = QPDFObjectHandle::newDictionary();
            auto xobjects = QPDFObjectHandle::newDictionary();
            xobjects.replaceKey("/Im0", image);
            resources.replaceKey("/XObject", xobjects);
            auto box = QPDFObjectHandle::newArray();
            box.appendItem(QPDFObjectHandle::newInteger(0));
            box.appendItem(QPDFObjectHandle::newInteger(0));
            box.appendItem(QPDFObjectHandle::newReal(w, 4, true));
            box.appendItem(QPDFObjectHandle::newReal(h, 4, true));
            auto page = QPDFObjectHandle::newDictionary();
            page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
            page.replaceKey("/MediaBox", box);
            page.replaceKey("/Resources", resources);
            page.replaceKey("/Contents", content);
            pages.addPage(pdf.makeIndirectObject(page), false);
        }
        auto info = QPDFObjectHandle::newDictionary();
        if (!metadata.title.empty()) info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(metadata.title));
        info.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString(std::string("velm ") + VELM_VERSION));
        const std::string now = creationDate();
        info.replaceKey("/CreationDate", QPDFObjectHandle::newString(now));
        info.replaceKey("/ModDate", QPDFObjectHandle::newString(now));
        pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));

        QPDFWriter writer(pdf, path.c_str());
        writer.setObjectStreamMode(qpdf_o_generate);
        writer.write();
    } catch (const FileError&) {
        throw;
    } catch (const std::exception& e) {
        throw FileError(path, std::string("PDF: ") + e.what());
    }
}

}  // namespace velm::tool
