// qpdf rather than a PDF writer of our own: it writes the cross-reference
// table, object streams and string escapes, and its own --check reads the
// result. The image code is not qpdf's to make; libtiff's G4 encoder makes it,
// and qpdf copies it through unchanged (it cannot decode CCITT, so it never
// recompresses it).
#define POINTERHOLDER_TRANSITION 4  // qpdf's headers without their transition warnings
#include "qpdf_document.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <tuple>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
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

QPDFObjectHandle firstOf(QPDFObjectHandle o) {
    if (o.isArray()) return o.getArrayNItems() == 1 ? o.getArrayItem(0) : QPDFObjectHandle::newNull();
    return o;
}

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

// The font of pages' text layers: Type 0 over the glyphless TrueType
// program, every character code two bytes (Identity-H), every code drawn as
// the program's blank glyph and read back as the text layer's map says.
QPDFObjectHandle textFont(QPDF& pdf, const std::string& program, const std::string& toUnicode) {
    auto fontFile = pdf.newStream(program);
    fontFile.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(int64_t(program.size())));
    auto descriptor = QPDFObjectHandle::parse(
        "<< /Type /FontDescriptor /FontName /VelmGlyphless /Flags 5 /FontBBox [0 0 500 1000] /ItalicAngle 0 "
        "/Ascent 1000 /Descent 0 /CapHeight 1000 /StemV 80 >>");
    descriptor.replaceKey("/FontFile2", fontFile);
    std::string glyphs(2 * 65536, '\0');
    for (size_t i = 1; i < glyphs.size(); i += 2) glyphs[i] = 1;
    auto cidFont = QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /VelmGlyphless "
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 500 >>");
    cidFont.replaceKey("/FontDescriptor", pdf.makeIndirectObject(descriptor));
    cidFont.replaceKey("/CIDToGIDMap", pdf.newStream(glyphs));
    auto font = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type0 /BaseFont /VelmGlyphless /Encoding /Identity-H >>");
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
        dict.replaceKey("/Decode", QPDFObjectHandle::parse("[1 0]"));
        // The G4 code decodes, with BlackIs1, to the bits as stored.
        auto parms = QPDFObjectHandle::newDictionary();
        parms.replaceKey("/K", QPDFObjectHandle::newInteger(-1));
        parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(p.width));
        parms.replaceKey("/Rows", QPDFObjectHandle::newInteger(p.height));
        parms.replaceKey("/BlackIs1", QPDFObjectHandle::newBool(true));
        image.replaceStreamData(provider, QPDFObjectHandle::newName("/CCITTFaxDecode"), parms);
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
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", pdf.newStream(p.content));
        document.addPage(pdf.makeIndirectObject(page), false);
    }
    auto dict = QPDFObjectHandle::newDictionary();
    if (!info.title.empty()) dict.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(info.title));
    dict.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString(info.producer));
    const std::string now = creationDate();
    dict.replaceKey("/CreationDate", QPDFObjectHandle::newString(now));
    dict.replaceKey("/ModDate", QPDFObjectHandle::newString(now));
    pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(dict));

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

struct ParsedPdf {
    QPDF pdf;
    std::vector<QPDFPageObjectHelper> pages;
    uint64_t fileBytes = 0;
};

uint64_t contentBudget(uint64_t fileBytes) {
    return std::min<uint64_t>(MAX_CONTENT_BYTES, (uint64_t(1) << 20) + 16 * std::min<uint64_t>(fileBytes, MAX_CONTENT_BYTES));
}

namespace {

// The page tree walked without recursion before qpdf walks it (recursively):
// a tree deeper than MAX_PAGE_TREE_DEPTH, or one that loops, is refused.
void checkPageTree(QPDF& pdf) {
    auto root = pdf.getRoot();
    auto top = root.isDictionary() ? root.getKey("/Pages") : QPDFObjectHandle::newNull();
    if (!top.isDictionary()) throw std::runtime_error("no page tree");
    std::vector<std::pair<QPDFObjectHandle, int>> todo{{top, 1}};
    std::set<QPDFObjGen> seen;
    while (!todo.empty()) {
        auto [node, depth] = todo.back();
        todo.pop_back();
        if (depth > MAX_PAGE_TREE_DEPTH)
            throw std::runtime_error("page tree deeper than " + std::to_string(MAX_PAGE_TREE_DEPTH) + " levels");
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
            throw std::runtime_error("page tree that loops back on itself");
        if (!node.isDictionary()) continue;
        auto kids = node.getKey("/Kids");
        if (!kids.isArray()) continue;
        const int n = kids.getArrayNItems();
        for (int i = 0; i < n; ++i) todo.emplace_back(kids.getArrayItem(i), depth + 1);
    }
}

// A page's refusal: why it is not a scanned page.
struct NotScanned : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A stream's data after its filters, into a string that stops at the
// content budget: a stream that inflates past it costs no more than that.
class BoundedSink : public Pipeline {
public:
    BoundedSink(std::string& out, uint64_t& left) : Pipeline("content", nullptr), out_(out), left_(left) {}
    void write(unsigned char const* data, size_t len) override {
        if (len > left_) {
            over = true;
            throw std::length_error("content budget");
        }
        left_ -= len;
        out_.append(reinterpret_cast<const char*>(data), len);
    }
    void finish() override {}
    bool over = false;

private:
    std::string& out_;
    uint64_t& left_;
};

// An affine matrix as PDF writes it: [a b c d e f], points as row vectors.
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    // This matrix, then `then` (cm: the operand times the current matrix).
    Matrix times(const Matrix& t) const {
        return {a * t.a + b * t.c, a * t.b + b * t.d, c * t.a + d * t.c, c * t.b + d * t.d, e * t.a + f * t.c + t.e,
                e * t.b + f * t.d + t.f};
    }
    std::pair<double, double> apply(double x, double y) const { return {a * x + c * y + e, b * x + d * y + f}; }
    double determinant() const { return a * d - b * c; }
};

// The fill colour as the page sets it: a device space's components, or a
// space the reader cannot tell (named in `unknown`).
struct FillColour {
    enum class Space { Gray, Rgb, Cmyk, Unknown } space = Space::Gray;
    std::vector<double> components{0};
    std::string unknown;
};

uint8_t component(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

// The colour as 8-bit RGB; DeviceCMYK by the conversion PDF itself gives
// (red = 1 - min(1, cyan + black), ...).
std::optional<Rgb> rgbOf(const FillColour& c) {
    const auto& v = c.components;
    switch (c.space) {
    case FillColour::Space::Gray: return Rgb{component(v[0]), component(v[0]), component(v[0])};
    case FillColour::Space::Rgb: return Rgb{component(v[0]), component(v[1]), component(v[2])};
    case FillColour::Space::Cmyk:
        return Rgb{component(1 - std::min(1.0, v[0] + v[3])), component(1 - std::min(1.0, v[1] + v[3])),
                   component(1 - std::min(1.0, v[2] + v[3]))};
    case FillColour::Space::Unknown: break;
    }
    return std::nullopt;
}

// A rectangle clip: the rectangle and the matrix it was set under.
struct Clip {
    double x = 0, y = 0, w = 0, h = 0;
    Matrix ctm;
    // Whether the clip leaves the whole unit square under `image` showing
    // (within a hundredth of a point, or of the rectangle's size).
    bool holds(const Matrix& image) const {
        const double det = ctm.determinant();
        if (det == 0) return false;
        const double ex = 0.01 + 1e-4 * std::fabs(w), ey = 0.01 + 1e-4 * std::fabs(h);
        const double x0 = std::min(x, x + w), x1 = std::max(x, x + w), y0 = std::min(y, y + h), y1 = std::max(y, y + h);
        for (auto [u, v] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}}) {
            auto [px, py] = image.apply(u, v);
            px -= ctm.e;
            py -= ctm.f;
            // Back through the clip's matrix into the rectangle's own space.
            const double rx = (ctm.d * px - ctm.c * py) / det, ry = (-ctm.b * px + ctm.a * py) / det;
            if (rx < x0 - ex || rx > x1 + ex || ry < y0 - ey || ry > y1 + ey) return false;
        }
        return true;
    }
};

struct GraphicsState {
    Matrix ctm;
    FillColour fill;
    int textRender = 0;
    std::vector<Clip> clips;
    bool oddClip = false;      // a clip other than a rectangle, or by text
    bool translucent = false;  // a soft mask or a fill alpha below 1
};

// One image the page paints.
struct Painted {
    QPDFObjectHandle image;
    Matrix ctm;
    FillColour fill;
    std::optional<Rgb> paper;
};

// A content stream's tokens: numbers, names and operators, with strings,
// arrays, dictionaries, comments and inline image data stepped over.
class Tokens {
public:
    enum class Kind { Number, Name, Operator, Other, End };
    explicit Tokens(const std::string& data) : s_(data) {}
    Kind next(std::string& text, double& number) {
        skipSpace();
        if (i_ >= s_.size()) return Kind::End;
        const char ch = s_[i_];
        if (ch == '/') {
            const size_t start = ++i_;
            while (i_ < s_.size() && regular(s_[i_])) ++i_;
            text.assign(s_, start, i_ - start);
            return Kind::Name;
        }
        if (ch == '(') return literalString(), Kind::Other;
        if (ch == '<' && i_ + 1 < s_.size() && s_[i_ + 1] == '<') return i_ += 2, nest(+1), Kind::Other;
        if (ch == '>' && i_ + 1 < s_.size() && s_[i_ + 1] == '>') return i_ += 2, nest(-1), Kind::Other;
        if (ch == '<') {
            const size_t end = s_.find('>', i_);
            i_ = end == std::string::npos ? s_.size() : end + 1;
            return Kind::Other;
        }
        if (ch == '[') return ++i_, nest(+1), Kind::Other;
        if (ch == ']') return ++i_, nest(-1), Kind::Other;
        if (ch == '{' || ch == '}' || ch == ')' || ch == '>') return ++i_, Kind::Other;
        const size_t start = i_;
        while (i_ < s_.size() && regular(s_[i_])) ++i_;
        text.assign(s_, start, i_ - start);
        char* end = nullptr;
        if (std::isdigit(static_cast<unsigned char>(ch)) || ch == '-' || ch == '+' || ch == '.') {
            number = std::strtod(text.c_str(), &end);
            if (end == text.c_str() + text.size() && std::isfinite(number)) return Kind::Number;
            number = 0;  // a malformed number, as readers take it
            return Kind::Number;
        }
        if (text == "true" || text == "false" || text == "null") return Kind::Other;
        return depth_ > 0 ? Kind::Other : Kind::Operator;
    }
    // After BI's operands and ID: the image's data, up to EI.
    void skipInlineData() {
        if (i_ < s_.size()) ++i_;  // the one white-space byte after ID
        for (size_t at = i_; (at = s_.find("EI", at)) != std::string::npos; ++at)
            if (at > 0 && space(s_[at - 1]) && (at + 2 == s_.size() || !regular(s_[at + 2]))) {
                i_ = at + 2;
                return;
            }
        i_ = s_.size();
    }
    int depth() const { return depth_; }

private:
    static bool space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
    static bool regular(char c) { return !space(c) && !std::strchr("()<>[]{}/%", c); }
    void skipSpace() {
        while (i_ < s_.size()) {
            if (space(s_[i_])) ++i_;
            else if (s_[i_] == '%') {
                while (i_ < s_.size() && s_[i_] != '\n' && s_[i_] != '\r') ++i_;
            } else break;
        }
    }
    void literalString() {
        int open = 0;
        for (; i_ < s_.size(); ++i_) {
            if (s_[i_] == '\\') ++i_;
            else if (s_[i_] == '(') ++open;
            else if (s_[i_] == ')' && --open == 0) {
                ++i_;
                return;
            }
        }
    }
    void nest(int by) {
        depth_ = std::max(0, depth_ + by);
        if (depth_ > MAX_OBJECT_DEPTH)
            throw NotScanned("its content nests arrays or dictionaries more than " + std::to_string(MAX_OBJECT_DEPTH) +
                             " deep");
    }
    const std::string& s_;
    size_t i_ = 0;
    int depth_ = 0;
};

// The page's painting: the graphics state through every operator that
// changes it, the images that Do paints (through Forms), and whether any
// other mark could be seen.
class Painter {
public:
    explicit Painter(uint64_t fileBytes) : bytesLeft_(contentBudget(fileBytes)),
        operatorsLeft_(std::min<uint64_t>(MAX_CONTENT_OPERATORS, (uint64_t(1) << 16) + 2 * fileBytes)),
        fileBytes_(fileBytes) {}

    std::vector<Painted> painted;
    int inlineImages = 0;
    bool sawText = false, sawPaths = false;

    void page(QPDFPageObjectHelper& page, QPDFObjectHandle resources, const Matrix& start) {
        std::string content;
        auto contents = page.getObjectHandle().getKey("/Contents");
        if (contents.isArray()) {
            const int n = contents.getArrayNItems();
            for (int i = 0; i < n; ++i) {
                append(contents.getArrayItem(i), content);
                content += '\n';
            }
        } else if (!contents.isNull()) {
            append(contents, content);
        }
        GraphicsState g;
        g.ctm = start;
        run(content, resources, g, 0);
    }

private:
    void append(QPDFObjectHandle stream, std::string& out) {
        if (!stream.isStream()) return;
        BoundedSink sink(out, bytesLeft_);
        bool ok = false;
        try {
            ok = stream.pipeStreamData(&sink, 0, qpdf_dl_generalized, true, false);
        } catch (const std::exception&) {
            ok = false;
        }
        if (sink.over)
            throw NotScanned("its content is more than the " + std::to_string(contentBudget(fileBytes_)) +
                             " bytes read for a file of " + std::to_string(fileBytes_) + " bytes");
        if (!ok) throw NotScanned("its content stream cannot be decoded");
    }

public:
    static std::optional<FillColour::Space> deviceSpace(QPDFObjectHandle space) {
        if (space.isName()) {
            const std::string n = space.getName();
            if (n == "/DeviceGray" || n == "/G" || n == "/CalGray") return FillColour::Space::Gray;
            if (n == "/DeviceRGB" || n == "/RGB" || n == "/CalRGB") return FillColour::Space::Rgb;
            if (n == "/DeviceCMYK" || n == "/CMYK") return FillColour::Space::Cmyk;
            return std::nullopt;
        }
        if (space.isArray() && space.getArrayNItems() >= 2) {
            auto family = space.getArrayItem(0);
            if (family.isNameAndEquals("/CalGray")) return FillColour::Space::Gray;
            if (family.isNameAndEquals("/CalRGB")) return FillColour::Space::Rgb;
            // An ICC profile's colours are taken in the device space of its
            // component count, as PDF has readers do without the profile.
            if (family.isNameAndEquals("/ICCBased") && space.getArrayItem(1).isStream()) {
                auto n = space.getArrayItem(1).getDict().getKey("/N");
                if (n.isInteger()) switch (n.getIntValue()) {
                    case 1: return FillColour::Space::Gray;
                    case 3: return FillColour::Space::Rgb;
                    case 4: return FillColour::Space::Cmyk;
                    }
            }
        }
        return std::nullopt;
    }

private:
    static FillColour initial(FillColour::Space space, const std::string& name) {
        FillColour c;
        c.space = space;
        c.unknown = name;
        switch (space) {
        case FillColour::Space::Gray: c.components = {0}; break;
        case FillColour::Space::Rgb: c.components = {0, 0, 0}; break;
        case FillColour::Space::Cmyk: c.components = {0, 0, 0, 1}; break;
        case FillColour::Space::Unknown: c.components.clear(); break;
        }
        return c;
    }

    void setSpace(GraphicsState& g, const std::string& name, QPDFObjectHandle resources) {
        QPDFObjectHandle space = QPDFObjectHandle::newName("/" + name);
        if (!deviceSpace(space) && resources.isDictionary()) {
            auto named = resources.getKey("/ColorSpace");
            if (named.isDictionary() && named.hasKey("/" + name)) space = named.getKey("/" + name);
        }
        const auto device = deviceSpace(space);
        g.fill = initial(device.value_or(FillColour::Space::Unknown), "the colour space /" + name);
    }

    void run(const std::string& content, QPDFObjectHandle resources, GraphicsState g, int formDepth) {
        Tokens tokens(content);
        std::vector<GraphicsState> saved;
        std::vector<double> numbers;
        std::string name, text;
        double number = 0;
        // The current path: only rectangles so far, the last of them, and a
        // clip waiting for the path to be painted.
        int pathParts = 0;
        bool pathRect = true, clipPending = false;
        Clip rect;
        for (;;) {
            const Tokens::Kind kind = tokens.next(text, number);
            if (kind == Tokens::Kind::End) break;
            if (kind == Tokens::Kind::Number) {
                if (numbers.size() < 64) numbers.push_back(number);
                continue;
            }
            if (kind == Tokens::Kind::Name) {
                name = text;
                continue;
            }
            if (kind != Tokens::Kind::Operator) continue;
            if (operatorsLeft_-- == 0)
                throw NotScanned("its content has more than " +
                                 std::to_string(std::min<uint64_t>(MAX_CONTENT_OPERATORS,
                                                                   (uint64_t(1) << 16) + 2 * fileBytes_)) +
                                 " operators, the most read for a file of " + std::to_string(fileBytes_) + " bytes");
            const std::string& op = text;
            const auto& n = numbers;
            const auto endPath = [&](bool painted, bool filled) {
                if (clipPending) {
                    if (pathParts == 1 && pathRect) g.clips.push_back(rect);
                    else g.oddClip = true;
                }
                if (painted) {
                    // A rectangle filled before any image, the whole image
                    // under it, is its paper; any other mark is beside it.
                    if (filled && painted_ == 0 && pathParts == 1 && pathRect && !g.translucent)
                        paperAt_ = std::pair{rect, g.fill};
                    else sawPaths = true;
                }
                pathParts = 0;
                pathRect = true;
                clipPending = false;
            };
            if (op == "q") {
                if (saved.size() >= size_t(MAX_SAVE_DEPTH))
                    throw NotScanned("its content nests q more than " + std::to_string(MAX_SAVE_DEPTH) + " deep");
                saved.push_back(g);
            } else if (op == "Q") {
                if (!saved.empty()) {
                    g = std::move(saved.back());
                    saved.pop_back();
                }
            } else if (op == "cm" && n.size() == 6) {
                g.ctm = Matrix{n[0], n[1], n[2], n[3], n[4], n[5]}.times(g.ctm);
            } else if (op == "g" && n.size() == 1) {
                g.fill = FillColour{FillColour::Space::Gray, {n[0]}, ""};
            } else if (op == "rg" && n.size() == 3) {
                g.fill = FillColour{FillColour::Space::Rgb, {n[0], n[1], n[2]}, ""};
            } else if (op == "k" && n.size() == 4) {
                g.fill = FillColour{FillColour::Space::Cmyk, {n[0], n[1], n[2], n[3]}, ""};
            } else if (op == "cs") {
                setSpace(g, name, resources);
            } else if (op == "sc" || op == "scn") {
                const size_t want = g.fill.space == FillColour::Space::Gray  ? 1
                                    : g.fill.space == FillColour::Space::Rgb ? 3
                                    : g.fill.space == FillColour::Space::Cmyk ? 4 : 0;
                if (want && n.size() == want) g.fill.components = n;
                else if (want) g.fill = FillColour{FillColour::Space::Unknown, {}, "a colour of " + std::to_string(n.size()) + " components in its space"};
            } else if (op == "gs") {
                extGState(g, name, resources);
            } else if (op == "re" && n.size() == 4) {
                ++pathParts;
                rect = Clip{n[0], n[1], n[2], n[3], g.ctm};
            } else if (op == "m" || op == "l" || op == "c" || op == "v" || op == "y" || op == "h") {
                ++pathParts;
                pathRect = false;
            } else if (op == "W" || op == "W*") {
                clipPending = true;
            } else if (op == "n") {
                endPath(false, false);
            } else if (op == "f" || op == "F" || op == "f*") {
                endPath(true, true);
            } else if (op == "S" || op == "s" || op == "B" || op == "B*" || op == "b" || op == "b*") {
                endPath(true, false);
            } else if (op == "sh") {
                sawPaths = true;
            } else if (op == "Tr" && n.size() == 1) {
                g.textRender = int(n[0]);
            } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
                // Modes 3 (neither fill nor stroke) and 7 (clip alone) leave
                // nothing to see; 4 to 7 add the text to the clip.
                if (g.textRender != 3 && g.textRender != 7) sawText = true;
                if (g.textRender >= 4) g.oddClip = true;
            } else if (op == "BI") {
                ++inlineImages;
            } else if (op == "ID") {
                tokens.skipInlineData();
            } else if (op == "Do") {
                paint(name, resources, g, formDepth);
            }
            numbers.clear();
        }
    }

    void extGState(GraphicsState& g, const std::string& name, QPDFObjectHandle resources) {
        auto states = resources.isDictionary() ? resources.getKey("/ExtGState") : QPDFObjectHandle::newNull();
        auto state = states.isDictionary() ? states.getKey("/" + name) : QPDFObjectHandle::newNull();
        if (!state.isDictionary()) return;
        auto alpha = state.getKey("/ca");
        if (alpha.isNumber()) g.translucent = alpha.getNumericValue() < 1;
        auto smask = state.getKey("/SMask");
        if (smask.isDictionary()) g.translucent = true;
        else if (smask.isNameAndEquals("/None")) g.translucent = false;
    }

    void paint(const std::string& name, QPDFObjectHandle resources, const GraphicsState& g, int formDepth) {
        auto xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
        auto x = xobjects.isDictionary() ? xobjects.getKey("/" + name) : QPDFObjectHandle::newNull();
        if (!x.isStream()) return;  // nothing drawn, as renderers take it
        auto dict = x.getDict();
        if (dict.getKey("/Subtype").isNameAndEquals("/Image")) {
            if (g.oddClip) throw NotScanned("its image is clipped by a path other than a rectangle");
            for (const Clip& c : g.clips)
                if (!c.holds(g.ctm)) throw NotScanned("its image is clipped");
            if (g.translucent) throw NotScanned("its image is painted translucent");
            Painted p{x, g.ctm, g.fill, std::nullopt};
            if (paperAt_ && paperAt_->first.holds(g.ctm)) {
                p.paper = rgbOf(paperAt_->second);
                if (!p.paper)
                    throw NotScanned("its paper is painted in " + paperAt_->second.unknown + ", which the reader cannot tell");
            } else if (paperAt_) {
                sawPaths = true;
            }
            paperAt_.reset();
            painted.push_back(p);
            ++painted_;
            return;
        }
        if (!dict.getKey("/Subtype").isNameAndEquals("/Form")) return;
        if (formDepth + 1 > MAX_FORM_DEPTH)
            throw NotScanned("its Form XObjects nest more than " + std::to_string(MAX_FORM_DEPTH) + " deep");
        if (x.isIndirect() && !active_.insert(x.getObjGen()).second)
            throw NotScanned("a Form XObject that paints itself");
        GraphicsState inner = g;
        auto m = dict.getKey("/Matrix");
        if (m.isArray() && m.getArrayNItems() == 6) {
            double v[6];
            for (int i = 0; i < 6; ++i) v[i] = m.getArrayItem(i).isNumber() ? m.getArrayItem(i).getNumericValue() : 0;
            inner.ctm = Matrix{v[0], v[1], v[2], v[3], v[4], v[5]}.times(g.ctm);
        }
        // The form's bounding box clips what it paints.
        auto box = dict.getKey("/BBox");
        if (box.isArray() && box.getArrayNItems() == 4) {
            double v[4];
            for (int i = 0; i < 4; ++i) v[i] = box.getArrayItem(i).isNumber() ? box.getArrayItem(i).getNumericValue() : 0;
            inner.clips.push_back(Clip{v[0], v[1], v[2] - v[0], v[3] - v[1], inner.ctm});
        }
        auto own = dict.getKey("/Resources");
        std::string content;
        append(x, content);
        run(content, own.isDictionary() ? own : resources, inner, formDepth + 1);
        if (x.isIndirect()) active_.erase(x.getObjGen());
    }

    uint64_t bytesLeft_, operatorsLeft_, fileBytes_;
    int painted_ = 0;
    std::optional<std::pair<Clip, FillColour>> paperAt_;
    std::set<QPDFObjGen> active_;
};

}  // namespace

std::shared_ptr<ParsedPdf> parsePdf(const std::string& path) {
    auto parsed = std::make_shared<ParsedPdf>();
    parsed->pdf.setSuppressWarnings(true);
    parsed->pdf.processFile(path.c_str());
    checkPageTree(parsed->pdf);
    parsed->pages = QPDFPageDocumentHelper(parsed->pdf).getAllPages();
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        if (std::fseek(f, 0, SEEK_END) == 0) parsed->fileBytes = uint64_t(std::max(0L, std::ftell(f)));
        std::fclose(f);
    }
    return parsed;
}

uint32_t pageCount(const ParsedPdf& pdf) { return uint32_t(pdf.pages.size()); }

namespace {

// The image's own description: CCITT code of one bit a sample.
void describeImage(QPDFObjectHandle image, ScannedPage& s) {
    QPDFObjectHandle dict = image.getDict();
    // A mask on the image makes parts of it clear: not a page's two colours.
    if (dict.getKey("/SMask").isStream() || dict.getKey("/Mask").isStream() || dict.getKey("/Mask").isArray())
        throw NotScanned("its image is masked (/SMask or /Mask)");
    auto filter = firstOf(dict.getKey("/Filter"));
    if (!filter.isName() || (filter.getName() != "/CCITTFaxDecode" && filter.getName() != "/CCF"))
        throw NotScanned("its image is not in CCITT code");
    auto parms = firstOf(dict.getKey("/DecodeParms"));
    const int width = intKey(dict, "/Width", 0), height = intKey(dict, "/Height", 0);
    if (width <= 0 || height <= 0 || intKey(parms, "/Columns", 1728) != width) throw NotScanned("bad image size");
    s.width = uint32_t(width);
    s.height = uint32_t(height);
    s.mask = boolKey(dict, "/ImageMask", false);
    if (!s.mask && intKey(dict, "/BitsPerComponent", 0) != 1) throw NotScanned("its image is not 1-bit");
    s.k = intKey(parms, "/K", 0);
    s.byteAligned = boolKey(parms, "/EncodedByteAlign", false);
    s.blackIs1 = boolKey(parms, "/BlackIs1", false);
    auto decode = dict.getKey("/Decode");
    s.decodeFlipped = decode.isArray() && decode.getArrayNItems() == 2 && decode.getArrayItem(0).isNumber() &&
                      decode.getArrayItem(0).getNumericValue() == 1;
    if (!s.mask) {
        auto space = dict.getKey("/ColorSpace");
        auto family = space.isArray() && space.getArrayNItems() > 0 ? space.getArrayItem(0) : space;
        if (space.isName() && (space.getName() == "/DeviceGray" || space.getName() == "/G" || space.getName() == "/CalGray")) {
            s.space = ScannedPage::Space::Gray;
        } else if (family.isNameAndEquals("/CalGray") ||
                   (family.isNameAndEquals("/ICCBased") && space.getArrayNItems() == 2 && space.getArrayItem(1).isStream() &&
                    intKey(space.getArrayItem(1).getDict(), "/N", 0) == 1)) {
            s.space = ScannedPage::Space::Gray;
        } else if (space.isArray() && space.getArrayNItems() == 4 && family.isNameAndEquals("/Indexed")) {
            // A palette over a device space, its table a string or a stream,
            // taken to RGB as the fill colours are.
            const auto base = Painter::deviceSpace(space.getArrayItem(1));
            auto table = space.getArrayItem(3);
            std::string bytes;
            if (table.isString()) bytes = table.getStringValue();
            else if (table.isStream() && table.getDict().getKey("/Length").isInteger() &&
                     table.getDict().getKey("/Length").getIntValue() <= 4096) {
                auto data = table.getStreamData(qpdf_dl_generalized);
                bytes.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
            }
            const size_t n = !base ? 0 : *base == FillColour::Space::Gray ? 1 : *base == FillColour::Space::Rgb ? 3 : 4;
            if (n && bytes.size() >= 2 * n) {
                s.space = ScannedPage::Space::IndexedRgb;
                for (size_t e = 0; e < 2; ++e) {
                    FillColour c{*base, {}, ""};
                    for (size_t k = 0; k < n; ++k) c.components.push_back(uint8_t(bytes[e * n + k]) / 255.0);
                    const Rgb rgb = *rgbOf(c);
                    s.lookup.append(reinterpret_cast<const char*>(rgb.data()), 3);
                }
            }
        }
    }
}

// How the stored rows are shown, from the vectors the image's columns and
// its rows (top row first) run along on the page as seen: a TIFF
// orientation code, or 0 when they are not along the page's edges.
int shownAs(double cx, double cy, double rx, double ry) {
    auto along = [](double x, double y) -> int {  // 1 right, 2 left, 3 up, 4 down, 0 neither
        const double tolerance = 1e-6 * std::max(std::fabs(x), std::fabs(y));
        if (std::fabs(y) <= tolerance && x != 0) return x > 0 ? 1 : 2;
        if (std::fabs(x) <= tolerance && y != 0) return y > 0 ? 3 : 4;
        return 0;
    };
    const int column = along(cx, cy), row = along(rx, ry);
    const int codes[5][5] = {{0, 0, 0, 0, 0},
                             // row:   right left up down
                             {0, 0, 0, 4, 1},   // columns to the right
                             {0, 0, 0, 3, 2},   // to the left
                             {0, 8, 7, 0, 0},   // up
                             {0, 5, 6, 0, 0}};  // down
    return codes[column][row];
}

}  // namespace

ScannedPage readScannedPage(ParsedPdf& pdf, uint32_t pageIndex) {
    ScannedPage s;
    const auto& pages = pdf.pages;
    s.pages = uint32_t(pages.size());
    if (pageIndex >= pages.size()) {
        s.problem = "no such page";
        return s;
    }
    QPDFPageObjectHelper page = pages[pageIndex];
    QPDFObjectHandle image;
    try {
        Painter painter(pdf.fileBytes);
        painter.page(page, page.getAttribute("/Resources", false), Matrix{});
        if (painter.painted.empty() && painter.inlineImages == 0) throw NotScanned("its image is not drawn");
        const size_t images = painter.painted.size() + size_t(painter.inlineImages);
        if (images > 1) throw NotScanned("it shows " + std::to_string(images) + " images");
        if (painter.painted.empty()) throw NotScanned("its image is inline in the content");
        const Painted& p = painter.painted.front();
        image = p.image;
        describeImage(p.image, s);
        if (s.mask) {
            const auto fill = rgbOf(p.fill);
            if (!fill)
                throw NotScanned("its image mask is painted in " + p.fill.unknown + ", which the reader cannot tell");
            s.fill = *fill;
        }
        s.paper = p.paper;
        if (painter.sawText || painter.sawPaths)
            s.ignored = painter.sawText && painter.sawPaths ? "text and paths" : painter.sawText ? "text" : "paths";

        // The page as seen: /Rotate turns it clockwise, /UserUnit sizes its
        // unit (1/72 inch by default).
        auto rotate = page.getAttribute("/Rotate", false);
        const long long turns = rotate.isInteger() ? ((rotate.getIntValue() % 360) + 360) % 360 : 0;
        if (turns % 90) throw NotScanned("its /Rotate of " + std::to_string(turns) + " is not a multiple of 90");
        auto unit = page.getObjectHandle().getKey("/UserUnit");
        const double userUnit = unit.isNumber() && unit.getNumericValue() > 0 ? unit.getNumericValue() : 1;
        const Matrix& m = p.ctm;
        for (double v : {m.a, m.b, m.c, m.d, m.e, m.f})
            if (!std::isfinite(v)) throw NotScanned("its image is placed by a matrix out of range");
        if (!(std::fabs(m.determinant()) > 0)) throw NotScanned("its image is drawn with no area");
        double cx = m.a, cy = m.b, rx = -m.c, ry = -m.d;
        for (long long t = 0; t < turns; t += 90) {
            std::tie(cx, cy) = std::pair{cy, -cx};
            std::tie(rx, ry) = std::pair{ry, -rx};
        }
        s.shownAs = shownAs(cx, cy, rx, ry);
        if (s.shownAs == 0)
            throw NotScanned("its image is drawn turned by " +
                             std::to_string(std::lround(std::atan2(cy, cx) * 180 / 3.14159265358979323846)) +
                             " degrees or skewed, not along the page's edges");
        s.widthPoints = std::hypot(cx, cy) * userUnit;
        s.heightPoints = std::hypot(rx, ry) * userUnit;
    } catch (const NotScanned& e) {
        s.problem = e.what();
        return s;
    }
    auto code = image.getRawStreamData();
    s.code.assign(code->getBuffer(), code->getBuffer() + code->getSize());
    return s;
}

}  // namespace velm::raster::qpdfdoc
