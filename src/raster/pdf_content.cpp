// The content interpreter: tokens, the graphics state and the painting of a
// page, with the document's objects behind ContentResources.
#include "pdf_content.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

namespace velm::raster::pdf {

namespace {

// Clamped first, so an operand outside 0..1 cannot wrap in the byte; 0.5 gives 127.5, which rounds
// to 128.
uint8_t component(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

// A rectangle clip: the rectangle and the matrix it was set under.
struct Clip {
    // w and h may be negative, as the operands of re may be; users of the rectangle have to sort
    // its sides or corners themselves.
    double x = 0, y = 0, w = 0, h = 0;
    Matrix ctm;
    // Whether the clip leaves the whole unit square under `image` showing
    // (within a hundredth of a point, or of the rectangle's size).
    bool holds(const Matrix& image) const {
        // A matrix without an inverse flattens the rectangle to a line or point, and nothing can
        // show through that.
        const double det = ctm.determinant();
        if (det == 0) return false;
        // The slack is in the rectangle's own units: a width of 600 allows 0.01 + 0.06 = 0.07 on
        // either side.
        const double ex = 0.01 + 1e-4 * std::fabs(w), ey = 0.01 + 1e-4 * std::fabs(h);
        const double x0 = std::min(x, x + w), x1 = std::max(x, x + w), y0 = std::min(y, y + h), y1 = std::max(y, y + h);
        // The four corners are enough: an affine matrix keeps the square convex, so if they lie
        // inside the rectangle, all of it does.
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

// The clip that rectangle clips leave: their intersection in device space,
// a convex polygon (its corners counter-clockwise; none when nothing shows),
// shared by every saved state that has it, so that q copies a pointer.
struct ClipRegion {
    // Either empty or at least three corners. The counter-clockwise order matters, since the tests
    // below take the left of each edge as the inside.
    std::vector<std::pair<double, double>> corners;
};
using Point = std::pair<double, double>;

// Positive when p lies left of the line from a to b, negative when right. The size is p's distance
// from the line times the length of ab, so tolerances compared with it must be multiplied by that
// length.
double cross(const Point& a, const Point& b, const Point& p) {
    return (b.first - a.first) * (p.second - a.second) - (b.second - a.second) * (p.first - a.first);
}

// The widest extent of the corners, the scale of the tolerances below.
double extent(const std::vector<Point>& corners) {
    // Starts from an inverted box that the first corner replaces. With no corners it would stay
    // infinite, hence the 0 returned for an empty list.
    double x0 = HUGE_VAL, x1 = -HUGE_VAL, y0 = HUGE_VAL, y1 = -HUGE_VAL;
    for (const auto& [x, y] : corners) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    return corners.empty() ? 0 : std::max(x1 - x0, y1 - y0);
}

// A rectangle's corners in device space, counter-clockwise; none when it
// has no area there.
std::vector<Point> cornersOf(const Clip& r) {
    if (r.ctm.determinant() == 0 || r.w == 0 || r.h == 0) return {};
    std::vector<Point> c{r.ctm.apply(r.x, r.y), r.ctm.apply(r.x + r.w, r.y), r.ctm.apply(r.x + r.w, r.y + r.h),
                         r.ctm.apply(r.x, r.y + r.h)};
    for (const auto& [x, y] : c)
        if (!std::isfinite(x) || !std::isfinite(y)) return {};
    // A mirroring matrix, or one negative side, turns the corners clockwise; reversing them
    // restores the order that the inside tests need.
    if (cross(c[0], c[1], c[2]) < 0) std::reverse(c.begin(), c.end());
    return c;
}

// The region clipped by one more rectangle (Sutherland-Hodgman against each
// of its edges): the same region when the rectangle holds it all.
std::shared_ptr<const ClipRegion> intersect(const std::shared_ptr<const ClipRegion>& region, const Clip& rect) {
    // A null region means no clip yet, while a region without corners means nothing shows. The two
    // must stay apart: returning null for an empty result would uncover the whole page.
    std::vector<Point> edge = cornersOf(rect);
    if (edge.empty()) return std::make_shared<const ClipRegion>();
    if (!region) return std::make_shared<const ClipRegion>(ClipRegion{std::move(edge)});
    if (region->corners.empty()) return region;
    std::vector<Point> p = region->corners, out;
    // Distances below a billionth of the larger shape count as rounding, so that clipping twice by
    // the same rectangle neither trims it nor adds corners.
    const double near = 1e-9 * std::max(extent(p), extent(edge));
    bool cut = false;
    for (size_t e = 0; e < edge.size() && !p.empty(); ++e) {
        const Point& a = edge[e];
        const Point& b = edge[(e + 1) % edge.size()];
        // Scaled by the edge's length because cross returns distance times that length.
        const double slack = near * std::hypot(b.first - a.first, b.second - a.second);
        out.clear();
        for (size_t i = 0; i < p.size(); ++i) {
            // For the first corner this wraps round to the last one, so the closing side of the
            // polygon is clipped too.
            const Point& from = p[(i + p.size() - 1) % p.size()];
            const Point& to = p[i];
            const double sf = cross(a, b, from), st = cross(a, b, to);
            const bool fromIn = sf >= -slack, toIn = st >= -slack;
            // The side crosses the edge's line, so the crossing point joins the result before the
            // corner it leads to. With sf = 3 and st = -1, t is 0.75: three quarters of the way
            // along.
            if (fromIn != toIn) {
                const double t = sf / (sf - st);
                out.emplace_back(from.first + t * (to.first - from.first), from.second + t * (to.second - from.second));
            }
            if (toIn) out.push_back(to);
            else cut = true;
        }
        // Corners that came out as one are one.
        p.clear();
        // A corner lying on the edge can come out both as itself and as a crossing point. Such
        // repeats would count towards the corner limit and give sides of no length.
        for (const Point& q : out)
            if (p.empty() || std::hypot(q.first - p.back().first, q.second - p.back().second) > near) p.push_back(q);
        // The same test across the seam, since the last corner is also the neighbour of the first.
        while (p.size() > 1 && std::hypot(p.front().first - p.back().first, p.front().second - p.back().second) <= near)
            p.pop_back();
    }
    // No corner fell outside, so the old pointer is handed back and saved states go on sharing one
    // region.
    if (!cut) return region;
    // What is left is a point or a line, which shows nothing.
    if (p.size() < 3) return std::make_shared<const ClipRegion>();
    if (p.size() > size_t(MAX_CLIP_CORNERS))
        throw NotScanned("its clip has more than " + std::to_string(MAX_CLIP_CORNERS) + " corners");
    return std::make_shared<const ClipRegion>(ClipRegion{std::move(p)});
}

// Whether the region leaves the whole unit square under `image` showing
// (within a hundredth of a point, or of the region's size).
bool holds(const std::shared_ptr<const ClipRegion>& region, const Matrix& image) {
    // No region is no clip, so the whole page shows.
    if (!region) return true;
    const auto& c = region->corners;
    if (c.empty()) return false;
    // For a region 600 points across the tolerance is 0.01 + 0.06 = 0.07 points.
    const double tolerance = 0.01 + 1e-4 * extent(c);
    for (auto [u, v] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}}) {
        const Point p = image.apply(u, v);
        for (size_t e = 0; e < c.size(); ++e) {
            const Point& a = c[e];
            const Point& b = c[(e + 1) % c.size()];
            // One edge with the corner too far on its right is enough to say no: the region is
            // convex, so a point inside lies left of every edge.
            if (cross(a, b, p) < -tolerance * std::hypot(b.first - a.first, b.second - a.second)) return false;
        }
    }
    return true;
}

// Copied whole by q and by each form entered, so anything that must survive Q or the end of a form
// belongs in Painter instead.
struct GraphicsState {
    Matrix ctm;
    FillColour fill;
    int textRender = 0;
    // The text state: the font and its size, the spacing of characters and
    // words, horizontal scaling, leading and rise.
    std::shared_ptr<const TextFont> font;
    // hScale is a factor, 1 for the 100 that Tz would give; the other values are kept as their
    // operators state them.
    double fontSize = 0, charSpace = 0, wordSpace = 0, hScale = 1, leading = 0, rise = 0;
    std::shared_ptr<const ClipRegion> clip;  // none: the whole page
    bool oddClip = false;      // a clip other than a rectangle, or by text
    bool translucent = false;  // a soft mask or a fill alpha below 1
};

// A content stream's tokens: numbers, names, strings (their bytes) and
// operators, with arrays and dictionaries opened and closed (Other, "[" or
// "]" and the like), comments and inline image data stepped over.
class Tokens {
public:
    // Other covers what must not run as an operator: brackets, stray delimiters, the words true,
    // false and null, and any bare word inside an array or dictionary.
    enum class Kind { Number, Name, String, Operator, Other, End };
    // Keeps a reference, so the string must outlive the tokens; a temporary must not be passed.
    explicit Tokens(const std::string& data) : s_(data) {}
    // Puts the token in text, and for a Number its value in number. Every branch moves at least
    // one byte on, so a caller looping until End finishes on any input.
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
        if (ch == '(') return literalString(text), Kind::String;
        // The double brackets are tested before the single ones; otherwise a dictionary's opening
        // would be read as a hex string.
        if (ch == '<' && i_ + 1 < s_.size() && s_[i_ + 1] == '<') return text = "<<", i_ += 2, nest(+1), Kind::Other;
        if (ch == '>' && i_ + 1 < s_.size() && s_[i_ + 1] == '>') return text = ">>", i_ += 2, nest(-1), Kind::Other;
        if (ch == '<') return hexString(text), Kind::String;
        if (ch == '[') return text = "[", ++i_, nest(+1), Kind::Other;
        if (ch == ']') return text = "]", ++i_, nest(-1), Kind::Other;
        if (ch == '{' || ch == '}' || ch == ')' || ch == '>') return text.assign(1, ch), ++i_, Kind::Other;
        // Delimiters and white space have been dealt with above, so ch is a regular character and
        // the token has at least one byte.
        const size_t start = i_;
        while (i_ < s_.size() && regular(s_[i_])) ++i_;
        text.assign(s_, start, i_ - start);
        char* end = nullptr;
        if (std::isdigit(static_cast<unsigned char>(ch)) || ch == '-' || ch == '+' || ch == '.') {
            // strtod must use up the whole token: 12.5 is taken as it is, while 1-2 stops after
            // the 1 and counts as 0. It still is a Number, so the operator after it finds its
            // operand count unchanged.
            number = std::strtod(text.c_str(), &end);
            if (end == text.c_str() + text.size() && std::isfinite(number)) return Kind::Number;
            number = 0;  // a malformed number, as readers take it
            return Kind::Number;
        }
        // These are operands. Returned as operators they would make the painter drop the operands
        // gathered before them.
        if (text == "true" || text == "false" || text == "null") return Kind::Other;
        return depth_ > 0 ? Kind::Other : Kind::Operator;
    }
    // After BI's operands and ID: the image's data, up to EI.
    void skipInlineData() {
        if (i_ < s_.size()) ++i_;  // the one white-space byte after ID
        // The two letters may also occur within the data, so they count only with white space
        // before them and no regular character after. The byte skipped above serves as that white
        // space when the image has no data.
        for (size_t at = i_; (at = s_.find("EI", at)) != std::string::npos; ++at)
            if (at > 0 && space(s_[at - 1]) && (at + 2 == s_.size() || !regular(s_[at + 2]))) {
                i_ = at + 2;
                return;
            }
        // Without an end mark the rest of the stream is taken as image data, so the next token is
        // End.
        i_ = s_.size();
    }
    // Above 0 inside an array or dictionary, which is how the painter tells the numbers of a TJ
    // array from plain operands.
    int depth() const { return depth_; }

private:
    static bool space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
    // strchr also finds the terminating zero of its string, so a zero byte would pass for a
    // delimiter; the space test in front has already ruled it out.
    static bool regular(char c) { return !space(c) && !std::strchr("()<>[]{}/%", c); }
    void skipSpace() {
        while (i_ < s_.size()) {
            if (space(s_[i_])) ++i_;
            else if (s_[i_] == '%') {
                while (i_ < s_.size() && s_[i_] != '\n' && s_[i_] != '\r') ++i_;
            } else break;
        }
    }
    // A literal string's bytes, its escapes undone.
    void literalString(std::string& out) {
        out.clear();
        // Counts open parentheses. The outermost pair is dropped and balanced inner ones are kept:
        // (a(b)c) gives a(b)c.
        int open = 0;
        for (; i_ < s_.size(); ++i_) {
            const char c = s_[i_];
            if (c == '\\') {
                if (++i_ >= s_.size()) break;
                const char e = s_[i_];
                // The two strings run in parallel: the position of the letter in the first picks
                // the byte from the second.
                static const char* from = "nrtbf()\\";
                static const char* to = "\n\r\t\b\f()\\";
                // The test of e itself keeps out a zero byte, which strchr would match at the
                // string's end.
                if (const char* at = std::strchr(from, e); at && e) {
                    out += to[at - from];
                } else if (e >= '0' && e <= '7') {
                    int v = 0;
                    // Takes one to three octal digits: \101 is 65, the letter A. The mask below
                    // keeps the low eight bits of a larger value, so \501 (321) gives 65 as well.
                    for (int k = 0; k < 3 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; ++k, ++i_)
                        v = v * 8 + (s_[i_] - '0');
                    // The digits have been stepped over, and the outer loop steps once more.
                    --i_;
                    out += char(v & 0xFF);
                } else if (e == '\r') {
                    // A backslash before a line end joins the lines and adds nothing; return and
                    // line feed together are one line end.
                    if (i_ + 1 < s_.size() && s_[i_ + 1] == '\n') ++i_;
                } else if (e != '\n') {
                    // An escape with no meaning loses its backslash and keeps its character.
                    out += e;
                }
                continue;
            }
            if (c == '(' && open++ == 0) continue;
            if (c == ')' && --open == 0) {
                ++i_;
                return;
            }
            out += c;
        }
    }
    // A hex string's bytes; an odd last digit is followed by 0.
    void hexString(std::string& out) {
        out.clear();
        // The first digit of a pair while it waits for the second, -1 when none waits.
        int high = -1;
        for (++i_; i_ < s_.size() && s_[i_] != '>'; ++i_) {
            const int c = static_cast<unsigned char>(s_[i_]);
            const int v = std::isdigit(c) ? c - '0' : std::isxdigit(c) ? std::tolower(c) - 'a' + 10 : -1;
            // White space and other characters between the digits are passed over without breaking
            // a pair: <90 1 FA> gives the bytes 90, 1F and A0.
            if (v < 0) continue;
            if (high < 0) high = v;
            else out += char(high << 4 | v), high = -1;
        }
        if (high >= 0) out += char(high << 4);
        if (i_ < s_.size()) ++i_;
    }
    void nest(int by) {
        // Held at 0, so a stray closing bracket does not cancel the opening one of a later array.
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
    Painter(const ContentResources& resources, OperatorBudget& budget) : doc_(resources), budget_(budget) {}

    PagePainting result;

    // Runs one stream, the page's or a form's, and calls itself through paint for each form. The
    // state comes by value and the saved stack is local, so a form can neither change its caller's
    // state nor pop it. The result, the budget, the paper and the set of active forms are shared
    // by all levels.
    void run(const std::string& content, int64_t resources, GraphicsState g, int formDepth) {
        Tokens tokens(content);
        std::vector<GraphicsState> saved;
        std::vector<double> numbers;
        // name keeps the last name read, even across operators; text is overwritten by each token.
        std::string name, text;
        double number = 0;
        // The current path: only rectangles so far, the last of them, and a
        // clip waiting for the path to be painted.
        int pathParts = 0;
        bool pathRect = true, clipPending = false;
        Clip rect;
        // The text object's matrices, and the strings (and, in an array,
        // the numbers) given to the operator to come.
        Matrix tm, tlm;
        // A string is marked by HUGE_VAL as its number. Tokens gives only finite numbers, so no
        // adjustment can be mistaken for that mark.
        std::vector<std::pair<std::string, double>> pieces;
        for (;;) {
            const Tokens::Kind kind = tokens.next(text, number);
            if (kind == Tokens::Kind::End) break;
            if (kind == Tokens::Kind::Number) {
                // Kept bounded, since a long array would otherwise pile up numbers here; the
                // operators below that use them take at most six.
                if (numbers.size() < 64) numbers.push_back(number);
                if (tokens.depth() > 0) pieces.emplace_back(std::string(), number);
                continue;
            }
            if (kind == Tokens::Kind::String) {
                pieces.emplace_back(text, HUGE_VAL);
                continue;
            }
            if (kind == Tokens::Kind::Name) {
                name = text;
                continue;
            }
            // Brackets and words such as true pass without clearing the operands gathered so far.
            if (kind != Tokens::Kind::Operator) continue;
            // The decrement has already gone past 0 when this is true, so left is set back before
            // throwing; a later page on the same budget is then refused at its first operator.
            if (budget_.left-- == 0) {
                budget_.left = 0;
                throw NotScanned(std::string(budget_.pages > 1 ? "its content, with the pages read before it, has"
                                                               : "its content has") +
                                 " more than " + std::to_string(budget_.stated) +
                                 " operators, the most read for a file of " + std::to_string(budget_.fileBytes) +
                                 " bytes");
            }
            const std::string& op = text;
            const auto& n = numbers;
            // Ends the path for every painting operator and for n. A pending clip takes effect
            // here and not at W, because the path counts as complete only once it is painted or
            // dropped.
            const auto endPath = [&](bool painted, bool filled) {
                if (clipPending) {
                    // One rectangle alone can be intersected exactly. Any other path only sets the
                    // flag, and an image painted under it is refused.
                    if (pathParts == 1 && pathRect) g.clip = intersect(g.clip, rect);
                    else g.oddClip = true;
                }
                if (painted) {
                    // A rectangle filled before any image, the whole image
                    // under it, is its paper; any other mark is beside it.
                    if (filled && result.painted.empty() && pathParts == 1 && pathRect && !g.translucent)
                        paperAt_ = std::pair{rect, g.fill};
                    else result.sawPaths = true;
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
                // A Q with no q before it is ignored.
                if (!saved.empty()) {
                    g = std::move(saved.back());
                    saved.pop_back();
                }
            } else if (op == "cm" && n.size() == 6) {
                // The new matrix stands on the left, so it applies first and the one in force
                // after it; swapped, a scaling would also stretch the translations set before it.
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
                // Unknown spaces give 0: their colour stays unknown, whatever operands follow. For
                // known ones a wrong count makes the colour unknown, so rgbOf can rely on the
                // number of components.
                const size_t want = g.fill.space == FillColour::Space::Gray  ? 1
                                    : g.fill.space == FillColour::Space::Rgb ? 3
                                    : g.fill.space == FillColour::Space::Cmyk ? 4 : 0;
                if (want && n.size() == want) g.fill.components = n;
                else if (want) g.fill = FillColour{FillColour::Space::Unknown, {}, "a colour of " + std::to_string(n.size()) + " components in its space"};
            } else if (op == "gs") {
                // A result that holds no value leaves the setting as it was.
                if (const auto t = doc_.translucent(resources, name)) g.translucent = *t;
            } else if (op == "re" && n.size() == 4) {
                ++pathParts;
                // Takes the matrix in force now, since a cm may come before the path is painted.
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
                result.sawPaths = true;
            } else if (op == "Tr" && n.size() == 1) {
                // Modes are 0 to 7; another number is no mode and changes nothing.
                if (n[0] >= 0 && n[0] <= 7) g.textRender = int(n[0]);
            } else if (op == "BT") {
                tm = tlm = Matrix{};
            } else if (op == "Tf" && n.size() == 1) {
                // Without a font lookup the font stays null, and show returns at once.
                g.font = doc_.font ? doc_.font(resources, name) : nullptr;
                g.fontSize = n[0];
            } else if ((op == "Tc" || op == "Tw" || op == "Tz" || op == "TL" || op == "Ts") && n.size() == 1) {
                (op == "Tc" ? g.charSpace : op == "Tw" ? g.wordSpace : op == "Tz" ? g.hScale : op == "TL" ? g.leading : g.rise) =
                    op == "Tz" ? n[0] / 100 : n[0];
            } else if ((op == "Td" || op == "TD") && n.size() == 2) {
                // The leading is the move down, so an operand of -14 sets a leading of 14 for
                // later T* and quote operators.
                if (op == "TD") g.leading = -n[1];
                // Moves are counted from the start of the line (tlm) and not from where the last
                // string ended, and both matrices are set to the new start.
                tm = tlm = Matrix{1, 0, 0, 1, n[0], n[1]}.times(tlm);
            } else if (op == "Tm" && n.size() == 6) {
                tm = tlm = Matrix{n[0], n[1], n[2], n[3], n[4], n[5]};
            } else if (op == "T*") {
                tm = tlm = Matrix{1, 0, 0, 1, 0, -g.leading}.times(tlm);
            } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
                // Modes 3 (neither fill nor stroke) and 7 (clip alone) leave
                // nothing to see; 4 to 7 add the text to the clip.
                if (g.textRender != 3 && g.textRender != 7) result.sawText = true;
                if (g.textRender >= 4) g.oddClip = true;
                // The spacings are set before the string is shown, as they already apply to it.
                if (op == "\"" && n.size() == 2) g.wordSpace = n[0], g.charSpace = n[1];
                if (op == "'" || op == "\"") tm = tlm = Matrix{1, 0, 0, 1, 0, -g.leading}.times(tlm);
                if (op == "TJ") {
                    // Strings and adjustments are taken in their order. A number is in thousandths
                    // of the font size and moves backwards: 120 at size 10 and normal scaling
                    // moves by -1.2.
                    for (const auto& [bytes, adjust] : pieces)
                        if (adjust == HUGE_VAL) show(bytes, g, tm);
                        else tm = Matrix{1, 0, 0, 1, -adjust / 1000 * g.fontSize * g.hScale, 0}.times(tm);
                } else if (!pieces.empty() && pieces.back().second == HUGE_VAL) {
                    show(pieces.back().first, g, tm);
                }
            } else if (op == "BI") {
                ++result.inlineImages;
            } else if (op == "ID") {
                // Must happen before the next token is read, or the image's bytes would be taken
                // for operators.
                tokens.skipInlineData();
            } else if (op == "Do") {
                paint(name, resources, g, formDepth);
            }
            // Operands belong to one operator, so they go even when it was unknown or had the
            // wrong count.
            numbers.clear();
            pieces.clear();
        }
    }

private:
    // A string shown in the text state: each character's place recorded,
    // the text matrix moved past it.
    void show(const std::string& bytes, const GraphicsState& g, Matrix& tm) {
        if (!doc_.font) return;  // the text is not asked for
        // Stands in when no font is set, so that the string's codes are still walked and the
        // matrix still moves.
        static const TextFont none;
        const TextFont& font = g.font ? *g.font : none;
        // At least 1, or the loop below would not advance. A last code with too few bytes is left
        // out.
        const size_t step = size_t(std::max(1, font.codeBytes));
        for (size_t at = 0; at + step <= bytes.size(); at += step) {
            uint32_t code = 0;
            // The first byte is the high one: 01 41 is code 0x0141.
            for (size_t k = 0; k < step; ++k) code = code << 8 | uint8_t(bytes[at + k]);
            const double w0 = font.width(code) * font.scale;
            // Maps a text space of size 1 to the device: font size, scaling and rise first, then
            // the text matrix, then the page's matrix.
            const Matrix m = Matrix{g.fontSize * g.hScale, 0, 0, g.fontSize, 0, g.rise}.times(tm).times(g.ctm);
            // Past the limit glyphs are only counted, while the matrix goes on moving.
            if (result.glyphs.size() < MAX_TEXT_GLYPHS) {
                ShownGlyph glyph;
                glyph.text = font.text(code);
                std::tie(glyph.x, glyph.y) = m.apply(0, 0);
                std::tie(glyph.endX, glyph.endY) = m.apply(w0, 0);
                // The up vector is the image of (0, 1) less the origin, so it carries the height
                // and the slant of the text as well as its direction.
                const auto [tx, ty] = m.apply(0, 1);
                glyph.upX = tx - glyph.x;
                glyph.upY = ty - glyph.y;
                result.glyphs.push_back(std::move(glyph));
            } else {
                ++result.glyphsPast;
            }
            // Word spacing goes to the one-byte code 32 only; a two-byte code of the same value
            // gets none.
            const double space = step == 1 && code == 32 ? g.wordSpace : 0;
            // A width of 0.5 at size 12 with a character spacing of 1 moves 0.5 * 12 + 1 = 7 units
            // at normal scaling.
            tm = Matrix{1, 0, 0, 1, (w0 * g.fontSize + g.charSpace + space) * g.hScale, 0}.times(tm);
        }
    }

    // The colour a space starts with, black in the three known ones; for CMYK that takes a full
    // last component. The name is kept for the message that refuses an unknown colour.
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

    void setSpace(GraphicsState& g, const std::string& name, int64_t resources) {
        // Device names come first and the page's resources are asked only for others. A space
        // neither knows is no error here: it matters only if the paper turns out to be painted in
        // it.
        auto device = deviceSpaceNamed("/" + name);
        if (!device) device = doc_.colourSpace(resources, name);
        g.fill = initial(device.value_or(FillColour::Space::Unknown), "the colour space /" + name);
    }

    // Paints what Do names: an image is recorded, a form is run in place. An image must show whole
    // and opaque under a rectangular clip, else the page is refused with the reason.
    void paint(const std::string& name, int64_t resources, const GraphicsState& g, int formDepth) {
        const XObject x = doc_.xobject(resources, name);
        if (x.kind == XObject::Kind::Missing) return;  // nothing drawn, as renderers take it
        if (x.kind == XObject::Kind::Image) {
            if (g.oddClip) throw NotScanned("its image is clipped by a path other than a rectangle");
            if (!holds(g.clip, g.ctm)) throw NotScanned("its image is clipped");
            if (g.translucent) throw NotScanned("its image is painted translucent");
            Painted p{x.id, g.ctm, g.fill, std::nullopt};
            // The rectangle filled earlier is paper only when it covers the whole image, and then
            // its colour must be known.
            if (paperAt_ && paperAt_->first.holds(g.ctm)) {
                p.paper = rgbOf(paperAt_->second);
                if (!p.paper)
                    throw NotScanned("its paper is painted in " + paperAt_->second.unknown + ", which the reader cannot tell");
            } else if (paperAt_) {
                // It does not lie under the whole image, so it is a mark of its own.
                result.sawPaths = true;
            }
            // Spent on this image. No later one can have paper, as endPath takes a rectangle for
            // it only while no image has been painted.
            paperAt_.reset();
            result.painted.push_back(p);
            return;
        }
        if (x.kind != XObject::Kind::Form) return;
        if (formDepth + 1 > MAX_FORM_DEPTH)
            throw NotScanned("its Form XObjects nest more than " + std::to_string(MAX_FORM_DEPTH) + " deep");
        // Catches a form that comes back to itself, directly or through others. The id is taken
        // out after the run, so painting the same form twice in a row is allowed.
        if (!active_.insert(x.id).second) throw NotScanned("a Form XObject that paints itself");
        GraphicsState inner = g;
        // Set before the bounding box is used, because the box is stated in the form's own space.
        if (x.matrix) inner.ctm = x.matrix->times(g.ctm);
        // The form's bounding box clips what it paints.
        if (x.box) {
            const auto& v = *x.box;
            // The box holds two opposite corners, turned here into a corner and a size. The clip
            // is put on the copy, so it ends with the form.
            inner.clip = intersect(inner.clip, Clip{v[0], v[1], v[2] - v[0], v[3] - v[1], inner.ctm});
        }
        // Held in a local because the tokens of the nested run refer to it throughout.
        const std::string content = doc_.formContent(x);
        // A form without resources of its own looks names up in those of the stream that painted
        // it.
        run(content, x.ownResources ? x.id : resources, inner, formDepth + 1);
        active_.erase(x.id);
    }

    const ContentResources& doc_;
    OperatorBudget& budget_;
    // A rectangle filled before the first image, waiting to be judged as that image's paper.
    std::optional<std::pair<Clip, FillColour>> paperAt_;
    // The forms being run at this moment, from the outermost to the current one.
    std::set<int64_t> active_;
};

}  // namespace

// Counts on the components matching the space, as initial and the colour operators ensure; nothing
// comes back for an unknown space.
std::optional<Rgb> rgbOf(const FillColour& c) {
    const auto& v = c.components;
    switch (c.space) {
    case FillColour::Space::Gray: return Rgb{component(v[0]), component(v[0]), component(v[0])};
    case FillColour::Space::Rgb: return Rgb{component(v[0]), component(v[1]), component(v[2])};
    case FillColour::Space::Cmyk:
        // The last component darkens the other three, and each sum stops at 1. So 0, 0.5, 1, 0
        // gives 255, 128, 0.
        return Rgb{component(1 - std::min(1.0, v[0] + v[3])), component(1 - std::min(1.0, v[1] + v[3])),
                   component(1 - std::min(1.0, v[2] + v[3]))};
    case FillColour::Space::Unknown: break;
    }
    return std::nullopt;
}

std::optional<FillColour::Space> deviceSpaceNamed(const std::string& n) {
    // Calibrated grey and RGB are read as the device spaces with the same number of components.
    // The names carry their slash.
    if (n == "/DeviceGray" || n == "/G" || n == "/CalGray") return FillColour::Space::Gray;
    if (n == "/DeviceRGB" || n == "/RGB" || n == "/CalRGB") return FillColour::Space::Rgb;
    if (n == "/DeviceCMYK" || n == "/CMYK") return FillColour::Space::Cmyk;
    return std::nullopt;
}

namespace {

// Each branch adds one more byte of six bits: U+20AC falls in the third and becomes E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | cp >> 6);
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | cp >> 12);
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | cp >> 18);
        out += char(0x80 | (cp >> 12 & 0x3F));
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// UTF-16 units as UTF-8; a lone surrogate stands for U+FFFD.
std::string utf8Of(const std::u16string& units) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t u = units[i];
        // A high surrogate joins with the low one after it, which is consumed too: D83D DE00 gives
        // 0x10000 + 0xF400 + 0x200 = U+1F600.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
            u = 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00);
        else if (u >= 0xD800 && u < 0xE000)
            u = 0xFFFD;
        appendUtf8(out, u);
    }
    return out;
}

std::u16string unitsOf(const std::string& bytes) {
    std::u16string units;
    // Two bytes a unit, high byte first; an odd last byte is dropped, so a single byte gives no
    // unit.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) units += char16_t(uint8_t(bytes[i]) << 8 | uint8_t(bytes[i + 1]));
    return units;
}

uint32_t codeOf(const std::string& bytes) {
    uint32_t code = 0;
    // Reads at most four bytes, as many as the code holds. The length is not kept: <41> and <0041>
    // are both 65.
    for (size_t i = 0; i < bytes.size() && i < 4; ++i) code = code << 8 | uint8_t(bytes[i]);
    return code;
}

}  // namespace

double TextFont::width(uint32_t code) const {
    const auto it = widths.find(code);
    return it == widths.end() ? defaultWidth : it->second;
}

std::string TextFont::text(uint32_t code) const {
    // Single entries win over ranges, and the Latin-1 reading comes last.
    if (const auto it = unicode.find(code); it != unicode.end()) return it->second;
    // Finds the first range that starts after the code, so the one before it is the only candidate
    // looked at. This needs the ranges sorted by first, which readToUnicode sees to.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), code,
                               [](uint32_t c, const Range& r) { return c < r.first; });
    if (it != ranges.begin() && code <= (--it)->last && !it->start.empty()) {
        std::u16string units = it->start;
        // Only the last unit counts up: in a range from 3 whose text starts at U+0041, code 5
        // gives U+0043.
        units.back() = char16_t(units.back() + (code - it->first));
        return utf8Of(units);
    }
    // A simple font with no map: its codes read as Latin-1, as its
    // standard encodings have them for letters, digits and punctuation.
    std::string out;
    // Codes of control characters give no text, nor does a code missing from a map the font does
    // have.
    if (!mapped && codeBytes == 1 && (code >= 0xA0 || (code >= 0x20 && code < 0x7F))) appendUtf8(out, code);
    return out;
}

// Reads the bfchar and bfrange sections of a ToUnicode map with the same tokens as page content.
// Strings gather until an entry is complete: two for a character, three for a range, or two and an
// array.
void readToUnicode(const std::string& cmap, TextFont& font) {
    Tokens tokens(cmap);
    std::string text;
    double number = 0;
    std::vector<std::string> strings;  // the operands of the entry being read
    enum class In { None, Chars, Ranges } in = In::None;
    size_t entries = 0;
    bool inArray = false;
    std::u16string arrayFirst;
    std::vector<std::u16string> array;
    try {
        for (Tokens::Kind kind; (kind = tokens.next(text, number)) != Tokens::Kind::End && entries < MAX_CMAP_ENTRIES;) {
            // A word outside brackets is a section mark or something not needed here. Either way
            // it ends the entry being read, so strings left over cannot shift the pairs that
            // follow.
            if (kind == Tokens::Kind::Operator || (kind == Tokens::Kind::Other && tokens.depth() == 0 && text != "]")) {
                if (text == "beginbfchar") in = In::Chars;
                else if (text == "beginbfrange") in = In::Ranges;
                else if (text == "endbfchar" || text == "endbfrange") in = In::None;
                strings.clear();
                continue;
            }
            // An array is a destination only as the third operand, after the first and last codes.
            if (in == In::Ranges && kind == Tokens::Kind::Other && text == "[" && strings.size() == 2) {
                inArray = true;
                array.clear();
                continue;
            }
            if (inArray && kind == Tokens::Kind::String) {
                array.push_back(unitsOf(text));
                continue;
            }
            if (inArray && kind == Tokens::Kind::Other && text == "]") {
                // <first> <last> [<dst> ...]: one destination a code.
                inArray = false;
                const uint32_t first = codeOf(strings[0]), last = codeOf(strings[1]);
                // Stops at the end of the range, of the array or of the entry limit, whichever
                // comes first. The count from first also ends a range up to 0xFFFFFFFF, where c <=
                // last would hold for every c.
                for (uint32_t c = first; c <= last && c - first < array.size() && entries < MAX_CMAP_ENTRIES; ++c, ++entries)
                    font.unicode[c] = utf8Of(array[c - first]);
                strings.clear();
                continue;
            }
            // Strings outside the two sections, such as those of code space ranges, are passed
            // over.
            if (kind != Tokens::Kind::String || in == In::None) continue;
            strings.push_back(text);
            if (in == In::Chars && strings.size() == 2) {
                font.unicode[codeOf(strings[0])] = utf8Of(unitsOf(strings[1]));
                ++entries;
                strings.clear();
            } else if (in == In::Ranges && strings.size() == 3) {
                const uint32_t first = codeOf(strings[0]), last = codeOf(strings[1]);
                // A range that runs backwards or has no destination is dropped, but its strings
                // are cleared like the others so that the next entry starts afresh.
                if (first <= last && !strings[2].empty()) {
                    font.ranges.push_back(TextFont::Range{first, last, unitsOf(strings[2])});
                    ++entries;
                }
                strings.clear();
            }
        }
    } catch (const NotScanned&) {
        // Nested past the limit: the entries read so far stand.
    }
    // Needed by the binary search in TextFont::text.
    std::sort(font.ranges.begin(), font.ranges.end(),
              [](const TextFont::Range& a, const TextFont::Range& b) { return a.first < b.first; });
    // Set even when no entry was read: a font that came with a map is not read as Latin-1.
    font.mapped = true;
}

// The allowance grows with the file: 1,000,000 bytes allow 65,536 + 2,000,000 operators, unless
// MAX_CONTENT_OPERATORS is lower. Pages read with the same budget draw on it together.
OperatorBudget::OperatorBudget(uint64_t bytes)
    : fileBytes(bytes), stated(std::min<uint64_t>(MAX_CONTENT_OPERATORS, (uint64_t(1) << 16) + 2 * bytes)),
      left(stated) {}

PagePainting paintPage(const std::string& content, const Matrix& start, const ContentResources& resources,
                       OperatorBudget& budget) {
    // Counted before the page runs, so that a refusal can tell whether earlier pages used part of
    // the budget.
    ++budget.pages;
    Painter painter(resources, budget);
    GraphicsState g;
    g.ctm = start;
    // The page starts with resources 0 and form depth 0; forms inside it pass on their own id or
    // this 0.
    painter.run(content, 0, g, 0);
    return std::move(painter.result);
}

}  // namespace velm::raster::pdf
