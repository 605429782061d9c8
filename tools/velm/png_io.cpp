// PNG: 1-bit grey or a palette of up to two colours as they stand; other
// images only through a threshold.
#include "raster.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <vector>

namespace velm::tool {

namespace {

// libpng must not get control back from its error handler, so the throw abandons the failed call
// and lands with whoever called the reader or writer. The error pointer is the address of that
// object's path_, so the object has to stay where it is while the png struct is in use.
[[noreturn]] void pngError(png_structp png, png_const_charp message) {
    auto* path = static_cast<const std::string*>(png_get_error_ptr(png));
    throw FileError(*path, std::string("PNG: ") + message);
}
// Without a handler of its own, libpng would print warnings to standard error.
void pngWarning(png_structp, png_const_charp) {}

// Members that clean up even when a constructor throws half-way.
struct StdioFile {
    FILE* f = nullptr;
    ~StdioFile() {
        if (f) std::fclose(f);
    }
};
// Also right when png was made and info was not: libpng's destroy call accepts a null info.
struct PngRead {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngRead() {
        if (png) png_destroy_read_struct(&png, &info, nullptr);
    }
};
struct PngWrite {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWrite() {
        if (png) png_destroy_write_struct(&png, &info);
    }
};

// The constructor reads the header and settles how rows are served: bilevel files pass through as
// packed bits, others become 8-bit grey that readRow compares with the threshold. A file it can do
// neither with is refused there, before a row is asked for.
class PngReader : public RasterReader {
public:
    PngReader(const std::string& path, const ReadOptions& options) : path_(path) {
        file_.f = std::fopen(path.c_str(), "rb");
        if (!file_.f) throw FileError(path, std::strerror(errno));
        handle_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &path_, pngError, pngWarning);
        handle_.info = png_create_info_struct(handle_.png);
        png_ = handle_.png;
        info_ptr_ = handle_.info;
        png_init_io(png_, file_.f);
        png_read_info(png_, info_ptr_);
        png_uint_32 w, h;
        int depth, colour, interlace;
        png_get_IHDR(png_, info_ptr_, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
        info_.width = w;
        info_.height = h;
        checkDeclaredPixels(path, w, h, options);
        png_uint_32 xppm, yppm;
        int unit;
        if (png_get_pHYs(png_, info_ptr_, &xppm, &yppm, &unit) && unit == PNG_RESOLUTION_METER) {
            // pHYs counts pixels per metre and an inch is 0.0254 m: 7874 * 0.0254 = 199.9996,
            // which rounds to 200 dpi. Truncating would give 199. Without a pHYs in metres both
            // resolutions stay empty.
            info_.xResolution = static_cast<int32_t>(std::lround(xppm * 0.0254));
            info_.yResolution = static_cast<int32_t>(std::lround(yppm * 0.0254));
        }
        if (interlace != PNG_INTERLACE_NONE && !options.threshold)
            throw FileError(path, "interlaced PNG; convert it with --threshold");
        png_colorp palette = nullptr;
        int entries = 0;
        // Depth 1 is required because the rows are passed on unconverted; a two-entry palette
        // stored at 2, 4 or 8 bits goes to the threshold instead.
        const bool bilevelPalette = colour == PNG_COLOR_TYPE_PALETTE && depth == 1 &&
                                    png_get_PLTE(png_, info_ptr_, &palette, &entries) && entries >= 1;
        if (depth == 1 && colour == PNG_COLOR_TYPE_GRAY) {
            info_.colours = {BLACK, WHITE};  // PNG grey: 0 is black
        } else if (bilevelPalette) {
            for (int e = 0; e < 2; ++e) {
                // A palette of one entry lends its colour to bit 1 too, so the second read stays
                // inside the palette.
                const png_color& c = palette[e < entries ? e : 0];
                info_.colours[e] = Colour{c.red, c.green, c.blue};
            }
        } else if (options.threshold) {
            // info_.colours keeps its default of white for 0 and black for 1 here, which is what
            // readRow's ink bits mean.
            threshold_ = *options.threshold;
            // These calls together leave one grey byte per pixel, which readRow relies on when it
            // indexes by x. Expanding turns palettes and small depths into whole bytes and
            // transparency into alpha, strip_16 cuts samples to 8 bits, and the two -1s select
            // libpng's default colour weights.
            png_set_expand(png_);
            png_set_strip_16(png_);
            png_set_rgb_to_gray_fixed(png_, 1, -1, -1);
            png_color_16 white{0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
            // Blends alpha over white, so fully transparent pixels become paper, whatever colour
            // is stored beneath them.
            png_set_background(png_, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
            if (interlace != PNG_INTERLACE_NONE) passes_ = png_set_interlace_handling(png_);
            // Has to follow every transform and the interlace call: png_get_rowbytes reports the
            // converted row size only after this update.
            png_read_update_info(png_, info_ptr_);
            grey_.resize(png_get_rowbytes(png_, info_ptr_));
            if (passes_ > 1) {
                // Interlaced passes each touch the whole image, so it must all be held at once,
                // here up to 2^28 bytes: 16384 x 16384 just fits, one more row does not. The
                // 64-bit product keeps the test itself from overflowing.
                if (uint64_t(grey_.size()) * h > (uint64_t(1) << 28))
                    throw FileError(path, "interlaced image too large to convert with --threshold");
                whole_.resize(size_t(grey_.size()) * h);
                std::vector<png_bytep> rows(h);
                for (uint32_t y = 0; y < h; ++y) rows[y] = whole_.data() + size_t(y) * grey_.size();
                png_read_image(png_, rows.data());
            }
        } else {
            throw FileError(path, "not a bilevel PNG (" + std::to_string(depth) + "-bit " +
                                      describeColour(colour) + "); convert it with --threshold");
        }
    }
    void readRow(uint32_t y, uint8_t* row) override {
        // Only the converting branch sets threshold_, so 1-bit grey and palette files come this
        // way even when the options name a threshold.
        if (!threshold_) {
            png_read_row(png_, row, nullptr);
            return;
        }
        const uint8_t* grey = grey_.data();
        // An interlaced image was decoded in the constructor, so y selects its row. Otherwise
        // libpng decodes the next row in the file whatever y is, and callers must ask in order.
        if (passes_ > 1) grey = whole_.data() + size_t(y) * grey_.size();
        else png_read_row(png_, grey_.data(), nullptr);
        // The loop only sets bits, so the row must start as all paper. With a threshold of 128,
        // grey 127 is ink and 128 is not.
        std::memset(row, 0, (info_.width + 7) / 8);
        // Ink is bit 1, on white paper.
        for (uint32_t x = 0; x < info_.width; ++x)
            if (grey[x] < *threshold_) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }

private:
    static std::string describeColour(int colour) {
        switch (colour) {
        case PNG_COLOR_TYPE_GRAY: return "grey";
        case PNG_COLOR_TYPE_PALETTE: return "palette";
        case PNG_COLOR_TYPE_RGB: return "RGB";
        case PNG_COLOR_TYPE_RGB_ALPHA: return "RGBA";
        case PNG_COLOR_TYPE_GRAY_ALPHA: return "grey with alpha";
        }
        return "colour";
    }
    // Members are destroyed in reverse order: handle_ frees the png struct before file_ closes the
    // stream it uses, and path_ outlives both. png_ and info_ptr_ are plain copies that own
    // nothing.
    std::string path_;
    StdioFile file_;
    PngRead handle_;
    png_structp png_ = nullptr;
    png_infop info_ptr_ = nullptr;
    std::optional<int> threshold_;
    int passes_ = 1;
    std::vector<uint8_t> grey_, whole_;
};

class PngWriter : public RasterWriter {
public:
    PngWriter(const std::string& path, const RasterInfo& info) : path_(path) {
        file_.f = std::fopen(path.c_str(), "wb");
        if (!file_.f) throw FileError(path, std::strerror(errno));
        handle_.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &path_, pngError, pngWarning);
        handle_.info = png_create_info_struct(handle_.png);
        png_ = handle_.png;
        info_ptr_ = handle_.info;
        png_init_io(png_, file_.f);
        // With a 1-bit palette image, bit value e is palette entry e, so any pair of colours can
        // be written without changing the rows.
        png_set_IHDR(png_, info_ptr_, info.width, info.height, 1, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_color palette[2];
        for (int e = 0; e < 2; ++e) palette[e] = {info.colours[e].r, info.colours[e].g, info.colours[e].b};
        png_set_PLTE(png_, info_ptr_, palette, 2);
        // Written only when both resolutions are known and positive. 200 dpi becomes 7874 pixels
        // per metre, which the reader rounds back to 200.
        if (info.xResolution && info.yResolution && *info.xResolution > 0 && *info.yResolution > 0)
            png_set_pHYs(png_, info_ptr_, static_cast<png_uint_32>(std::lround(*info.xResolution / 0.0254)),
                         static_cast<png_uint_32>(std::lround(*info.yResolution / 0.0254)), PNG_RESOLUTION_METER);
        png_write_info(png_, info_ptr_);
    }
    // The row number is ignored: rows go out in the order they arrive, so they must come from the
    // top, exactly as many as the height.
    void writeRow(uint32_t, const uint8_t* row) override { png_write_row(png_, row); }
    // Flushing here brings out late write errors such as a full disk; the destructor's fclose
    // result is not looked at.
    void finish() override {
        png_write_end(png_, nullptr);
        if (std::fflush(file_.f) != 0 || std::ferror(file_.f)) throw FileError(path_, std::strerror(errno));
    }

private:
    std::string path_;
    StdioFile file_;
    PngWrite handle_;
    png_structp png_ = nullptr;
    png_infop info_ptr_ = nullptr;
};

}  // namespace

std::unique_ptr<RasterReader> openPng(const std::string& path, const ReadOptions& options) {
    return std::make_unique<PngReader>(path, options);
}

std::unique_ptr<RasterWriter> createPng(const std::string& path, const RasterInfo& info) {
    return std::make_unique<PngWriter>(path, info);
}

}  // namespace velm::tool
