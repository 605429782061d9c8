// Scanned pages read through qpdf: the document parsed once, each page's
// content handed to the interpreter (pdf_content.h) with qpdf answering its
// questions about resources, and the one image's description and code.
#define POINTERHOLDER_TRANSITION 4  // qpdf's headers without their transition warnings
#include "qpdf_reader.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <exception>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

namespace velm::raster::qpdfdoc {

using pdf::FillColour;
using pdf::Matrix;
using pdf::NotScanned;
using pdf::PagePainting;
using pdf::Painted;
using pdf::rgbOf;

// The page helpers in `pages` refer to objects that `pdf` owns, so the two are kept together. As
// members are destroyed in reverse order, the helpers go before the document.
struct ParsedPdf {
    QPDF pdf;
    std::vector<QPDFPageObjectHelper> pages;
    // Stays 0 when the file cannot be opened again or measured, and contentBudget then gives its
    // floor of 1 MiB.
    uint64_t fileBytes = 0;
    std::vector<std::string> warnings;  // qpdf's, as it read the page tree: why an object could not be read
};

// A file of 1,000,000 bytes gets 1,048,576 + 16,000,000 = 17,048,576 bytes; the cap of 64 MiB is
// reached at a file of 4,128,768 bytes. The inner min bounds the file's size before the
// multiplication, so that the product cannot overflow.
uint64_t contentBudget(uint64_t fileBytes) {
    return std::min<uint64_t>(MAX_CONTENT_BYTES, (uint64_t(1) << 20) + 16 * std::min<uint64_t>(fileBytes, MAX_CONTENT_BYTES));
}

// One budget may serve several pages: `bytesLeft` goes down as append decodes content, while
// `fileBytes` stays as given for the message when the budget runs out.
ContentBudget::ContentBudget(uint64_t bytes) : fileBytes(bytes), bytesLeft(contentBudget(bytes)), operators(bytes) {}

uint64_t fileBytes(const ParsedPdf& pdf) { return pdf.fileBytes; }

namespace {

// Unwraps an array of one item, as a lone filter's parameters or a descendant font may be written.
// An empty array or a longer one becomes null, which the callers' dictionary tests then treat as
// absent.
QPDFObjectHandle firstOf(QPDFObjectHandle o) {
    if (o.isArray()) return o.getArrayNItems() == 1 ? o.getArrayItem(0) : QPDFObjectHandle::newNull();
    return o;
}

// A key that is absent or holds something other than an integer (8.0 is a real, not an integer)
// gives the fallback. The dictionary test lets callers pass on the null that firstOf or a missing
// entry gives.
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

// An object's identity as the interpreter holds it, and back.
int64_t idOf(QPDFObjectHandle o) { return (int64_t(o.getObjectID()) << 16) | int64_t(o.getGeneration() & 0xFFFF); }
// The object number is in the bits above the low 16, the generation in those: object 12 generation
// 0 is 12 << 16 = 786432. A direct object would give 0, which paint uses for the page's own
// resources; streams are indirect in a PDF, so a form's or an image's id does not collide with it.
QPDFObjectHandle objectOf(QPDF& pdf, int64_t id) { return pdf.getObjectByID(int(id >> 16), int(id & 0xFFFF)); }

// The page tree walked without recursion before qpdf walks it (recursively):
// a tree deeper than MAX_PAGE_TREE_DEPTH, or one that loops, is refused.
void checkPageTree(QPDF& pdf) {
    auto root = pdf.getRoot();
    auto top = root.isDictionary() ? root.getKey("/Pages") : QPDFObjectHandle::newNull();
    if (!top.isDictionary()) throw std::runtime_error("no page tree");
    // Nodes still to visit, with their depth, the root being 1: a tree of 256 levels passes and a
    // node at 257 is refused. The list is on the heap, so a deep tree does not use up the call
    // stack. The order of visits does not matter, as nothing but the shape is checked.
    std::vector<std::pair<QPDFObjectHandle, int>> todo{{top, 1}};
    std::set<QPDFObjGen> seen;
    while (!todo.empty()) {
        auto [node, depth] = todo.back();
        todo.pop_back();
        if (depth > MAX_PAGE_TREE_DEPTH)
            throw std::runtime_error("page tree deeper than " + std::to_string(MAX_PAGE_TREE_DEPTH) + " levels");
        // The second sighting of an indirect object is enough to refuse, so a node listed under
        // two parents is refused as well as a true loop. A direct node has no number to remember;
        // it lies inside its parent and is bounded by the depth test.
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
            throw std::runtime_error("page tree that loops back on itself");
        // A kid that is not a dictionary, such as the null left by an unreadable object, is passed
        // over here and does not fail the whole document; readScannedPage reports it for its own
        // page.
        if (!node.isDictionary()) continue;
        auto kids = node.getKey("/Kids");
        if (!kids.isArray()) continue;
        const int n = kids.getArrayNItems();
        for (int i = 0; i < n; ++i) todo.emplace_back(kids.getArrayItem(i), depth + 1);
    }
}

// A stream's data after its filters, into a string that stops at the
// content budget: a stream that inflates past it costs no more than that.
class BoundedSink : public Pipeline {
public:
    // The end of a pipeline, with no next stage. Both references belong to the caller; `left` is
    // the budget's own counter, so what one stream spends is gone for the streams after it.
    BoundedSink(std::string& out, uint64_t& left) : Pipeline("content", nullptr), out_(out), left_(left) {}
    void write(unsigned char const* data, size_t len) override {
        // Tested before the subtraction, because `left_` is unsigned and would wrap. A chunk that
        // exactly uses up the budget is taken; one that does not fit is dropped whole.
        if (len > left_) {
            over = true;
            throw std::length_error("content budget");
        }
        left_ -= len;
        out_.append(reinterpret_cast<const char*>(data), len);
    }
    void finish() override {}
    // Set before the throw, so that append can tell an overspent budget from a stream that fails
    // to decode, whatever becomes of the exception on its way through qpdf.
    bool over = false;

private:
    std::string& out_;
    uint64_t& left_;
};

// The first bytes of a stream's data, decoding no further than they need.
class PrefixSink : public Pipeline {
public:
    PrefixSink(std::string& out, size_t want) : Pipeline("prefix", nullptr), out_(out), want_(want) {}
    void write(unsigned char const* data, size_t len) override {
        // The subtraction relies on `out_` being no longer than `want_`: leadingBytes starts it
        // empty, and the throw below ends the decoding at the moment it is full.
        const size_t take = std::min(len, want_ - out_.size());
        out_.append(reinterpret_cast<const char*>(data), take);
        if (out_.size() == want_) throw Enough();
    }
    void finish() override {}
    // Thrown to stop the decoding early, which is no error. It does not derive from
    // std::exception, so a handler for that type between here and the caller does not catch it.
    // RowSink stops its decoding with it too.
    struct Enough {};

private:
    std::string& out_;
    size_t want_;
};

// Object 12 generation 0 reads "12 0" in messages; a direct object reads "0 0".
std::string objectName(QPDFObjectHandle o) {
    return std::to_string(o.getObjectID()) + " " + std::to_string(o.getGeneration());
}

// Refuses a stream whose predictor parameters are out of range or would
// make rows past MAX_PREDICTOR_ROW_BYTES, before qpdf sizes buffers by them.
void checkPredictors(QPDFObjectHandle stream) {
    // Parameters are one dictionary, or an array with an entry per filter. Absent parameters go
    // into the list as a null, which the loop skips.
    auto parms = stream.getDict().getKey("/DecodeParms");
    std::vector<QPDFObjectHandle> all;
    if (parms.isArray())
        for (int i = 0; i < parms.getArrayNItems(); ++i) all.push_back(parms.getArrayItem(i));
    else all.push_back(parms);
    for (auto& p : all) {
        if (!p.isDictionary()) continue;
        auto predictor = p.getKey("/Predictor");
        // Values under 2 apply no prediction, so the row's measures are not used and need no
        // check.
        if (!predictor.isInteger() || predictor.getIntValue() < 2) continue;
        const auto value = [&](const char* key, long long fallback) {
            auto v = p.getKey(key);
            return v.isInteger() ? v.getIntValue() : fallback;
        };
        // The fallbacks are the PDF defaults for these keys, so the row worked out below is the
        // one a decoder would use when they are left out.
        const long long colors = value("/Colors", 1), bits = value("/BitsPerComponent", 8), columns = value("/Columns", 1);
        // These ranges also keep the product below from overflowing: at most 2^32 columns of 2^5
        // colours of 2^4 bits make 2^41 bits, well within 64.
        if (colors < 1 || colors > 32 || (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) ||
            columns < 1 || columns > (1LL << 32))
            throw NotScanned("its stream " + objectName(stream) + " has a predictor of " + std::to_string(colors) +
                             " colours of " + std::to_string(bits) + " bits, " + std::to_string(columns) +
                             " columns, which no stream has");
        // Rounded up to whole bytes: 1728 columns of one 1-bit colour take 216 bytes, 1729 take
        // 217.
        const uint64_t row = (uint64_t(columns) * uint64_t(colors) * uint64_t(bits) + 7) / 8;
        if (row > MAX_PREDICTOR_ROW_BYTES)
            throw NotScanned("its stream " + objectName(stream) + " has predictor rows of " + std::to_string(row) +
                             " bytes, past the " + std::to_string(MAX_PREDICTOR_ROW_BYTES) + " the reader decodes");
    }
}

// A stream's first `want` bytes after its filters (fewer when it has fewer
// or cannot be decoded).
std::string leadingBytes(QPDFObjectHandle stream, size_t want, qpdf_stream_decode_level_e level = qpdf_dl_generalized) {
    // Stands outside the try, so its NotScanned reaches the caller, while a failure in the
    // decoding itself is swallowed and leaves the bytes that came before it.
    checkPredictors(stream);
    std::string out;
    if (want == 0) return out;
    PrefixSink sink(out, want);
    try {
        stream.pipeStreamData(&sink, 0, level, true, false);
    } catch (const PrefixSink::Enough&) {
    } catch (const std::exception&) {
    }
    return out;
}

// A colour space's device space: its name's, a calibrated space's, or an
// ICC profile's taken in the device space of its component count, as PDF
// has readers do without the profile.
std::optional<FillColour::Space> deviceSpace(QPDFObjectHandle space) {
    if (space.isName()) return pdf::deviceSpaceNamed(space.getName());
    // Two items are needed before the second one can be read. Families not named here, such as
    // /Lab, /Separation and /Indexed, give none; describeImage handles /Indexed itself.
    if (space.isArray() && space.getArrayNItems() >= 2) {
        auto family = space.getArrayItem(0);
        if (family.isNameAndEquals("/CalGray")) return FillColour::Space::Gray;
        if (family.isNameAndEquals("/CalRGB")) return FillColour::Space::Rgb;
        if (family.isNameAndEquals("/ICCBased") && space.getArrayItem(1).isStream()) {
            auto n = space.getArrayItem(1).getDict().getKey("/N");
            // A profile with another component count matches no case and falls through to none.
            if (n.isInteger()) switch (n.getIntValue()) {
                case 1: return FillColour::Space::Gray;
                case 3: return FillColour::Space::Rgb;
                case 4: return FillColour::Space::Cmyk;
                }
        }
    }
    return std::nullopt;
}

// A stream's data after its filters appended to `out`, spending the read's
// content bytes.
void append(QPDFObjectHandle stream, std::string& out, ContentBudget& budget, bool firstPage) {
    // A null or other non-stream entry in /Contents adds nothing and is not an error.
    if (!stream.isStream()) return;
    checkPredictors(stream);
    BoundedSink sink(out, budget.bytesLeft);
    bool ok = false;
    try {
        ok = stream.pipeStreamData(&sink, 0, qpdf_dl_generalized, true, false);
    } catch (const std::exception&) {
        ok = false;
    }
    // Tested before `ok`, since an overspent budget leaves `ok` false as well and would otherwise
    // be reported as a stream that cannot be decoded.
    if (sink.over)
        throw NotScanned(std::string(firstPage ? "its content is" : "its content, with the pages read before it, is") +
                         " more than the " + std::to_string(contentBudget(budget.fileBytes)) +
                         " bytes read for a file of " + std::to_string(budget.fileBytes) + " bytes");
    if (!ok) throw NotScanned("its content stream cannot be decoded");
}

double numberOr(QPDFObjectHandle o, double fallback) { return o.isNumber() ? o.getNumericValue() : fallback; }

// A font as the text it shows reads back: its codes' widths and its
// /ToUnicode map.
std::shared_ptr<const pdf::TextFont> textFontOf(QPDFObjectHandle f) {
    auto font = std::make_shared<pdf::TextFont>();
    // A value that is not a dictionary still gives a font, with TextFont's own defaults; the
    // result is not null.
    if (!f.isDictionary()) return font;
    // Counts the widths stored over all of /W, because a range of three numbers can claim a great
    // many codes in a few bytes.
    size_t entries = 0;
    if (f.getKey("/Subtype").isNameAndEquals("/Type0")) {
        // Two bytes a code (Identity-H and -V, as every text layer has it);
        // widths from the descendant's /W, else /DW, else 1000.
        font->codeBytes = 2;
        font->defaultWidth = 1000;
        auto cid = firstOf(f.getKey("/DescendantFonts"));
        if (cid.isDictionary()) {
            font->defaultWidth = numberOr(cid.getKey("/DW"), 1000);
            auto w = cid.getKey("/W");
            const int n = w.isArray() ? w.getArrayNItems() : 0;
            // /W mixes two forms: a first code with an array of widths, or a first code, a last
            // code and one width for them all. [3 [500 600] 10 12 250] gives 3 the width 500, 4
            // the width 600, and 10 to 12 the width 250, `i` going from 0 to 2 to 5.
            for (int i = 0; i + 1 < n && entries < pdf::MAX_CMAP_ENTRIES;) {
                auto first = w.getArrayItem(i), next = w.getArrayItem(i + 1);
                // A malformed entry ends the reading, as the start of the next one can no longer
                // be told; the widths read so far are kept.
                if (!first.isInteger() || first.getIntValue() < 0) break;
                const uint32_t c = uint32_t(first.getIntValue());
                if (next.isArray()) {
                    for (int k = 0; k < next.getArrayNItems() && entries < pdf::MAX_CMAP_ENTRIES; ++k, ++entries)
                        font->widths[c + uint32_t(k)] = numberOr(next.getArrayItem(k), font->defaultWidth);
                    i += 2;
                } else if (next.isInteger() && i + 2 < n) {
                    // `last` is included. A range written backwards, such as 12 to 10, stores
                    // nothing, and its three items are stepped over all the same.
                    const long long last = std::min<long long>(next.getIntValue(), c + pdf::MAX_CMAP_ENTRIES);
                    const double width = numberOr(w.getArrayItem(i + 2), font->defaultWidth);
                    for (long long k = c; k <= last && entries < pdf::MAX_CMAP_ENTRIES; ++k, ++entries)
                        font->widths[uint32_t(k)] = width;
                    i += 3;
                } else {
                    break;
                }
            }
        }
    } else {
        // A simple font: one byte a code, /Widths from /FirstChar; a font
        // that gives none (the standard 14) half an em a character.
        auto widths = f.getKey("/Widths");
        auto descriptor = f.getKey("/FontDescriptor");
        // Codes outside /Widths take /MissingWidth when there is a descriptor that gives it, and 0
        // when /Widths stands without one; 500 is for fonts with no /Widths at all.
        font->defaultWidth = widths.isArray() && descriptor.isDictionary()
                                 ? numberOr(descriptor.getKey("/MissingWidth"), 0)
                                 : widths.isArray() ? 0 : 500;
        const int first = intKey(f, "/FirstChar", 0);
        // A one-byte code has 256 values, so further entries are not read. With /FirstChar 32,
        // entry 33 is the width of code 65.
        for (int k = 0; widths.isArray() && k < widths.getArrayNItems() && k < 256; ++k)
            font->widths[uint32_t(first + k)] = numberOr(widths.getArrayItem(k), font->defaultWidth);
        auto matrix = f.getKey("/FontMatrix");
        // A Type 3 font's widths are in its own glyph space, which /FontMatrix maps to text space:
        // under a first entry of 0.01, a width of 50 is half a unit. Other fonts keep the scale
        // TextFont starts with.
        if (f.getKey("/Subtype").isNameAndEquals("/Type3") && matrix.isArray() && matrix.getArrayNItems() == 6)
            font->scale = numberOr(matrix.getArrayItem(0), 0.001);
    }
    auto map = f.getKey("/ToUnicode");
    // A map longer than the limit is cut there, and the part before the cut is still read. One
    // with refused predictor parameters throws NotScanned and so makes the whole page a problem.
    if (map.isStream()) pdf::readToUnicode(leadingBytes(map, MAX_TO_UNICODE_BYTES), *font);
    return font;
}

// `name` comes without its slash. A missing group, a missing name and resources that are not a
// dictionary all give null, so callers need a single type test on the result.
QPDFObjectHandle entry(QPDFObjectHandle resources, const char* kind, const std::string& name) {
    auto group = resources.isDictionary() ? resources.getKey(kind) : QPDFObjectHandle::newNull();
    return group.isDictionary() ? group.getKey("/" + name) : QPDFObjectHandle::newNull();
}

// The page's content through the interpreter, qpdf answering for its
// resources: 0 the page's, a form's id its own.
PagePainting paint(ParsedPdf& parsed, QPDFPageObjectHelper& page, ContentBudget& budget, bool text) {
    // The callbacks set up below hold references to locals of this function and to `budget`, so
    // `doc` must not outlive the call; paintPage uses it before the return.
    QPDF& pdf = parsed.pdf;
    // getAttribute also looks up the page tree, as /Resources may be inherited from a parent node;
    // false asks for no private copy of it.
    const QPDFObjectHandle pageResources = page.getAttribute("/Resources", false);
    const auto resourcesOf = [&](int64_t id) {
        return id == 0 ? pageResources : objectOf(pdf, id).getDict().getKey("/Resources");
    };
    // Read before the page is painted. It changes no limit, just whether the message about an
    // overspent budget blames this page alone or the pages before it too.
    const bool firstPage = budget.operators.pages == 0;
    pdf::ContentResources doc;
    doc.colourSpace = [&](int64_t resources, const std::string& name) -> std::optional<FillColour::Space> {
        auto named = resourcesOf(resources);
        auto spaces = named.isDictionary() ? named.getKey("/ColorSpace") : QPDFObjectHandle::newNull();
        if (!spaces.isDictionary() || !spaces.hasKey("/" + name)) return std::nullopt;
        return deviceSpace(spaces.getKey("/" + name));
    };
    doc.translucent = [&](int64_t resources, const std::string& name) -> std::optional<bool> {
        auto state = entry(resourcesOf(resources), "/ExtGState", name);
        if (!state.isDictionary()) return std::nullopt;
        // Stays empty when the state sets neither /ca nor /SMask, which tells the interpreter that
        // this state has nothing to say, as opposed to saying opaque.
        std::optional<bool> translucent;
        auto alpha = state.getKey("/ca");
        if (alpha.isNumber()) translucent = alpha.getNumericValue() < 1;
        auto smask = state.getKey("/SMask");
        if (smask.isDictionary()) translucent = true;
        else if (smask.isNameAndEquals("/None")) translucent = false;
        return translucent;
    };
    // Describes an XObject without decoding it. An image gets just its id and kind here,
    // describeImage reading the rest once the page proves to show a single one; a form's content
    // is fetched separately through formContent.
    doc.xobject = [&](int64_t resources, const std::string& name) {
        pdf::XObject x;
        auto o = entry(resourcesOf(resources), "/XObject", name);
        if (!o.isStream()) return x;
        auto dict = o.getDict();
        x.id = idOf(o);
        if (dict.getKey("/Subtype").isNameAndEquals("/Image")) {
            x.kind = pdf::XObject::Kind::Image;
            return x;
        }
        if (!dict.getKey("/Subtype").isNameAndEquals("/Form")) {
            x.kind = pdf::XObject::Kind::Other;
            return x;
        }
        x.kind = pdf::XObject::Kind::Form;
        auto m = dict.getKey("/Matrix");
        if (m.isArray() && m.getArrayNItems() == 6) {
            double v[6];
            // An entry that is not a number counts as 0. A matrix that is absent or not of six
            // items leaves the one XObject starts with.
            for (int i = 0; i < 6; ++i) v[i] = m.getArrayItem(i).isNumber() ? m.getArrayItem(i).getNumericValue() : 0;
            x.matrix = Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
        }
        auto box = dict.getKey("/BBox");
        if (box.isArray() && box.getArrayNItems() == 4) {
            std::array<double, 4> v{};
            for (int i = 0; i < 4; ++i) v[size_t(i)] = box.getArrayItem(i).isNumber() ? box.getArrayItem(i).getNumericValue() : 0;
            x.box = v;
        }
        // Tells the interpreter whether this form's id, given to resourcesOf, leads to a
        // dictionary.
        x.ownResources = dict.getKey("/Resources").isDictionary();
        return x;
    };
    // The fonts of this page by object number, so that a font selected many times has its widths
    // and /ToUnicode map read once. Direct fonts have no number to tell them apart and are read at
    // each request.
    std::map<QPDFObjGen, std::shared_ptr<const pdf::TextFont>> fonts;
    // Left unset when the caller does not want the text, which spares the reading of fonts.
    if (text) doc.font = [&](int64_t resources, const std::string& name) -> std::shared_ptr<const pdf::TextFont> {
        auto f = entry(resourcesOf(resources), "/Font", name);
        if (!f.isDictionary()) return nullptr;
        if (!f.isIndirect()) return textFontOf(f);
        // A reference to the map's slot, null when the font is new, so that the assignment below
        // also fills the cache.
        auto& known = fonts[f.getObjGen()];
        if (!known) known = textFontOf(f);
        return known;
    };
    // Each request decodes the form anew and spends the budget again, so a small form drawn many
    // times still counts in full.
    doc.formContent = [&](const pdf::XObject& form) {
        std::string content;
        append(objectOf(pdf, form.id), content, budget, firstPage);
        return content;
    };
    std::string content;
    auto contents = page.getObjectHandle().getKey("/Contents");
    if (contents.isArray()) {
        const int n = contents.getArrayNItems();
        for (int i = 0; i < n; ++i) {
            append(contents.getArrayItem(i), content, budget, firstPage);
            // Streams of one page are read as one content, and the newline keeps the last token of
            // one from joining the first of the next: "q" followed by "Q" would otherwise read as
            // "qQ". It is not charged to the budget.
            content += '\n';
        }
    } else if (!contents.isNull()) {
        append(contents, content, budget, firstPage);
    }
    return pdf::paintPage(content, Matrix{}, doc, budget.operators);
}

}  // namespace

// The order matters: the page tree is checked before getAllPages recurses through it, and the
// warnings are taken after it, so that those about unreadable page objects are among them. qpdf
// reads objects from the file as they are needed, so the file must stay unchanged while the result
// is in use.
std::shared_ptr<ParsedPdf> parsePdf(const std::string& path) {
    auto parsed = std::make_shared<ParsedPdf>();
    // Stops qpdf from printing its warnings; it still collects them for getWarnings.
    parsed->pdf.setSuppressWarnings(true);
    parsed->pdf.processFile(path.c_str());
    checkPageTree(parsed->pdf);
    parsed->pages = QPDFPageDocumentHelper(parsed->pdf).getAllPages();
    // getWarnings hands over the list and empties it, so this is the place to keep them. At most
    // 64 are kept, which bounds what a badly damaged file costs.
    for (const QPDFExc& w : parsed->pdf.getWarnings())
        if (parsed->warnings.size() < 64) parsed->warnings.push_back(w.what());
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        // ftell gives -1 when it fails, which becomes 0 and so the smallest budget.
        if (std::fseek(f, 0, SEEK_END) == 0) parsed->fileBytes = uint64_t(std::max(0L, std::ftell(f)));
        std::fclose(f);
    }
    return parsed;
}

uint32_t pageCount(const ParsedPdf& pdf) { return uint32_t(pdf.pages.size()); }

namespace {

// A filter's full name, where an abbreviation (as inline images have them)
// stands for it.
std::string fullName(const std::string& name) {
    // Names not in the table come back unchanged, so a filter the reader does not know is still
    // named in the message that refuses it.
    static const std::map<std::string, std::string> full = {
        {"/Fl", "/FlateDecode"},      {"/LZW", "/LZWDecode"},     {"/RL", "/RunLengthDecode"}, {"/AHx", "/ASCIIHexDecode"},
        {"/A85", "/ASCII85Decode"},   {"/CCF", "/CCITTFaxDecode"}, {"/DCT", "/DCTDecode"}};
    const auto it = full.find(name);
    return it == full.end() ? name : it->second;
}

// The size a JPEG's frame header declares (width, height), from its
// markers; none where it has no frame header.
std::optional<std::pair<uint32_t, uint32_t>> jpegSize(QPDFObjectHandle image) {
    // The raw data is the JPEG itself, as stored; nothing is decoded to find the size.
    auto raw = image.getRawStreamData();
    const unsigned char* p = raw->getBuffer();
    const size_t n = raw->getSize();
    // The walk starts after the two bytes of the start-of-image marker, FF D8, which the next line
    // requires.
    size_t at = 2;
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return std::nullopt;
    while (at + 4 <= n) {
        if (p[at] != 0xFF) return std::nullopt;
        const unsigned marker = p[at + 1];
        // A marker may be preceded by any number of FF fill bytes, stepped over one at a time.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // Big-endian, counting its own two bytes but not the marker's two, hence the step of 2 +
        // length below: a stored 00 10 is 16 and moves on by 18. A length past the end of the data
        // ends the loop with no size.
        const size_t length = size_t(p[at + 2]) << 8 | p[at + 3];
        // C0 to CF are the frame headers of the JPEG processes, but for C4 (Huffman tables), C8
        // (reserved) and CC (arithmetic conditioning), which lie in the same range and hold no
        // size.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // After the marker, the length and a byte of precision come the height at 5 and the
            // width at 7, nine bytes in all; the pair is returned width first.
            if (at + 9 > n) return std::nullopt;
            return std::pair{uint32_t(p[at + 7]) << 8 | p[at + 8], uint32_t(p[at + 5]) << 8 | p[at + 6]};
        }
        // The end of the image, or the start of a scan, before any frame: what follows a scan
        // header is entropy-coded data, which cannot be walked by lengths.
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
        at += 2 + length;
    }
    return std::nullopt;
}

// The filters qpdf decodes to samples, besides DCT (which must stand alone).
bool generalFilter(const std::string& name) {
    return name == "/FlateDecode" || name == "/LZWDecode" || name == "/RunLengthDecode" || name == "/ASCIIHexDecode" ||
           name == "/ASCII85Decode";
}

// The image's own description: its coding, size, samples and colour space.
void describeImage(QPDFObjectHandle image, ScannedPage& s) {
    // Fills `s` as it goes and throws NotScanned at the first thing the reader does not take, so
    // after a throw `s` is partly filled and readScannedPage adds the problem to it.
    QPDFObjectHandle dict = image.getDict();
    // A mask on the image makes parts of it clear: not a page's two colours.
    if (dict.getKey("/SMask").isStream() || dict.getKey("/Mask").isStream() || dict.getKey("/Mask").isArray())
        throw NotScanned("its image is masked (/SMask or /Mask)");
    std::vector<std::string> filters;
    auto filter = dict.getKey("/Filter");
    if (filter.isName()) filters.push_back(fullName(filter.getName()));
    else if (filter.isArray())
        for (int i = 0; i < filter.getArrayNItems(); ++i) {
            auto f = filter.getArrayItem(i);
            if (!f.isName()) throw NotScanned("its image's filters are not all names");
            filters.push_back(fullName(f.getName()));
        }
    else if (!filter.isNull()) throw NotScanned("its image's filter is not a name");
    // A missing or non-integer size reads as 0 and is refused below, so the casts to unsigned take
    // positive values.
    const int width = intKey(dict, "/Width", 0), height = intKey(dict, "/Height", 0);
    if (width <= 0 || height <= 0) throw NotScanned("bad image size");
    s.width = uint32_t(width);
    s.height = uint32_t(height);
    auto parms = firstOf(dict.getKey("/DecodeParms"));
    // Fax code is taken as it stands when it is the sole filter. Wrapped in another, as in
    // [/FlateDecode /CCITTFaxDecode], it goes to the last branch and is refused there by name.
    if (filters.size() == 1 && filters[0] == "/CCITTFaxDecode") {
        s.coding = ScannedPage::Coding::Ccitt;
        // 1728 is the PDF default for /Columns, so an image without the key must be 1728 wide. The
        // code's rows have to be as long as the image's, or every row decoded from it would be cut
        // in the wrong place.
        if (intKey(parms, "/Columns", 1728) != width) throw NotScanned("bad image size");
        s.k = intKey(parms, "/K", 0);
        s.byteAligned = boolKey(parms, "/EncodedByteAlign", false);
        s.blackIs1 = boolKey(parms, "/BlackIs1", false);
    } else if (filters.size() == 1 && filters[0] == "/JBIG2Decode") {
        s.coding = ScannedPage::Coding::Jbig2;
        auto globals = parms.isDictionary() ? parms.getKey("/JBIG2Globals") : QPDFObjectHandle::newNull();
        if (globals.isStream()) {
            // One byte more than the limit is asked for: getting it proves the globals too long,
            // without decoding the rest, while globals exactly at the limit pass.
            const std::string bytes = leadingBytes(globals, size_t(MAX_JBIG2_GLOBALS_BYTES) + 1);
            if (bytes.size() > MAX_JBIG2_GLOBALS_BYTES)
                throw NotScanned("its /JBIG2Globals are more than " + std::to_string(MAX_JBIG2_GLOBALS_BYTES) + " bytes");
            s.globals.assign(bytes.begin(), bytes.end());
        }
    } else {
        // No filter at all also ends here: the loop does not run, `filters` stays empty and the
        // samples are stored as they are.
        s.coding = ScannedPage::Coding::Samples;
        for (size_t i = 0; i < filters.size(); ++i) {
            const bool alone = filters.size() == 1;
            if (!generalFilter(filters[i]) && !(alone && filters[i] == "/DCTDecode"))
                throw NotScanned("its image is in " + filters[i] + (alone || filters[i] != "/DCTDecode" ? "" : " with other filters") +
                                 ", which the reader does not take");
            // Names joined by spaces, such as "/ASCII85Decode /FlateDecode". The tests against
            // "/DCTDecode", here and in RowSink, therefore hold just when it is the sole filter.
            s.filters += (i ? " " : "") + filters[i];
        }
        checkPredictors(image);
        if (s.filters == "/DCTDecode") {
            // The JPEG's own size, before libjpeg decodes a frame it declares.
            const auto size = jpegSize(image);
            if (!size) throw NotScanned("its image is DCT code with no frame");
            // Rows are cut from the decoded samples by the size in the dictionary, so a frame of
            // another width would shift every row after the first.
            if (size->first != s.width || size->second != s.height)
                throw NotScanned("its image's DCT code is " + std::to_string(size->first) + " x " +
                                 std::to_string(size->second) + " pixels where the image is " +
                                 std::to_string(s.width) + " x " + std::to_string(s.height));
        }
    }
    s.mask = boolKey(dict, "/ImageMask", false);
    // A mask is one bit deep whether or not it says so. Other images must state their depth: a
    // missing one reads as 0 and is refused below.
    s.bitsPerComponent = s.mask ? 1 : intKey(dict, "/BitsPerComponent", 0);
    if (s.coding != ScannedPage::Coding::Samples && s.bitsPerComponent != 1) throw NotScanned("its image is not 1-bit");
    const int bits = s.bitsPerComponent;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
        throw NotScanned("its image has " + std::to_string(bits) + " bits a sample");
    auto decode = dict.getKey("/Decode");
    // The first number decides: [1 0] is flipped, [0 1] and an absent array are not.
    s.decodeFlipped = decode.isArray() && decode.getArrayNItems() >= 2 && decode.getArrayItem(0).isNumber() &&
                      decode.getArrayItem(0).getNumericValue() == 1;
    // A mask has no colour space of its own; readScannedPage takes its colour from the fill it is
    // painted with.
    if (s.mask) return;
    auto space = dict.getKey("/ColorSpace");
    auto family = space.isArray() && space.getArrayNItems() > 0 ? space.getArrayItem(0) : space;
    s.spaceName = family.isName() ? family.getName() : "that is not a name";
    if (space.isArray() && space.getArrayNItems() == 4 && family.isNameAndEquals("/Indexed")) {
        // A palette over a device space, its table a string or a stream,
        // taken to RGB as the fill colours are: as many entries as the
        // samples can index (two for a 1-bit image), and no more of the
        // table decoded, whatever it inflates to.
        const auto base = deviceSpace(space.getArrayItem(1));
        // The bytes of one table entry, with 0 standing for a base that has no device space, which
        // leaves the palette unread.
        const size_t n = !base ? 0 : *base == FillColour::Space::Gray ? 1 : *base == FillColour::Space::Rgb ? 3 : 4;
        auto high = space.getArrayItem(2);
        // The stored number is the highest index, hence the + 1. A 1-bit image whose palette
        // claims 255 gets min(256, 2) = 2 entries, so over an RGB base 6 bytes of the table are
        // asked for. Samples deeper than 8 bits get none.
        const long long entries = std::min<long long>(high.isInteger() ? high.getIntValue() + 1 : 0,
                                                      bits <= 8 ? 1LL << bits : 0);
        auto table = space.getArrayItem(3);
        std::string bytes;
        if (n && entries > 0) {
            if (table.isString()) bytes = table.getStringValue();
            else if (table.isStream()) bytes = leadingBytes(table, size_t(entries) * n);
        }
        // Counts the entries the table holds in full: 5 bytes over an RGB base are one entry. With
        // fewer than two, `space` is left as it was and describeImage returns without trying the
        // array as a device space.
        const size_t have = std::min<size_t>(size_t(std::max(0LL, entries)), n ? bytes.size() / n : 0);
        if (have >= 2) {
            s.space = ScannedPage::Space::IndexedRgb;
            for (size_t e = 0; e < have; ++e) {
                FillColour c{*base, {}, ""};
                // A byte from 0 to 255 becomes a component from 0 to 1. Whatever the base,
                // `lookup` gets three bytes an entry.
                for (size_t k = 0; k < n; ++k) c.components.push_back(uint8_t(bytes[e * n + k]) / 255.0);
                const Rgb rgb = *rgbOf(c);
                s.lookup.append(reinterpret_cast<const char*>(rgb.data()), 3);
            }
        }
        return;
    }
    if (const auto device = deviceSpace(space))
        s.space = *device == FillColour::Space::Gray  ? ScannedPage::Space::Gray
                  : *device == FillColour::Space::Rgb ? ScannedPage::Space::Rgb
                                                      : ScannedPage::Space::Cmyk;
}

// How the stored rows are shown, from the vectors the image's columns and
// its rows (top row first) run along on the page as seen: a TIFF
// orientation code, or 0 when they are not along the page's edges.
int shownAs(double cx, double cy, double rx, double ry) {
    // The tolerance is relative to the longer component, so it works at any scale: (600, 0.0001)
    // is within 0.0006 of level and counts as right. A vector of no length gives 0.
    auto along = [](double x, double y) -> int {  // 1 right, 2 left, 3 up, 4 down, 0 neither
        const double tolerance = 1e-6 * std::max(std::fabs(x), std::fabs(y));
        if (std::fabs(y) <= tolerance && x != 0) return x > 0 ? 1 : 2;
        if (std::fabs(x) <= tolerance && y != 0) return y > 0 ? 3 : 4;
        return 0;
    };
    const int column = along(cx, cy), row = along(rx, ry);
    // An upright image has its columns to the right (1) and its rows down (4), and codes[1][4] is
    // 1. Pairs that run along the same axis have no orientation and hold 0.
    const int codes[5][5] = {{0, 0, 0, 0, 0},
                             // row:   right left up down
                             {0, 0, 0, 4, 1},   // columns to the right
                             {0, 0, 0, 3, 2},   // to the left
                             {0, 8, 7, 0, 0},   // up
                             {0, 5, 6, 0, 0}};  // down
    return codes[column][row];
}

// The page's characters in fractions of its image as the page shows it
// (its /Rotate applied): the image fills the page written from it, so that
// is where they go on that page.
std::vector<pdf::ShownGlyph> shownText(const PagePainting& painted, const Matrix& image, long long turns) {
    std::vector<pdf::ShownGlyph> text;
    if (painted.glyphs.empty()) return text;
    // A quarter turn clockwise for each 90 in `turns`, (0, 1) going to (1, 0). `turns` must be a
    // multiple of 90, which readScannedPage checks before it calls.
    const auto turned = [&](double x, double y) {
        for (long long t = 0; t < turns; t += 90) std::tie(x, y) = std::pair{y, -x};
        return std::pair{x, y};
    };
    // An image fills the unit square of its own space, so its four corners through the matrix give
    // its box on the page, also when it is flipped or turned.
    double x0 = HUGE_VAL, x1 = -HUGE_VAL, y0 = HUGE_VAL, y1 = -HUGE_VAL;
    for (auto [u, v] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}}) {
        const auto [px, py] = image.apply(u, v);
        const auto [x, y] = turned(px, py);
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    const double w = x1 - x0, h = y1 - y0;
    // Written as a negation so that a NaN is caught along with zero; without an area there is
    // nothing to take fractions of.
    if (!(w > 0) || !(h > 0)) return text;
    text.reserve(painted.glyphs.size());
    for (const pdf::ShownGlyph& g : painted.glyphs) {
        pdf::ShownGlyph out{g.text, 0, 0, 0, 0, 0, 0};
        // The up vector is turned as the point it leads to, and the start subtracted afterwards,
        // so one function serves both points and directions.
        const auto at = turned(g.x, g.y), end = turned(g.endX, g.endY), up = turned(g.x + g.upX, g.y + g.upY);
        // y is measured down from the top of the image: in a box from 0 to 200, a character at 150
        // is at (200 - 150) / 200 = 0.25. Characters outside the image get values below 0 or above
        // 1 and are kept.
        out.x = (at.first - x0) / w, out.y = (y1 - at.second) / h;
        out.endX = (end.first - x0) / w, out.endY = (y1 - end.second) / h;
        // With y running down, an up vector that points up the page comes out negative: 12 units
        // in a box 600 high give -0.02.
        out.upX = (up.first - at.first) / w, out.upY = (at.second - up.second) / h;
        bool finite = true;
        // A coordinate that overflowed drops its own character and leaves the others.
        for (double v : {out.x, out.y, out.endX, out.endY, out.upX, out.upY}) finite = finite && std::isfinite(v);
        if (finite) text.push_back(std::move(out));
    }
    return text;
}

}  // namespace

// A page the reader does not take comes back with `problem` set, an unreadable page object with
// `damage`; errors other than NotScanned pass through to the caller. `budget` is the caller's, and
// what this page spends is gone for the next.
ScannedPage readScannedPage(ParsedPdf& pdf, uint32_t pageIndex, ContentBudget& budget, bool text) {
    ScannedPage s;
    const auto& pages = pdf.pages;
    s.pages = uint32_t(pages.size());
    if (pageIndex >= pages.size()) {
        s.problem = "no such page";
        return s;
    }
    QPDFPageObjectHelper page = pages[pageIndex];
    // An object qpdf could not read stands as null: the page is damaged, not
    // a page without an image. qpdf's warning says why.
    if (!page.getObjectHandle().isDictionary()) {
        const std::string name = objectName(page.getObjectHandle());
        s.damage = "its page object, " + name + ", cannot be read";
        // The saved warnings are searched for this text, "object 12/0: " for object 12 generation
        // 0, and what follows it in the first match becomes the reason.
        const std::string tag = "object " + std::to_string(page.getObjectHandle().getObjectID()) + "/" +
                                std::to_string(page.getObjectHandle().getGeneration()) + ": ";
        for (const std::string& w : pdf.warnings)
            if (const size_t at = w.find(tag); at != std::string::npos) {
                s.damage += " (" + w.substr(at + tag.size()) + ")";
                break;
            }
        return s;
    }
    // Declared outside the try because its code is copied after it.
    QPDFObjectHandle image;
    try {
        const PagePainting painter = paint(pdf, page, budget, text);
        if (painter.painted.empty() && painter.inlineImages == 0) throw NotScanned("its image is not drawn");
        // Inline images are counted apart, having no object to refer to. After the three tests,
        // `painted` holds exactly one image, which makes front() valid.
        const size_t images = painter.painted.size() + size_t(painter.inlineImages);
        if (images > 1) throw NotScanned("it shows " + std::to_string(images) + " images");
        if (painter.painted.empty()) throw NotScanned("its image is inline in the content");
        const Painted& p = painter.painted.front();
        image = objectOf(pdf.pdf, p.image);
        describeImage(image, s);
        // A mask has no colours of its own, so a fill that cannot be turned into RGB leaves the
        // page's colour unknown and the page is refused.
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
        // Brought into 0 to 359 whatever its sign: -90 becomes 270 and 450 becomes 90. The
        // remainder of a negative number is negative in C++, hence the second step.
        const long long turns = rotate.isInteger() ? ((rotate.getIntValue() % 360) + 360) % 360 : 0;
        if (turns % 90) throw NotScanned("its /Rotate of " + std::to_string(turns) + " is not a multiple of 90");
        auto unit = page.getObjectHandle().getKey("/UserUnit");
        const double userUnit = unit.isNumber() && unit.getNumericValue() > 0 ? unit.getNumericValue() : 1;
        const Matrix& m = p.ctm;
        for (double v : {m.a, m.b, m.c, m.d, m.e, m.f})
            if (!std::isfinite(v)) throw NotScanned("its image is placed by a matrix out of range");
        // Catches a zero determinant and a NaN alike. The matrix's own values were tested for
        // being finite just before.
        if (!(std::fabs(m.determinant()) > 0)) throw NotScanned("its image is drawn with no area");
        // The stored columns run along (a, b). Row 0 is at the top of the unit square, so the rows
        // run against (c, d), hence the minus signs: [600 0 0 800 0 0] gives (600, 0) and (0,
        // -800), which is code 1.
        double cx = m.a, cy = m.b, rx = -m.c, ry = -m.d;
        // With /Rotate 90 those two become (0, -600) and (-800, 0): columns down, rows to the
        // left, which is code 6. The lengths taken below stay with the stored columns and rows, so
        // the width is still 600.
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
        s.text = shownText(painter, m, turns);
        s.textPast = painter.glyphsPast;
    } catch (const NotScanned& e) {
        // What was filled in before the throw stays in the result, so callers must look at
        // `problem` before they use the rest.
        s.problem = e.what();
        return s;
    }
    // The id by which decodeSamples finds the image again in the same document.
    s.image = idOf(image);
    // Fax and JBIG2 code is copied out undecoded. Samples stay in the document until decodeSamples
    // is called, so the ParsedPdf must be kept for them. A failure to read the code here is
    // thrown, not turned into a problem.
    if (s.coding != ScannedPage::Coding::Samples) {
        auto code = image.getRawStreamData();
        s.code.assign(code->getBuffer(), code->getBuffer() + code->getSize());
    }
    return s;
}

namespace {

// Decoded samples cut into rows for a callback, stopping after the last.
class RowSink : public Pipeline {
public:
    // libjpeg's decoder in qpdf leaks what it holds when a pipeline throws
    // through it: a DCT image's extra rows are passed over instead.
    RowSink(const ScannedPage& page, const std::function<void(uint32_t, const uint8_t*)>& row)
        : Pipeline("rows", nullptr), row_(row), height_(page.height), stop_(page.filters != "/DCTDecode") {
        // Between writes the buffer holds less than one row: with rows of 100 bytes, a chunk of
        // 150 delivers one row and leaves 50 waiting for the next chunk.
        buffer_.reserve(size_t(page.rowBytes()));
        rowBytes_ = size_t(page.rowBytes());
    }
    void write(unsigned char const* data, size_t len) override {
        // The test of `failure` keeps the callback from being called again after it threw, as a
        // DCT image's decoder goes on writing. Writes after the last row are passed over in the
        // same way.
        while (len > 0 && y < height_ && !failure) {
            const size_t take = std::min(len, rowBytes_ - buffer_.size());
            buffer_.insert(buffer_.end(), data, data + take);
            data += take;
            len -= take;
            if (buffer_.size() == rowBytes_) {
                try {
                    row_(y, buffer_.data());
                } catch (...) {
                    // Kept here so that decodeSamples can rethrow it with its own type once the
                    // decoder has returned, in place of passing it through qpdf.
                    failure = std::current_exception();
                    if (stop_) throw PrefixSink::Enough();
                    return;
                }
                // Counted after the callback returns, so `y` is the number of rows delivered as
                // well as the index of the next.
                ++y;
                buffer_.clear();
            }
        }
        if (y == height_ && stop_) throw PrefixSink::Enough();
    }
    void finish() override {}
    uint32_t y = 0;
    std::exception_ptr failure;

private:
    const std::function<void(uint32_t, const uint8_t*)>& row_;
    uint32_t height_;
    bool stop_;
    size_t rowBytes_ = 0;
    std::vector<uint8_t> buffer_;
};

}  // namespace

// `page` must come from readScannedPage on this same `pdf`, as its image is looked up by id.
// Returns the rows delivered, fewer than the height when the data ends early or fails to decode; a
// last row that is incomplete is not delivered.
uint32_t decodeSamples(ParsedPdf& pdf, const ScannedPage& page,
                       const std::function<void(uint32_t y, const uint8_t* samples)>& row) {
    auto image = objectOf(pdf.pdf, page.image);
    checkPredictors(image);
    RowSink sink(page, row);
    try {
        // This level also decodes DCT, which the generalized level used for content, palettes and
        // maps leaves alone.
        image.pipeStreamData(&sink, 0, qpdf_dl_all, true, false);
    } catch (const PrefixSink::Enough&) {
    } catch (const std::exception&) {
    }
    // The callback's own exception goes on to the caller, whereas a decoding failure shows just as
    // a short count.
    if (sink.failure) std::rethrow_exception(sink.failure);
    return sink.y;
}

}  // namespace velm::raster::qpdfdoc
