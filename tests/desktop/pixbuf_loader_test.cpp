// The gdk-pixbuf loader as GTK programs use it: gdk-pixbuf finds it through
// the private loaders cache that GDK_PIXBUF_MODULE_FILE names, opens files in
// one go and in chunks, scales them, and reports damage as a GError.
#include "bilevel_image.h"
#include "temp_files.h"
#include "velm/host.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using velm::test::BilevelImage;

// The private desktop that the test's fixture made: our loader alone and a
// MIME database that knows the type; set before gdk-pixbuf reads either.
const bool privateDesktop = [] {
    // A namespace-scope variable with this initializer is set before main runs the tests. The last
    // argument, 1, replaces values the caller's environment already has, so a developer's own
    // desktop settings do not change the result.
    setenv("GDK_PIXBUF_MODULE_FILE", VELM_DESKTOP_ENV "/loaders.cache", 1);
    setenv("XDG_DATA_HOME", VELM_DESKTOP_ENV "/data", 1);
    setenv("XDG_DATA_DIRS", "/usr/share", 1);
    return true;
}();

// The rows run from the top down and bytes holds width * height * 3 values. Code that changes
// width or height must resize bytes with it, as the cut-file test does, because samePixels walks
// bytes by index.
struct Rgb {
    std::vector<uint8_t> bytes;  // 3 a pixel, no row padding
    int width = 0, height = 0;
};

// The picture a correct load must give: each pixel's bit picks colours[0] or colours[1]. The sizes
// are widened to size_t before multiplying, so a large page does not overflow 32 bits. In an image
// 333 wide, pixel (2, 1) starts at byte (333 + 2) * 3 = 1005.
Rgb expectedPixels(const BilevelImage& img, const std::array<velm::Colour, 2>& colours) {
    Rgb out{std::vector<uint8_t>(size_t(img.width) * img.height * 3), int(img.width), int(img.height)};
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x) {
            const velm::Colour& c = colours[img.pixel(x, y)];
            uint8_t* p = &out.bytes[(size_t(y) * img.width + x) * 3];
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
        }
    return out;
}

// Copies a pixbuf into the packed form that expectedPixels makes, after checking that it is 8-bit
// RGB without alpha; with four channels the copy below would take the wrong bytes. The checks are
// EXPECT because ASSERT cannot be used in a function that returns a value.
Rgb pixelsOf(GdkPixbuf* pixbuf) {
    EXPECT_EQ(gdk_pixbuf_get_colorspace(pixbuf), GDK_COLORSPACE_RGB);
    EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(pixbuf), 8);
    EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 3);
    EXPECT_FALSE(gdk_pixbuf_get_has_alpha(pixbuf));
    Rgb out{{}, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)};
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    // Rows start a stride apart but only 3 * width bytes of each are pixels. A row 7 pixels wide
    // has 21 bytes of pixels and usually a stride of 24; the padding has no defined content and
    // must stay out of the comparison.
    for (int y = 0; y < out.height; ++y)
        out.bytes.insert(out.bytes.end(), pixels + size_t(y) * stride, pixels + size_t(y) * stride + 3 * out.width);
    return out;
}

// The first differing pixel, for a readable failure.
::testing::AssertionResult samePixels(const Rgb& expected, const Rgb& actual) {
    // The sizes are compared first, because the loop below indexes both byte arrays by the
    // expected one's length.
    if (expected.width != actual.width || expected.height != actual.height)
        return ::testing::AssertionFailure() << "size " << actual.width << "x" << actual.height << ", expected "
                                             << expected.width << "x" << expected.height;
    // The byte index is turned back into a place: in an image 7 wide, byte 25 belongs to pixel 8,
    // which is (1, 1), channel 1.
    for (size_t i = 0; i < expected.bytes.size(); ++i)
        if (expected.bytes[i] != actual.bytes[i])
            return ::testing::AssertionFailure()
                   << "pixel (" << (i / 3) % expected.width << ", " << (i / 3) / expected.width << ") channel " << i % 3
                   << " is " << int(actual.bytes[i]) << ", expected " << int(expected.bytes[i]);
    return ::testing::AssertionSuccess();
}

// Loaded at the first call and shared by the tests after it. Being a local static, it does not
// depend on the order in which the namespace's variables are set.
const velm::Filter& filter() {
    static const velm::Filter f = velm::Filter::load();
    return f;
}

// Writes the image with the library and returns the path, so that the loader is tested on files
// the library itself made. Without options, the tests expect white for 0, black for 1 and 200 dpi.
std::string encode(const BilevelImage& img, const std::string& name, const velm::WriteOptions& options = {}) {
    const std::string path = velm::test::tempPath(name);
    filter().writeImage(path, img, options);
    return path;
}

// Owns one reference to the pixbuf and the error, and frees both. It can be moved but not copied,
// so neither is released twice; the move empties its source for the same reason. Tests may hold
// one across an ASSERT that returns early without leaking.
struct PixbufResult {
    GdkPixbuf* pixbuf = nullptr;
    GError* error = nullptr;
    PixbufResult() = default;
    PixbufResult(const PixbufResult&) = delete;
    PixbufResult(PixbufResult&& o) noexcept : pixbuf(o.pixbuf), error(o.error) { o.pixbuf = nullptr, o.error = nullptr; }
    ~PixbufResult() {
        if (pixbuf) g_object_unref(pixbuf);
        if (error) g_error_free(error);
    }
    std::string message() const { return error ? error->message : ""; }
};

// Lets gdk-pixbuf open the file by itself, so its own choice of loader by content is part of what
// is tested.
PixbufResult loadOneShot(const std::string& path) {
    PixbufResult r;
    r.pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &r.error);
    return r;
}

// Feeds the bytes to a loader in chunks of the given sizes, in turn; the
// loader is the named one, or the one gdk-pixbuf picks by the bytes.
PixbufResult loadInChunks(const std::vector<uint8_t>& bytes, const std::vector<size_t>& chunks, bool byType = true,
                          int* updatedRows = nullptr, int thumbnailSide = 0) {
    PixbufResult r;
    // Asking by type skips the look at the bytes, so that even data with a wrong magic reaches
    // this loader. Without a type, gdk-pixbuf must recognise the format from the first bytes.
    GdkPixbufLoader* loader = byType ? gdk_pixbuf_loader_new_with_type("velm", &r.error) : gdk_pixbuf_loader_new();
    if (!loader) return r;
    if (thumbnailSide)
        g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, gint w, gint h, gpointer side) {
                             // Fits the longer side to the box and keeps the shape. A claim of
                             // 1000000 x 3000 at 128 gives 128 by 3000 * 128 / 1000000 = 0, which
                             // max raises to 1, since a pixbuf cannot have an empty side. The
                             // product is taken in 64 bits because the claimed sides can be near
                             // the int limit.
                             const int s = GPOINTER_TO_INT(side);
                             gdk_pixbuf_loader_set_size(l, std::max(1, int(int64_t(w) * s / std::max(w, h))),
                                                        std::max(1, int(int64_t(h) * s / std::max(w, h))));
                         }),
                         GINT_TO_POINTER(thumbnailSide));
    if (updatedRows)
        g_signal_connect(loader, "area-updated",
                         G_CALLBACK(+[](GdkPixbufLoader*, gint, gint, gint, gint height, gpointer rows) {
                             *static_cast<int*>(rows) += height;
                         }),
                         updatedRows);
    bool ok = true;
    size_t at = 0;
    for (size_t i = 0; ok && at < bytes.size(); ++i) {
        // The sizes repeat in turn until the bytes run out, and the last chunk is cut to what is
        // left. ODD_CHUNKS ends its writes at bytes 3, 28, 29, 44 and 73, so some fall exactly at
        // the end of a 28-byte or a 44-byte header and others one byte past or within it.
        const size_t n = std::min(chunks[i % chunks.size()], bytes.size() - at);
        ok = gdk_pixbuf_loader_write(loader, bytes.data() + at, n, &r.error);
        at += n;
    }
    // A loader must be closed before it is released, also after a failed write. In that case close
    // gets no place for an error: r.error already holds the write's, and a GError must not be set
    // over another.
    if (ok) ok = gdk_pixbuf_loader_close(loader, &r.error);
    else gdk_pixbuf_loader_close(loader, nullptr);
    if (ok) {
        // The loader keeps ownership of the image it returns, so a reference is taken here, before
        // the loader is released below.
        r.pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (r.pixbuf) g_object_ref(r.pixbuf);
    }
    g_object_unref(loader);
    return r;
}

// Larger than any test file, so the minimum taken in loadInChunks makes it one write of all the
// bytes.
const std::vector<size_t> WHOLE{size_t(1) << 40};
const std::vector<size_t> BYTE_BY_BYTE{1};
// Sizes that end chunks inside and right at the ends of both headers.
const std::vector<size_t> ODD_CHUNKS{3, 25, 1, 15, 29, 4093, 7, 511};

// One way of bringing a file to the loader. The chunks are not used when oneShot is set.
struct Loading {
    const char* name;
    bool oneShot;
    std::vector<size_t> chunks;
};
// The order matters: the flipped-bytes test picks entries 0 and 3 by index. The chunk lists must
// also stay above this table, because the variables of one source file are set in the order they
// are written and the table copies them.
const Loading LOADINGS[] = {{"one-shot", true, {}},
                            {"whole", false, WHOLE},
                            {"1-byte chunks", false, BYTE_BY_BYTE},
                            {"odd chunks", false, ODD_CHUNKS}};

PixbufResult loadAs(const Loading& how, const std::string& path) {
    return how.oneShot ? loadOneShot(path) : loadInChunks(velm::test::readFile(path), how.chunks);
}

// Loads the file in the four ways and demands the same pixels and resolution from each. The ASSERT
// leaves this helper alone: the remaining ways are skipped for that file, but the calling test
// goes on.
void expectLoadsExactly(const std::string& path, const Rgb& expected, int xDpi, int yDpi) {
    for (const Loading& how : LOADINGS) {
        SCOPED_TRACE(how.name);
        const PixbufResult r = loadAs(how, path);
        ASSERT_NE(r.pixbuf, nullptr) << r.message();
        EXPECT_EQ(r.error, nullptr);
        EXPECT_TRUE(samePixels(expected, pixelsOf(r.pixbuf)));
        // Pixbuf options are text, so the numbers are compared as strings. An option that is not
        // set comes back as NULL, which EXPECT_STREQ reports as a failure without reading it.
        EXPECT_STREQ(gdk_pixbuf_get_option(r.pixbuf, "x-dpi"), std::to_string(xDpi).c_str());
        EXPECT_STREQ(gdk_pixbuf_get_option(r.pixbuf, "y-dpi"), std::to_string(yDpi).c_str());
    }
}

// Checks what a desktop goes by before it opens a file: the format's name, MIME type, extensions
// and the lack of a writer. The extensions are compared with the MIME package as well, so that
// adding one in a single place fails here.
TEST(PixbufLoader, RegisteredWithItsTypeAndSignature) {
    GdkPixbufFormat* velmFormat = nullptr;
    // The list is the caller's to free but the formats in it belong to gdk-pixbuf, so g_slist_free
    // is enough and velmFormat must not be freed. The names, MIME types and extensions are copies
    // and are freed one by one.
    GSList* formats = gdk_pixbuf_get_formats();
    for (GSList* f = formats; f; f = f->next) {
        gchar* name = gdk_pixbuf_format_get_name(static_cast<GdkPixbufFormat*>(f->data));
        if (std::strcmp(name, "velm") == 0) velmFormat = static_cast<GdkPixbufFormat*>(f->data);
        g_free(name);
    }
    ASSERT_NE(velmFormat, nullptr) << "no velm loader in GDK_PIXBUF_MODULE_FILE";
    gchar** mimeTypes = gdk_pixbuf_format_get_mime_types(velmFormat);
    gchar** extensions = gdk_pixbuf_format_get_extensions(velmFormat);
    EXPECT_STREQ(mimeTypes[0], "image/x-velm");
    // One list of file name extensions: the loader's, the MIME type's globs
    // (and the Pillow plugin's, which the Python tests hold to the globs).
    std::vector<std::string> loaderExtensions(extensions, extensions + g_strv_length(extensions));
    std::vector<std::string> globs;
    const std::vector<uint8_t> xml = velm::test::readFile(VELM_MIME_PACKAGE);
    const std::string text(xml.begin(), xml.end());
    const std::string before = "<glob pattern=\"*.";
    // A plain text scan for glob patterns: from <glob pattern="*.vlm" it takes "vlm", the text up
    // to the next quote. It depends on the attribute being written exactly so, with one space and
    // double quotes.
    for (size_t at = text.find(before); at != std::string::npos; at = text.find(before, at + 1)) {
        const size_t start = at + before.size();
        globs.push_back(text.substr(start, text.find('"', start) - start));
    }
    EXPECT_EQ(loaderExtensions, (std::vector<std::string>{"velm", "vlm"}));
    // Vectors are compared in order, so the package must list its globs in the same order as the
    // loader lists its extensions.
    EXPECT_EQ(globs, loaderExtensions);
    EXPECT_FALSE(gdk_pixbuf_format_is_writable(velmFormat));
    g_strfreev(mimeTypes);
    g_strfreev(extensions);
    g_slist_free(formats);
}

TEST(PixbufLoader, TellsTheSizeFromTheHeaderAlone) {
    const BilevelImage img = velm::test::randomImage(1234, 567, 0.2, 5, 11);
    std::vector<uint8_t> bytes = velm::test::readFile(encode(img, "info.velm"));
    // The short header takes 28 bytes, so 32 bytes of coded data remain: enough to recognise the
    // file and far too little to decode the page.
    bytes.resize(60);  // the rest is not needed to learn the size
    const std::string path = velm::test::tempPath("info-cut.velm");
    velm::test::writeFile(path, bytes);
    gint width = 0, height = 0;
    // The size is asked for without an image being made. The format returned belongs to
    // gdk-pixbuf, while its name is a copy to free.
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
    ASSERT_NE(format, nullptr);
    gchar* name = gdk_pixbuf_format_get_name(format);
    EXPECT_STREQ(name, "velm");
    g_free(name);
    EXPECT_EQ(width, 1234);
    EXPECT_EQ(height, 567);
}

TEST(PixbufLoader, OpensEverySamplePageExactly) {
    int pages = 0;
    for (const velm::test::SamplePage& page : velm::test::samplePages()) {
        SCOPED_TRACE(page.name);
        // PBM's 1 is black: the tool's and the library's default palette.
        const std::string path = encode(page.image, "page" + std::to_string(pages) + ".velm");
        // No write options are given above, so this also holds the library's defaults: the palette
        // of 0 white and 1 black, and 200 dpi both ways.
        expectLoadsExactly(path, expectedPixels(page.image, {velm::WHITE, velm::BLACK}), 200, 200);
        ++pages;
    }
    // Without this, an empty list of sample pages would pass with nothing tested.
    EXPECT_GT(pages, 0);
}

struct GeneratedCase {
    const char* name;
    uint32_t width, height;
    std::array<velm::Colour, 2> colours;
    int32_t xDpi, yDpi;
};

TEST(PixbufLoader, OpensGeneratedPagesWithTheirColoursAndResolution) {
    // The widths sit at the edges of the bit packing: 7 pixels leave a bit of their byte unused,
    // and 9 need a second byte for one pixel. 65536 + 9 does not fit in 16 bits and so needs the
    // long header. Most cases with unequal resolutions would show a loader that swaps x and y, and
    // the coloured one a loader that swaps channels or palette entries.
    const GeneratedCase cases[] = {
        {"one pixel", 1, 1, {velm::WHITE, velm::BLACK}, 72, 72},
        {"narrower than a byte", 7, 5, {velm::WHITE, velm::BLACK}, 300, 150},
        {"a byte and a bit", 9, 4, {velm::BLACK, velm::WHITE}, 600, 600},
        {"coloured", 333, 77, {velm::Colour{0x12, 0x34, 0x56}, velm::Colour{0xfe, 0xdc, 0xba}}, 204, 196},
        {"a fax line", 1728, 40, {velm::WHITE, velm::BLACK}, 204, 98},
        {"long header (wider than 65535)", 65536 + 9, 3, {velm::Colour{255, 255, 0}, velm::Colour{0, 0, 128}}, 100000, 90000},
    };
    uint32_t seed = 17;
    for (const GeneratedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const BilevelImage img = velm::test::randomImage(c.width, c.height, 0.3, 6, seed++);
        velm::WriteOptions options;
        options.colours = c.colours;
        options.xResolution = c.xDpi;
        options.yResolution = c.yDpi;
        const std::string path = encode(img, std::string("generated-") + std::to_string(seed) + ".velm", options);
        // Checks that the writer chose the header the case is meant to test; otherwise a change in
        // the writer could leave the long header untested without a failure.
        EXPECT_EQ(filter().describe(path).headerKind, c.width > 65535 ? velm::HeaderKind::Long : velm::HeaderKind::Short);
        expectLoadsExactly(path, expectedPixels(img, c.colours), c.xDpi, c.yDpi);
    }
}

TEST(PixbufLoader, PicksItselfByTheBytesAndReportsEveryRow) {
    const BilevelImage img = velm::test::randomImage(200, 150, 0.2, 5, 3);
    const std::string path = encode(img, "sniffed.velm");
    int updatedRows = 0;
    // false lets gdk-pixbuf choose the loader from the bytes, the first chunk being only 3 of
    // them. The handler adds up the heights of the updates, so 150 shows that the rows reported
    // come to the whole image, though not in which order.
    const PixbufResult r = loadInChunks(velm::test::readFile(path), ODD_CHUNKS, false, &updatedRows);
    ASSERT_NE(r.pixbuf, nullptr) << r.message();
    EXPECT_TRUE(samePixels(expectedPixels(img, {velm::WHITE, velm::BLACK}), pixelsOf(r.pixbuf)));
    EXPECT_EQ(updatedRows, 150);
}

// Box averages over whole blocks, and the nearest pixel when growing: the
// two ways a caller's size is met without a full-size image in between.
TEST(PixbufLoader, ScalesToTheSizeTheCallerAsksFor) {
    const std::array<velm::Colour, 2> colours{velm::Colour{250, 240, 230}, velm::Colour{10, 20, 40}};
    velm::WriteOptions options;
    options.colours = colours;
    const BilevelImage img = velm::test::randomImage(256, 192, 0.4, 3, 9);
    const std::string path = encode(img, "scaled.velm", options);

    struct Size {
        int width, height;
    };
    // On a 256 x 192 page these give blocks of 4 x 4, 2 x 2 and 1 x 4 source pixels, and a growth
    // by 3. The third shrinks one direction alone, which catches code that uses one factor for
    // both.
    for (const Size s : {Size{64, 48}, Size{128, 96}, Size{256, 48}, Size{768, 576}}) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        PixbufResult r;
        // FALSE turns off the keeping of the shape, so the image must have exactly the size asked
        // for, also when that distorts it.
        r.pixbuf = gdk_pixbuf_new_from_file_at_scale(path.c_str(), s.width, s.height, FALSE, &r.error);
        ASSERT_NE(r.pixbuf, nullptr) << r.message();
        Rgb expected{std::vector<uint8_t>(size_t(s.width) * s.height * 3), s.width, s.height};
        for (int oy = 0; oy < s.height; ++oy)
            for (int ox = 0; ox < s.width; ++ox) {
                // The expected value is worked out here independently of the loader. When growing,
                // 256 / 768 is 0 and max makes the block one pixel; then sx = ox * 256 / 768 takes
                // each source column three times in a row.
                const int bw = std::max(1, 256 / s.width), bh = std::max(1, 192 / s.height);
                const int sx = ox * 256 / s.width, sy = oy * 192 / s.height;
                int ones = 0;
                for (int y = sy; y < sy + bh; ++y)
                    for (int x = sx; x < sx + bw; ++x) ones += img.pixel(x, y);
                const int n = bw * bh;
                uint8_t* p = &expected.bytes[(size_t(oy) * s.width + ox) * 3];
                // Adding n / 2 rounds to the nearest value, with halves going up. For green in a 4
                // x 4 block with 6 ones, (240 * 10 + 20 * 6 + 8) / 16 is 158, where the exact
                // average is 157.5. A loader that cuts instead would be off by one here.
                p[0] = uint8_t((colours[0].r * (n - ones) + colours[1].r * ones + n / 2) / n);
                p[1] = uint8_t((colours[0].g * (n - ones) + colours[1].g * ones + n / 2) / n);
                p[2] = uint8_t((colours[0].b * (n - ones) + colours[1].b * ones + n / 2) / n);
            }
        EXPECT_TRUE(samePixels(expected, pixelsOf(r.pixbuf)));
        // Scaling changes the number of pixels but must leave the stored resolution as it was.
        EXPECT_STREQ(gdk_pixbuf_get_option(r.pixbuf, "x-dpi"), "200");
    }
}

TEST(PixbufLoader, ThumbnailOfASamplePageKeepsItsShapeAndInk) {
    // A scanned letter when there is one, else the generated typed page.
    const auto pages = velm::test::samplePages();
    auto chosen = std::find_if(pages.begin(), pages.end(), [](const auto& p) { return p.name == "ccitt1.pbm"; });
    if (chosen == pages.end()) chosen = pages.begin();
    // Points into pages, which must therefore live until the end of the test.
    const velm::test::BilevelImage* img = &chosen->image;
    SCOPED_TRACE(chosen->name);
    const std::string path = encode(*img, "thumb.velm");
    PixbufResult r;
    // This call keeps the shape, fitting the page inside the box, so the longer side must come out
    // at 128. The other is rounded to whole pixels, which is why the ratio below has a tolerance.
    r.pixbuf = gdk_pixbuf_new_from_file_at_size(path.c_str(), 128, 128, &r.error);
    ASSERT_NE(r.pixbuf, nullptr) << r.message();
    const Rgb thumb = pixelsOf(r.pixbuf);
    EXPECT_EQ(std::max(thumb.width, thumb.height), 128);
    EXPECT_NEAR(double(thumb.width) / thumb.height, double(img->width) / img->height, 0.02);
    // The share of ink survives the averaging.
    double ink = 0, thumbInk = 0;
    for (uint32_t y = 0; y < img->height; ++y)
        for (uint32_t x = 0; x < img->width; ++x) ink += img->pixel(x, y);
    ink /= double(img->width) * img->height;
    // The page is black on white, so the three channels are equal and the first is enough. Its
    // distance from white is the share of ink: a value of 204 counts as 0.2. A loader that picked
    // single pixels instead of averaging could lose thin strokes and miss the tolerance.
    for (size_t i = 0; i < thumb.bytes.size(); i += 3) thumbInk += 1.0 - thumb.bytes[i] / 255.0;
    thumbInk /= double(thumb.width) * thumb.height;
    EXPECT_NEAR(thumbInk, ink, 0.01);
}

// --- damage -------------------------------------------------------------------

std::vector<uint8_t> sampleBytes() {
    const BilevelImage img = velm::test::randomImage(300, 120, 0.3, 4, 5);
    return velm::test::readFile(encode(img, "damage-source.velm"));
}

// Fails in every way of loading, each time with a message that says why.
void expectRefused(const std::vector<uint8_t>& bytes, const std::string& expectedText) {
    const std::string path = velm::test::tempPath("refused.velm");
    velm::test::writeFile(path, bytes);
    for (const Loading& how : LOADINGS) {
        SCOPED_TRACE(how.name);
        const PixbufResult r = loadAs(how, path);
        EXPECT_EQ(r.pixbuf, nullptr);
        ASSERT_NE(r.error, nullptr);
        EXPECT_NE(r.message().find(expectedText), std::string::npos) << r.message();
    }
}

TEST(PixbufLoaderDamage, CutFilesFailWithTheCauseAndTheRow) {
    const std::vector<uint8_t> bytes = sampleBytes();
    // The host's verdicts, in its words: three bytes do not make the magic.
    expectRefused({bytes.begin(), bytes.begin() + 3}, "Not a VELM image");
    // With 4 bytes the magic is complete, so the answer changes from a foreign file to a damaged
    // one. The message must count the bytes it had: cut to 17, it says "17 of 28 bytes".
    for (size_t keep : {size_t(4), size_t(17), size_t(18), size_t(27)}) {
        SCOPED_TRACE("header cut to " + std::to_string(keep));
        expectRefused({bytes.begin(), bytes.begin() + keep}, "Damaged VELM image: header cut short: " +
                                                                 std::to_string(keep) + " of 28 bytes");
    }
    // At 28 the header is whole and no data follows; at 30 there are two bytes of it. Only the
    // general text is required here, with no row.
    for (size_t keep : {size_t(28), size_t(30)}) {
        SCOPED_TRACE("no coded data: " + std::to_string(keep));
        expectRefused({bytes.begin(), bytes.begin() + keep}, "Damaged VELM image");
    }
    // These run from 12 bytes of coded data up to a file short of its last byte, which must be
    // refused too. The row depends on where the cut falls, so the expected text stops just before
    // its number.
    for (size_t keep : {size_t(40), bytes.size() / 3, bytes.size() / 2, bytes.size() - 2, bytes.size() - 1}) {
        SCOPED_TRACE("data cut to " + std::to_string(keep));
        expectRefused({bytes.begin(), bytes.begin() + keep}, "Damaged VELM image: coded data damaged or cut short at row ");
    }
}

TEST(PixbufLoaderDamage, ACutFileShowsTheRowsBeforeTheCut) {
    const BilevelImage img = velm::test::randomImage(300, 400, 0.3, 4, 21);
    std::vector<uint8_t> bytes = velm::test::readFile(encode(img, "cut-shown.velm"));
    bytes.resize(bytes.size() / 2);
    int updatedRows = 0;
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("velm", nullptr);
    g_signal_connect(loader, "area-updated", G_CALLBACK(+[](GdkPixbufLoader*, gint, gint, gint, gint h, gpointer rows) {
                         *static_cast<int*>(rows) += h;
                     }),
                     &updatedRows);
    // The write has to succeed, because data that stops here could still go on in a later write.
    // Close is what tells the loader that no more will come, and so it is where the cut is
    // reported.
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr));
    EXPECT_FALSE(gdk_pixbuf_loader_close(loader, &error));
    ASSERT_NE(error, nullptr);
    const std::string message = error->message;
    g_error_free(error);
    // The rows before the one named in the error are there, and shown.
    const size_t at = message.find("at row ");
    ASSERT_NE(at, std::string::npos) << message;
    // "at row " is 7 characters long, and stoi stops at the first character after the digits. The
    // number then serves as the count of rows that the updates must have announced and the image
    // must show.
    const int row = std::stoi(message.substr(at + 7));
    EXPECT_GT(row, 0);
    EXPECT_EQ(updatedRows, row);
    // Borrowed from the loader and not released here. The loader must stay alive until pixelsOf
    // has copied the pixels.
    GdkPixbuf* partial = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_NE(partial, nullptr);
    // Both sides are cut to the first rows: the page's packed bits here and the shown pixels
    // below. What the image holds under the cut is not compared.
    BilevelImage top = img;
    top.height = uint32_t(row);
    top.bits.resize(size_t(top.rowBytes()) * top.height);
    Rgb shown = pixelsOf(partial);
    shown.height = row;
    shown.bytes.resize(size_t(shown.width) * row * 3);
    EXPECT_TRUE(samePixels(expectedPixels(top, {velm::WHITE, velm::BLACK}), shown));
    g_object_unref(loader);
}

TEST(PixbufLoaderDamage, FlippedBytesGiveAnImageOrAnErrorNeverACrash) {
    const std::vector<uint8_t> bytes = sampleBytes();
    const std::string path = velm::test::tempPath("flipped.velm");
    int refused = 0;
    // Bytes 0 to 43 are flipped one at a time, which covers the 28-byte header and the first 16
    // bytes of data; after that one byte in 37 is enough to keep the test short.
    for (size_t at = 0; at < bytes.size(); at += (at < 44 ? 1 : 37)) {
        std::vector<uint8_t> damaged = bytes;
        damaged[at] ^= 0xFF;
        velm::test::writeFile(path, damaged);
        // The one-shot and the odd-chunk loading, picked by their index in LOADINGS.
        for (const Loading& how : {LOADINGS[0], LOADINGS[3]}) {
            SCOPED_TRACE("byte " + std::to_string(at) + ", " + how.name);
            const PixbufResult r = loadAs(how, path);
            // Exactly one of the two must be set: an image with an error fails this, and so does
            // neither. Which one it is depends on the byte, as a changed colour still gives an
            // image.
            EXPECT_NE(r.pixbuf == nullptr, r.error == nullptr);
            if (r.error) {
                EXPECT_FALSE(r.message().empty());
                ++refused;
            }
        }
    }
    EXPECT_GT(refused, 0);
}

// Builds a 28-byte header by hand, so that tests can claim sizes the library's writer would not
// produce. Numbers are stored low byte first: a height of 30000, which is 0x7530, goes in as 30
// 75. Bytes not set here stay zero.
std::vector<uint8_t> shortHeader(uint16_t bpp, uint16_t width, uint16_t height) {
    std::vector<uint8_t> h(28, 0);
    std::memcpy(h.data(), "ZQWA", 4);
    h[4] = 1;
    h[8] = uint8_t(bpp), h[9] = uint8_t(bpp >> 8);
    h[10] = uint8_t(width), h[11] = uint8_t(width >> 8);
    h[12] = uint8_t(height), h[13] = uint8_t(height >> 8);
    h[14] = h[16] = 200;
    h[18] = 2;
    h[20] = h[21] = h[22] = 255;
    return h;
}

// The long form: 44 bytes, with a magic that differs from the short one in the case of its last
// letter. headerSize counts the bytes after the magic, hence 40 for 44. Callers pass another value
// to claim a longer header, but the vector returned is 44 bytes all the same.
std::vector<uint8_t> longHeader(uint32_t width, uint32_t height, uint32_t headerSize = 40) {
    std::vector<uint8_t> h(44, 0);
    std::memcpy(h.data(), "ZQWa", 4);
    // Writes four bytes, lowest first: 300, which is 0x12C, becomes 2C 01 00 00. The offsets used
    // below are not multiples of four, so the bytes are set singly and not through a wider
    // pointer.
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at + i] = uint8_t(v >> (8 * i));
    };
    put32(4, headerSize);
    put32(8, 1);
    h[12] = 1;
    put32(14, width);
    put32(18, height);
    put32(22, 300);
    put32(26, 300);
    h[34] = 2;
    h[36] = h[37] = h[38] = 255;
    return h;
}

// Adds bytes that look like noise but are the same in every run: 7, 158, 53, 204 and so on, the
// sum being cut to 8 bits. A failure can thus be repeated.
std::vector<uint8_t> withData(std::vector<uint8_t> header, size_t dataBytes) {
    for (size_t i = 0; i < dataBytes; ++i) header.push_back(uint8_t(i * 151 + 7));
    return header;
}

TEST(PixbufLoaderDamage, AbsurdSizesAreRefusedBeforeAnyPixelMemory) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* text;
    };
    // The first product, 4294967295 squared, still fits in 64 bits without sign but not with one,
    // so its exact figure in the message shows that it was not worked out in a signed or 32-bit
    // type. 0x80000000 alone is already past the largest int.
    const Case cases[] = {
        // An empty page's stream is decoded as any page's: damage is said.
        {"width 0", withData(shortHeader(1, 0, 10), 16), "Damaged VELM image"},
        {"height 0", withData(shortHeader(1, 10, 0), 16), "Damaged VELM image: non-zero bits after the end of the code"},
        // A sound empty page: nothing a pixbuf can hold.
        {"width 0, sound", velm::test::readFile(encode(velm::test::blankImage(0, 10), "empty-w.velm")), "nothing to show"},
        {"height 0, sound", velm::test::readFile(encode(velm::test::blankImage(10, 0), "empty-h.velm")), "nothing to show"},
        // The host's read decodes it as one bit a pixel: its data is damage.
        {"8 bits per pixel", withData(shortHeader(8, 10, 10), 16), "Damaged VELM image"},
        // The host's limit, in its words.
        {"4G x 4G", withData(longHeader(0xFFFFFFFF, 0xFFFFFFFF), 16),
         "VELM image too large: declares 4294967295x4294967295 pixels (18446744065119617025), more than the limit of 1073741824"},
        {"2G wide", withData(longHeader(0x80000000, 1), 16), "more than the limit of 1073741824"},
        {"a million squared", withData(longHeader(1000000, 1000000), 16), "more than the limit of 1073741824"},
        {"not ours", withData({'Z', 'Q', 'W', 'B'}, 60), "Not a VELM image"},
        {"not ours at all", withData({'P', '4', '\n'}, 60), "image"},  // gdk-pixbuf may refuse it itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = velm::test::tempPath("absurd.velm");
        velm::test::writeFile(path, c.bytes);
        for (const Loading& how : LOADINGS) {
            SCOPED_TRACE(how.name);
            // The chunked ways take the bytes from memory and only the one-shot way needs the
            // file.
            const PixbufResult r = how.oneShot ? loadOneShot(path) : loadInChunks(c.bytes, how.chunks);
            EXPECT_EQ(r.pixbuf, nullptr);
            ASSERT_NE(r.error, nullptr);
            EXPECT_NE(r.message().find(c.text), std::string::npos) << r.message();
        }
    }
}

// A blank page of 32767 x 32767 pixels codes in 44 bytes, and would be a 3 GB
// pixbuf: a load at full size, or at any size whose pixbuf passes the
// loader's 512 MiB, is refused at once with the reason; a thumbnail of the
// same file is made as ever. So is a page just past the bound.
TEST(PixbufLoaderDamage, PixbufsPastTheLoadersBoundAreRefusedThumbnailsAreNot) {
    // Writes the page through a callback that fills one row at a time, so the test does not hold
    // the 128 MiB of packed bits that the square page would need. A row takes (width + 7) / 8
    // bytes: 4096 for 32767 pixels.
    const auto blankPage = [](uint32_t width, uint32_t height, const std::string& name) {
        const std::string path = velm::test::tempPath(name);
        filter().writeRows(path, width, height, {}, [&](uint32_t, uint8_t* row) { std::memset(row, 0, (width + 7) / 8); });
        return path;
    };
    const std::string square = blankPage(32767, 32767, "blank-square.velm");
    // The test means little unless the file is tiny, so its size is a precondition and ends the
    // test if it is wrong.
    ASSERT_EQ(velm::test::readFile(square).size(), 44u);
    // At 16384 pixels a row takes 49152 bytes, and 10923 rows make 536887296, which is 16384 over
    // the bound of 536870912. One row less would fit.
    const std::string past = blankPage(16384, 10923, "blank-past.velm");
    struct Case {
        const char* name;
        std::string path;
        int asked;  // the side of the box asked for, 0 for full size
        const char* text;
    };
    // A null text marks a case that must load. The square page has 1073676289 pixels, just under
    // the host's limit of 1073741824, so it is the loader's own bound that refuses it. The byte
    // count includes row padding: 98301 bytes of pixels take a stride of 98304, and times 32767
    // that is 3221127168.
    const Case cases[] = {
        {"32767 squared", square, 0,
         "VELM image too large to show at 32767 x 32767 pixels: 3221127168 bytes as RGB, more than the loader's "
         "limit of 536870912; a smaller size (a thumbnail) can be asked for"},
        {"32767 squared at 20000", square, 20000, "too large to show at 20000 x 20000 pixels: 1200000000 bytes"},
        {"32767 squared at 128", square, 128, nullptr},
        {"16384 x 10923", past, 0, "too large to show at 16384 x 10923 pixels: 536887296 bytes"},
        {"16384 x 10923 at 256", past, 256, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = velm::test::readFile(c.path);
        std::vector<PixbufResult> results;
        // A full-size case goes through the four loadings. A sized one goes through two:
        // gdk-pixbuf's own file function, and a chunked load whose size-prepared handler asks for
        // the size.
        if (c.asked == 0) {
            for (const Loading& how : LOADINGS) results.push_back(loadAs(how, c.path));
        } else {
            PixbufResult r;
            r.pixbuf = gdk_pixbuf_new_from_file_at_size(c.path.c_str(), c.asked, c.asked, &r.error);
            // Moved because a PixbufResult cannot be copied; r is left empty, so the image has one
            // owner.
            results.push_back(std::move(r));
            results.push_back(loadInChunks(bytes, ODD_CHUNKS, true, nullptr, c.asked));
        }
        for (const PixbufResult& r : results) {
            if (c.text) {
                EXPECT_EQ(r.pixbuf, nullptr);
                ASSERT_NE(r.error, nullptr);
                // The error's code is checked as well as its text: a program can tell from it that
                // the file is sound but too large, and try a smaller size.
                EXPECT_TRUE(g_error_matches(r.error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY));
                EXPECT_NE(r.message().find(c.text), std::string::npos) << r.message();
                continue;
            }
            ASSERT_NE(r.pixbuf, nullptr) << r.message();
            EXPECT_EQ(std::max(gdk_pixbuf_get_width(r.pixbuf), gdk_pixbuf_get_height(r.pixbuf)), c.asked);
            const Rgb pixels = pixelsOf(r.pixbuf);
            // The rows were written as zeros, and 0 is white in the default palette, so all the
            // channels of the thumbnail must be 255.
            EXPECT_TRUE(std::all_of(pixels.bytes.begin(), pixels.bytes.end(), [](uint8_t v) { return v == 255; }));
        }
    }
}

// Large claims that the loader takes end where the data does, also when only
// a thumbnail is asked for.
TEST(PixbufLoaderDamage, BigClaimsOnLittleDataEndAtTheData) {
    // Far more pixels are claimed than 64 bytes of noise are likely to hold. In the third case the
    // claim is in the header's length: adding the 4 bytes of the magic to 0xFFFFFFFF gives 3 in
    // 32-bit arithmetic, which would put the data inside the header.
    const std::vector<uint8_t> cases[] = {
        withData(longHeader(1000000, 3000), 64),
        withData(longHeader(3000, 1000000), 64),
        withData(longHeader(500, 400, 0xFFFFFFFF), 64),  // a header size beyond any file
        withData(shortHeader(1, 65535, 30000), 64),
    };
    for (const auto& bytes : cases) {
        const std::string path = velm::test::tempPath("big.velm");
        velm::test::writeFile(path, bytes);
        PixbufResult r;
        r.pixbuf = gdk_pixbuf_new_from_file_at_size(path.c_str(), 128, 128, &r.error);
        // Either outcome will do, an image or an error, but not both or neither. The text looked
        // for is common to the loader's messages for damage, for the limit and for a foreign file,
        // so the test does not fix which one is given.
        EXPECT_NE(r.pixbuf == nullptr, r.error == nullptr);
        if (r.error) {
            EXPECT_NE(r.message().find("VELM image"), std::string::npos) << r.message();
        }
        const PixbufResult chunked = loadInChunks(bytes, ODD_CHUNKS, true, nullptr, 128);
        EXPECT_NE(chunked.pixbuf == nullptr, chunked.error == nullptr);
    }
}

// A long header whose size field makes it longer than its fields: what a
// writer that keeps more in its header makes. The bytes between are skipped.
std::vector<uint8_t> withLongerHeader(const std::vector<uint8_t>& shortFile, uint32_t extra) {
    // Reads 16 bits, low byte first, from the places where shortHeader puts the width and height.
    const auto get16 = [&](size_t at) { return uint32_t(shortFile[at] | shortFile[at + 1] << 8); };
    // Turns a short-header file into a long-header one with the same coded data. The size field
    // says 40 + extra, the header is filled up to 44 + extra bytes, and the data is copied from
    // byte 28 of the source, where its short header ends. If the three did not agree, decoding
    // would start at the wrong byte.
    std::vector<uint8_t> out = longHeader(get16(10), get16(12), 40 + extra);
    out.resize(44 + extra, 0x5A);
    out.insert(out.end(), shortFile.begin() + 28, shortFile.end());
    return out;
}

TEST(PixbufLoader, ALongerLongHeaderLoadsInEveryWay) {
    const BilevelImage img = velm::test::randomImage(300, 120, 0.3, 4, 41);
    const std::vector<uint8_t> plain = velm::test::readFile(encode(img, "longer-source.velm"));
    // One extra byte puts the data at an odd offset. With 5000 the header is 5044 bytes long, so
    // under ODD_CHUNKS it is still incomplete after eight writes and the loader must go on
    // skipping across them.
    for (uint32_t extra : {1u, 16u, 5000u}) {
        SCOPED_TRACE("header of " + std::to_string(44 + extra) + " bytes");
        const std::string path = velm::test::tempPath("longer.velm");
        velm::test::writeFile(path, withLongerHeader(plain, extra));
        // The host takes it whole, as the tool's check does.
        const velm::CheckReport report = filter().check(path);
        // No finding means that the library accepts the file, so a failure after this point is the
        // loader's.
        ASSERT_FALSE(report.finding) << report.finding->what();
        EXPECT_EQ(report.description.headerKind, velm::HeaderKind::Long);
        // The resolution is the 300 that longHeader writes, not the 200 of the source file, which
        // shows that the new header is the one being read.
        expectLoadsExactly(path, expectedPixels(img, {velm::WHITE, velm::BLACK}), 300, 300);
    }
}

// Counts how often the loader told the size and how often it had an image ready. Comparing the two
// shows whether a refusal came before the image was made.
struct Signals {
    int sized = 0, prepared = 0;
};

// Returns a loader the caller must close and release. The handlers keep the address of seen, which
// therefore has to outlive the loader. Their one user pointer is taken up by it, so the wanted
// side travels as data on the loader itself; 0 leaves the image at its own size.
GdkPixbufLoader* watchedLoader(Signals& seen, int side) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("velm", nullptr);
    g_object_set_data(G_OBJECT(loader), "side", GINT_TO_POINTER(side));
    g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, gint, gint, gpointer s) {
                         ++static_cast<Signals*>(s)->sized;
                         const int side = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(l), "side"));
                         if (side) gdk_pixbuf_loader_set_size(l, side, side);
                     }),
                     &seen);
    g_signal_connect(loader, "area-prepared",
                     G_CALLBACK(+[](GdkPixbufLoader*, gpointer s) { ++static_cast<Signals*>(s)->prepared; }), &seen);
    return loader;
}

// A header over the limit is refused with the chunk that completes it, and
// no image is made for it; one within it gets its image only once its data
// decodes into rows, at the size the caller asked for: noise behind it fails
// with the chunk that holds it, before any image is made.
TEST(PixbufLoaderDamage, TheLimitComesBeforeAnyPixelMemory) {
    {
        Signals seen;
        GdkPixbufLoader* loader = watchedLoader(seen, 0);
        const std::vector<uint8_t> bytes = withData(longHeader(40000, 40000), 4096);
        GError* error = nullptr;
        // 30 bytes are less than the 44 of the header, so this write has nothing to refuse. The
        // next 20 bring the total to 50 and complete it, and 40000 x 40000 is 1600000000 pixels,
        // over the limit of 1073741824.
        ASSERT_TRUE(gdk_pixbuf_loader_write(loader, bytes.data(), 30, nullptr));
        EXPECT_FALSE(gdk_pixbuf_loader_write(loader, bytes.data() + 30, 20, &error));
        ASSERT_NE(error, nullptr);
        EXPECT_NE(std::string(error->message).find("VELM image too large: declares 40000x40000 pixels"),
                  std::string::npos)
            << error->message;
        g_clear_error(&error);
        EXPECT_EQ(seen.prepared, 0);
        EXPECT_EQ(gdk_pixbuf_loader_get_pixbuf(loader), nullptr);
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
    }
    {
        Signals seen;
        GdkPixbufLoader* loader = watchedLoader(seen, 64);
        // 30000 x 30000 is 900000000 pixels, within the limit, and the handler asks for 64 x 64,
        // so neither the limit nor the size of the pixbuf can be the reason for the refusal.
        const std::vector<uint8_t> bytes = withData(longHeader(30000, 30000), 4096);
        GError* error = nullptr;
        size_t at = 0;
        // The position moves on only after a write that succeeded, so it is still 0 when the first
        // one fails.
        while (at < bytes.size() &&
               gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min<size_t>(512, bytes.size() - at), &error))
            at += 512;
        EXPECT_EQ(at, 0u) << "the first chunk holds noise enough to fail";
        ASSERT_NE(error, nullptr);
        EXPECT_NE(std::string(error->message).find("Damaged VELM image: coded data damaged at row 1 of 30000"),
                  std::string::npos)
            << error->message;
        g_clear_error(&error);
        // The size was told once, so the header had been accepted and the handler had asked for
        // its size; with prepared still 0, the failure falls between that and the making of the
        // image.
        EXPECT_EQ(seen.sized, 1);
        EXPECT_EQ(seen.prepared, 0);
        EXPECT_EQ(gdk_pixbuf_loader_get_pixbuf(loader), nullptr);
        gdk_pixbuf_loader_close(loader, nullptr);
        // Asked again after close, because closing must not leave an image behind either.
        EXPECT_EQ(gdk_pixbuf_loader_get_pixbuf(loader), nullptr);
        g_object_unref(loader);
    }
}

// The shared front-end cases (tests/cases/cases.tsv): each full read at the
// default limit, loaded in one go and in chunks, gives the case's answer in
// the host's words: the cause and, for damage, the row.
TEST(PixbufLoaderDamage, TheSharedCasesGiveTheHostsAnswer) {
    const std::string dir = VELM_SOURCE_DIR "/tests/cases/";
    const std::vector<uint8_t> table = velm::test::readFile(dir + "cases.tsv");
    std::stringstream lines(std::string(table.begin(), table.end()));
    int tried = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        // Seven columns are required. An empty last column would not be counted, as getline gives
        // no field after a final tab, so a row without a cause needs some text there.
        ASSERT_EQ(f.size(), 7u) << line;
        const std::string &file = f[0], &operation = f[1], &maxPixels = f[2], &code = f[3], &row = f[4],
                          &size = f[5], &cause = f[6];
        // Only whole reads at the default limit match what a loader does; the other rows belong to
        // operations or limits that it does not offer.
        if (operation != "read" || maxPixels != "filter") continue;
        SCOPED_TRACE(file);
        ++tried;
        // Stays empty for VELM_OK. A code that is not handled below ends the test, so a new kind
        // of answer in the table is noticed and not passed over.
        std::string expected;
        if (code == "VELM_ERR_READ_FAILED" || code == "VELM_ERR_BAD_HEADER")
            expected = "Damaged VELM image: " + cause + (row == "-" ? "" : " at row " + row + " of ");
        else if (code == "VELM_ERR_PIXEL_LIMIT")
            expected = "VELM image too large: " + cause;
        else if (code == "VELM_ERR_NOT_RECOGNISED")
            expected = "Not a VELM image";
        else
            ASSERT_EQ(code, "VELM_OK");
        for (const Loading& how : LOADINGS) {
            // gdk-pixbuf itself gives another format's file to another loader.
            if (how.oneShot && code == "VELM_ERR_NOT_RECOGNISED") continue;
            SCOPED_TRACE(how.name);
            const PixbufResult r = loadAs(how, dir + file);
            // A good file is compared by its size alone, written as the table has it, such as
            // "1728x40"; the pixels are the business of the tests above.
            if (code == "VELM_OK") {
                ASSERT_NE(r.pixbuf, nullptr) << r.message();
                EXPECT_EQ(std::to_string(gdk_pixbuf_get_width(r.pixbuf)) + "x" +
                              std::to_string(gdk_pixbuf_get_height(r.pixbuf)),
                          size);
            } else {
                ASSERT_NE(r.error, nullptr);
                EXPECT_NE(r.message().find(expected), std::string::npos) << r.message() << "\nexpected: " << expected;
            }
        }
    }
    // Keeps the test from passing with little or nothing tried, should the table's words change
    // and the filter above skip its rows.
    EXPECT_GT(tried, 10);
}

}  // namespace

namespace {

// What a viewer sees of an incremental load: which write() each signal came
// in (0 for the first, -1 for close), and the rows each update covered.
struct Progress {
    // Set by feedWatched before each call into the loader, so that a handler can note which call
    // it was run from. Since -1 stands for close, the two fields below start at -2 for a signal
    // that has not come.
    int write = 0;
    int sizedAt = -2, preparedAt = -2;
    struct Update {
        int write, y, rows, width;
    };
    std::vector<Update> updates;
    GdkPixbuf* preparedImage = nullptr;
    // The rows as each update showed them, there and then.
    Rgb shown;
};

// Keeps rows [y, y + rows) of the loader's image as they are now.
void keepShownRows(Progress& s, GdkPixbufLoader* loader, int y, int rows) {
    // Takes the pixels while the signal is being handled. A loader that announced rows too early
    // and filled them in later would give a correct final image, but the copy kept here would
    // differ. The first call makes the copy as large as the whole image; rows not announced stay
    // zero.
    const Rgb now = pixelsOf(gdk_pixbuf_loader_get_pixbuf(loader));
    if (s.shown.bytes.empty()) {
        s.shown.bytes.resize(now.bytes.size());
        s.shown.width = now.width;
        s.shown.height = now.height;
    }
    const size_t rowBytes = size_t(now.width) * 3;
    std::copy_n(now.bytes.begin() + ptrdiff_t(rowBytes * y), rowBytes * rows,
                s.shown.bytes.begin() + ptrdiff_t(rowBytes * y));
}

// Feeds the bytes in equal chunks and records each signal in seen, which must outlive the call's
// handlers. On success the result holds its own reference to the image; on failure it holds the
// error and seen shows how far the loader had come.
PixbufResult feedWatched(const std::vector<uint8_t>& bytes, size_t chunk, Progress& seen) {
    PixbufResult r;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("velm", &r.error);
    g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader*, gint, gint, gpointer p) {
                         auto& s = *static_cast<Progress*>(p);
                         s.sizedAt = s.write;
                     }),
                     &seen);
    g_signal_connect(loader, "area-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, gpointer p) {
                         auto& s = *static_cast<Progress*>(p);
                         s.preparedAt = s.write;
                         s.preparedImage = gdk_pixbuf_loader_get_pixbuf(l);
                     }),
                     &seen);
    g_signal_connect(loader, "area-updated",
                     G_CALLBACK(+[](GdkPixbufLoader* l, gint x, gint y, gint w, gint h, gpointer p) {
                         auto& s = *static_cast<Progress*>(p);
                         EXPECT_EQ(x, 0);
                         s.updates.push_back({s.write, y, h, w});
                         keepShownRows(s, l, y, h);
                     }),
                     &seen);
    bool ok = true;
    // The count goes up after a write has returned, so signals raised within the first write are
    // recorded as 0.
    for (size_t at = 0; ok && at < bytes.size(); at += chunk, ++seen.write)
        ok = gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min(chunk, bytes.size() - at), &r.error);
    if (ok) {
        seen.write = -1;
        ok = gdk_pixbuf_loader_close(loader, &r.error);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    // The loader owns the image, so a reference is added before the loader is released on the next
    // line.
    if (ok) r.pixbuf = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
    g_object_unref(loader);
    return r;
}

// Fed 4 KiB at a time, a page shows as its data comes: the image once the
// first rows have decoded, then each write's rows, in order, each once, as
// gdk-pixbuf's PNG loader reports them; the pixels are the page's.
TEST(PixbufLoaderProgress, EachWriteShowsTheRowsItCompleted) {
    const BilevelImage img = velm::test::randomImage(1700, 2200, 0.08, 12, 77);
    const std::vector<uint8_t> bytes = velm::test::readFile(encode(img, "progressive.velm"));
    const size_t chunk = 4096;
    // Rounded up, so that a last, partly filled chunk counts: 10000 bytes would make 3 writes of
    // 4096.
    const int writes = int((bytes.size() + chunk - 1) / chunk);
    ASSERT_GT(writes, 8) << "a page of several chunks";
    Progress seen;
    const PixbufResult r = feedWatched(bytes, chunk, seen);
    ASSERT_NE(r.pixbuf, nullptr) << r.message();
    EXPECT_TRUE(samePixels(expectedPixels(img, {velm::WHITE, velm::BLACK}), pixelsOf(r.pixbuf)));
    EXPECT_STREQ(gdk_pixbuf_get_option(r.pixbuf, "orientation"), "1");
    EXPECT_EQ(seen.sizedAt, 0);
    EXPECT_EQ(seen.preparedAt, 0) << "the first chunk decodes rows";
    ASSERT_FALSE(seen.updates.empty());
    // next is the row where the following update has to start. Checking y against it rules out
    // gaps, repeats and rows out of order at once, and its final value must be the page's height.
    // lastWrite starts at -2, which no write has as its number.
    int next = 0, lastWrite = -2, writesWithRows = 0;
    for (const auto& u : seen.updates) {
        EXPECT_EQ(u.y, next);
        EXPECT_GT(u.rows, 0);
        EXPECT_EQ(u.width, 1700);
        EXPECT_NE(u.write, lastWrite) << "one update a write";
        if (u.write >= 0) ++writesWithRows;
        lastWrite = u.write;
        next = u.y + u.rows;
    }
    EXPECT_EQ(next, 2200);
    // What each update showed was already the page's, as gdk-pixbuf's own
    // area-updated test asks of a loader.
    EXPECT_TRUE(samePixels(expectedPixels(img, {velm::WHITE, velm::BLACK}), seen.shown));
    // Rows arrive with the data, not at close.
    EXPECT_GE(writesWithRows, writes - 2);
    EXPECT_LT(seen.updates.front().write, 2);
}

// A header claiming 32000 x 32000 pixels on 15 bytes of noise (59 bytes in
// all), fed as a viewer feeds it: refused as damaged with no image made,
// and so no 3 GB of pixels, in one chunk or byte by byte.
TEST(PixbufLoaderProgress, AHugeHeaderOnNoiseMakesNoImage) {
    // The header takes 44 of the 59 bytes. The claim of 1024000000 pixels is within the host's
    // limit of 1073741824, so the refusal must come from the data and not from the size.
    const std::vector<uint8_t> bytes = withData(longHeader(32000, 32000), 15);
    ASSERT_EQ(bytes.size(), 59u);
    for (size_t chunk : {size_t(4096), size_t(1)}) {
        SCOPED_TRACE(std::to_string(chunk) + "-byte chunks");
        Progress seen;
        const PixbufResult r = feedWatched(bytes, chunk, seen);
        EXPECT_EQ(r.pixbuf, nullptr);
        ASSERT_NE(r.error, nullptr);
        EXPECT_NE(r.message().find("Damaged VELM image: coded data damaged at row 1 of 32000"), std::string::npos)
            << r.message();
        // Fed byte by byte, the write numbered 43 brings the 44th byte and completes the header.
        // In one chunk everything happens in write 0.
        EXPECT_EQ(seen.sizedAt, chunk == 1 ? 43 : 0);
        EXPECT_EQ(seen.preparedAt, -2);
        EXPECT_TRUE(seen.updates.empty());
    }
    const std::string path = velm::test::tempPath("huge-noise.velm");
    velm::test::writeFile(path, bytes);
    // The same file through gdk-pixbuf's own reading. message() is empty when there is no error,
    // so the check on the text also fails if nothing was reported.
    const PixbufResult oneShot = loadOneShot(path);
    EXPECT_EQ(oneShot.pixbuf, nullptr);
    EXPECT_NE(oneShot.message().find("coded data damaged at row 1 of 32000"), std::string::npos) << oneShot.message();
}

// The stored orientation, as the project's TIFF writer states it ("other"
// is TIFF's 4, bottom-up), so that gdk_pixbuf_apply_embedded_orientation
// turns the page; every way of loading says it.
TEST(PixbufLoader, TellsTheStoredOrientation) {
    const BilevelImage img = velm::test::randomImage(40, 30, 0.3, 4, 8);
    for (int32_t stored : {1, 4, 7}) {
        SCOPED_TRACE("stored " + std::to_string(stored));
        velm::WriteOptions options;
        options.orientation = stored;
        const std::string path = encode(img, "oriented.velm", options);
        for (const Loading& how : LOADINGS) {
            SCOPED_TRACE(how.name);
            const PixbufResult r = loadAs(how, path);
            ASSERT_NE(r.pixbuf, nullptr) << r.message();
            // The pixbuf's option is text and knows two answers here: stored 1 stays "1", while 4
            // and 7 both become "4".
            EXPECT_STREQ(gdk_pixbuf_get_option(r.pixbuf, "orientation"), stored == 1 ? "1" : "4");
            // Returns a reference of its own even when there is nothing to turn, so it is released
            // apart from r's image.
            GdkPixbuf* turned = gdk_pixbuf_apply_embedded_orientation(r.pixbuf);
            Rgb upright = pixelsOf(turned);
            g_object_unref(turned);
            Rgb expected = expectedPixels(img, {velm::WHITE, velm::BLACK});
            if (stored != 1) {  // bottom-up: the last stored row is the top
                // The copy gives flipped its size before rows are written into it. Of 30 rows, row
                // 0 then takes row 29 and row 29 takes row 0; the order within a row is unchanged,
                // so a loader that turned the page by 180 degrees instead would fail.
                Rgb flipped = expected;
                const size_t rowBytes = size_t(expected.width) * 3;
                for (int y = 0; y < expected.height; ++y)
                    std::memcpy(&flipped.bytes[rowBytes * y], &expected.bytes[rowBytes * (expected.height - 1 - y)],
                                rowBytes);
                expected = flipped;
            }
            EXPECT_TRUE(samePixels(expected, upright));
        }
    }
}

}  // namespace
