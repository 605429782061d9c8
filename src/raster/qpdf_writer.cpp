// qpdf rather than a PDF writer of our own: it writes the cross-reference
// table, object streams and string escapes, and its own --check reads the
// result. The image code is not qpdf's to make; libtiff's G4 encoder or the
// JBIG2 coder makes it, and qpdf copies it through unchanged (it decodes
// neither CCITT nor JBIG2, so it never recompresses them).
#define POINTERHOLDER_TRANSITION 4  // qpdf's headers without their transition warnings
#include "qpdf_writer.h"
#include "glyphless_font.h"
#include "pdf_archive.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <map>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace velm::raster::qpdfdoc {

namespace {

// Hands qpdf each image's code from the spool when it writes that stream.
class SpoolProvider : public QPDFObjectHandle::StreamDataProvider {
public:
    explicit SpoolProvider(int fd) : fd_(fd) {}
    void add(QPDFObjGen og, uint64_t offset, uint64_t length) { where_[og] = {offset, length}; }
    void provideStreamData(QPDFObjGen const& og, Pipeline* pipeline) override {
        const auto [offset, length] = where_.at(og);
        std::vector<unsigned char> buf(1 << 16);
        for (uint64_t done = 0; done < length;) {
            const size_t n = size_t(std::min<uint64_t>(buf.size(), length - done));
            const ssize_t got = ::pread(fd_, buf.data(), n, off_t(offset + done));
            if (got <= 0) throw std::runtime_error("temporary file: read failed");
            pipeline->write(buf.data(), size_t(got));
            done += uint64_t(got);
        }
        pipeline->finish();
    }

private:
    int fd_;
    std::map<QPDFObjGen, std::pair<uint64_t, uint64_t>> where_;
};

// qpdf's own file output ignores the results of its flush and close, and
// opens its file read-write (on a pipe, a reading end of the process's own
// output). The document goes through this instead, onto a descriptor the
// caller opened and closes, with every write checked. qpdf finishes its
// pipelines in destructors too, where nothing may throw: the first failure
// is kept, nothing more is written, and check() throws it once qpdf is done.
class DescriptorPipeline : public Pipeline {
public:
    explicit DescriptorPipeline(int fd) : Pipeline("output", nullptr), fd_(fd) { buffer_.reserve(1 << 16); }
    void write(unsigned char const* data, size_t len) override {
        if (buffer_.size() + len > buffer_.capacity()) flush();
        if (len >= buffer_.capacity()) put(data, len);
        else buffer_.insert(buffer_.end(), data, data + len);
    }
    void finish() override { flush(); }
    // Writes what is buffered; throws std::system_error for the first write
    // that failed.
    void check() {
        flush();
        if (failure_ != 0) throw std::system_error(failure_, std::generic_category());
    }

private:
    void flush() {
        put(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    void put(unsigned char const* data, size_t len) {
        while (len > 0 && failure_ == 0) {
            const ssize_t n = ::write(fd_, data, len);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) failure_ = n < 0 ? errno : EIO;
            else data += n, len -= size_t(n);
        }
    }
    int fd_;
    int failure_ = 0;
    std::vector<unsigned char> buffer_;
};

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

// The font of pages' text layers: Type 0 over the glyphless TrueType
// program, every character code two bytes (Identity-H), every code drawn as
// the program's blank glyph and read back as the text layer's map says.
QPDFObjectHandle textFont(QPDF& pdf, const std::string& program, const std::string& toUnicode) {
    auto fontFile = pdf.newStream(program);
    fontFile.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(int64_t(program.size())));
    // The font's own measures, in the thousandths of an em PDF speaks.
    const auto em = [](int units) { return std::to_string(units * 1000 / GLYPHLESS_UNITS_PER_EM); };
    const std::string name = std::string("/") + GLYPHLESS_NAME;
    auto descriptor = QPDFObjectHandle::parse(
        "<< /Type /FontDescriptor /FontName " + name + " /Flags 5 /FontBBox [0 " + em(GLYPHLESS_DESCENT) + " " +
        em(GLYPHLESS_ADVANCE) + " " + em(GLYPHLESS_ASCENT) + "] /ItalicAngle 0 /Ascent " + em(GLYPHLESS_ASCENT) +
        " /Descent " + em(GLYPHLESS_DESCENT) + " /CapHeight " + em(GLYPHLESS_ASCENT) + " /StemV 80 >>");
    descriptor.replaceKey("/FontFile2", fontFile);
    std::string glyphs(2 * 65536, '\0');
    for (size_t i = 1; i < glyphs.size(); i += 2) glyphs[i] = 1;
    auto cidFont = QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont " + name +
        " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW " + em(GLYPHLESS_ADVANCE) +
        " >>");
    cidFont.replaceKey("/FontDescriptor", pdf.makeIndirectObject(descriptor));
    cidFont.replaceKey("/CIDToGIDMap", pdf.newStream(glyphs));
    auto font = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type0 /BaseFont " + name + " /Encoding /Identity-H >>");
    auto descendants = QPDFObjectHandle::newArray();
    descendants.appendItem(pdf.makeIndirectObject(cidFont));
    font.replaceKey("/DescendantFonts", descendants);
    font.replaceKey("/ToUnicode", pdf.newStream(toUnicode));
    return pdf.makeIndirectObject(font);
}

}  // namespace

std::string number(double v) { return QUtil::double_to_string(v, 4, true); }
std::string length(double v) { return QUtil::double_to_string(v, 10, true); }

void writeDocument(int outFd, const std::vector<WrittenPage>& pages, int spoolFd, const DocumentInfo& info) {
    QPDF pdf;
    pdf.emptyPDF();
    auto provider = std::make_shared<SpoolProvider>(spoolFd);
    QPDFPageDocumentHelper document(pdf);
    QPDFObjectHandle font;  // made with the first page that shows text, shared by the rest
    for (const WrittenPage& p : pages) {
        auto image = pdf.newStream();
        auto dict = image.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(p.width));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(p.height));
        // A stencil mask rather than an image in a colour space: the content
        // paints the page in the colour of bit 0 and the mask paints the 1
        // bits in theirs. Renderers draw a mask crisp, pixel for pixel, where
        // an image drawn near its own resolution is smoothed (poppler
        // interpolates any image it scales by less than four).
        dict.replaceKey("/ImageMask", QPDFObjectHandle::newBool(true));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(1));
        if (p.jbig2) {
            // JBIG2's 1 bits are its black, which the filter gives as 0
            // samples: the mask's default decoding paints them.
            image.replaceStreamData(provider, QPDFObjectHandle::newName("/JBIG2Decode"), QPDFObjectHandle::newNull());
        } else {
            dict.replaceKey("/Decode", QPDFObjectHandle::parse("[1 0]"));
            // The G4 code decodes, with BlackIs1, to the bits as stored.
            auto parms = QPDFObjectHandle::newDictionary();
            parms.replaceKey("/K", QPDFObjectHandle::newInteger(-1));
            parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(p.width));
            parms.replaceKey("/Rows", QPDFObjectHandle::newInteger(p.height));
            parms.replaceKey("/BlackIs1", QPDFObjectHandle::newBool(true));
            image.replaceStreamData(provider, QPDFObjectHandle::newName("/CCITTFaxDecode"), parms);
        }
        provider->add(image.getObjGen(), p.offset, p.length);

        auto resources = QPDFObjectHandle::newDictionary();
        auto xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Im0", image);
        resources.replaceKey("/XObject", xobjects);
        if (p.text && !info.textFont.empty()) {
            if (!font.isInitialized()) font = textFont(pdf, info.textFont, info.textUnicode);
            auto fonts = QPDFObjectHandle::newDictionary();
            fonts.replaceKey("/Tx0", font);
            resources.replaceKey("/Font", fonts);
        }
        auto box = QPDFObjectHandle::newArray();
        box.appendItem(QPDFObjectHandle::newInteger(0));
        box.appendItem(QPDFObjectHandle::newInteger(0));
        box.appendItem(QPDFObjectHandle::newReal(p.pageWidth, 10, true));
        box.appendItem(QPDFObjectHandle::newReal(p.pageHeight, 10, true));
        auto page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox", box);
        if (p.turn) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(p.turn));
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", pdf.newStream(p.content));
        document.addPage(pdf.makeIndirectObject(page), false);
    }
    // An archive's text is what XML can hold, and the two places say the same.
    const auto said = [&](const std::string& text) { return info.archive ? archiveText(text) : text; };
    auto dict = QPDFObjectHandle::newDictionary();
    for (const auto& [key, text] : {std::pair{"/Title", &info.title}, std::pair{"/Author", &info.author},
                                    std::pair{"/Subject", &info.subject}, std::pair{"/Keywords", &info.keywords}})
        if (!text->empty()) dict.replaceKey(key, QPDFObjectHandle::newUnicodeString(said(*text)));
    dict.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString(info.producer));
    const std::string now = creationDate();
    dict.replaceKey("/CreationDate", QPDFObjectHandle::newString(now));
    dict.replaceKey("/ModDate", QPDFObjectHandle::newString(now));
    pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(dict));
    if (info.archive) {
        const std::string when = xmpDate(now);
        if (when.empty()) throw std::runtime_error("cannot state the date " + now + " in XMP");
        // Every code of the text font reads back as a character, so the
        // stricter claim holds wherever there is text, and trivially where
        // there is none.
        const ArchiveFacts facts{said(info.title), said(info.author), said(info.subject), said(info.keywords),
                                 info.producer, when, when, 'U'};
        auto metadata = pdf.newStream(xmpPacket(facts));
        metadata.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
        metadata.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
        auto root = pdf.getRoot();
        root.replaceKey("/Metadata", metadata);
        auto profile = pdf.newStream(srgbProfile());
        profile.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(3));
        auto intent = QPDFObjectHandle::newDictionary();
        intent.replaceKey("/Type", QPDFObjectHandle::newName("/OutputIntent"));
        intent.replaceKey("/S", QPDFObjectHandle::newName("/GTS_PDFA1"));
        intent.replaceKey("/OutputConditionIdentifier", QPDFObjectHandle::newString(SRGB_CONDITION));
        intent.replaceKey("/Info", QPDFObjectHandle::newString(SRGB_CONDITION));
        intent.replaceKey("/DestOutputProfile", profile);
        auto intents = QPDFObjectHandle::newArray();
        intents.appendItem(pdf.makeIndirectObject(intent));
        root.replaceKey("/OutputIntents", intents);
    }

    DescriptorPipeline out(outFd);
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&out);
    writer.setObjectStreamMode(qpdf_o_generate);
    // The /ID from the document's own bytes rather than the clock and the
    // file name, where a reproducible build asks for the same bytes again.
    if (std::getenv("SOURCE_DATE_EPOCH")) writer.setDeterministicID(true);
    writer.write();
    out.check();
}

}  // namespace velm::raster::qpdfdoc
