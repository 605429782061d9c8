// PNG: 1-bit grey or a palette of up to two colours as they stand; other
// images only through a threshold.
#include "packed_image.h"
#include "velm/raster.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <vector>

namespace velm::raster {

namespace {

[[noreturn]] void pngError(png_structp png, png_const_charp message) {
    auto* path = static_cast<const std::string*>(png_get_error_ptr(png));
    throw readError(*path, std::string("PNG: ") + message);
}
void pngWarning(png_structp, png_const_charp) {}

// Members that clean up even when a constructor throws half-way.
struct StdioFile {
    FILE* f = nullptr;
    ~StdioFile() {
        if (f) std::fclose(f);
    }
};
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

class PngReader : public RasterReader {
public:
    PngReader(const std::string& path, const ReadOptions& options) : path_(path), name_(options.displayName.empty() ? path : options.displayName), lenient_(options.lenient), notes_(options) {
        file_.f = std::fopen(path.c_str(), "rb");
        if (!file_.f) throw readError(path, std::strerror(errno));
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
            info_.xResolution = static_cast<int32_t>(std::lround(xppm * 0.0254));
            info_.yResolution = static_cast<int32_t>(std::lround(yppm * 0.0254));
        }
        const bool interlaced = interlace != PNG_INTERLACE_NONE;
        png_colorp palette = nullptr;
        int entries = 0;
        const bool bilevelPalette = colour == PNG_COLOR_TYPE_PALETTE && depth == 1 &&
                                    png_get_PLTE(png_, info_ptr_, &palette, &entries) && entries >= 1;
        if (depth == 1 && colour == PNG_COLOR_TYPE_GRAY) {
            info_.colours = {BLACK, WHITE};  // PNG grey: 0 is black
        } else if (bilevelPalette) {
            for (int e = 0; e < 2; ++e) {
                const png_color& c = palette[e < entries ? e : 0];
                info_.colours[e] = Colour{c.red, c.green, c.blue};
            }
        } else if (options.threshold) {
            threshold_ = *options.threshold;
            png_set_expand(png_);
            png_set_strip_16(png_);
            png_set_rgb_to_gray_fixed(png_, 1, -1, -1);
            png_color_16 white{0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
            png_set_background(png_, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
            if (interlaced) png_set_interlace_handling(png_);
            png_read_update_info(png_, info_ptr_);
            grey_.resize(png_get_rowbytes(png_, info_ptr_));
            if (interlaced) {
                // Adam7 hands out every row seven times: the page is
                // gathered whole, then thresholded row by row.
                readWhole(grey_.size(), whole_);
            }
            return;
        } else {
            readTwoColours(depth, colour, interlaced);
            return;
        }
        if (interlaced) {
            png_set_interlace_handling(png_);
            png_read_update_info(png_, info_ptr_);
            std::vector<uint8_t> packed;
            const size_t rowBytes = png_get_rowbytes(png_, info_ptr_);
            readWhole(rowBytes, packed);
            image_.allocate(w, h, path_);
            for (uint32_t y = 0; y < h; ++y) {
                std::memcpy(image_.row(y), packed.data() + size_t(y) * rowBytes, image_.rowBytes());
                maskPadding(y);
            }
            buffered_ = true;
        }
    }
    void readRow(uint32_t y, uint8_t* row) override {
        const size_t bytes = (info_.width + 7) / 8;
        if (bytes == 0) return;  // a page of no columns has nothing to copy
        if (buffered_) {
            std::memcpy(row, image_.row(y), bytes);
            return;
        }
        if (failedAt_) {
            blank(row);
            return;
        }
        if (!threshold_) {
            if (!readChecked(row, y)) blank(row);
            else if (info_.width % 8) row[bytes - 1] &= uint8_t(0xFF << (8 - info_.width % 8));
            return;
        }
        const uint8_t* grey = grey_.data();
        if (!whole_.empty()) grey = whole_.data() + size_t(y) * grey_.size();
        else if (!readChecked(grey_.data(), y)) return blank(row);
        std::memset(row, 0, bytes);
        // Ink is bit 1, on white paper.
        for (uint32_t x = 0; x < info_.width; ++x)
            if (grey[x] < *threshold_) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }

private:
    // One row from libpng; false once a read error has been forgiven
    // (--lenient). Throws the error with its row otherwise.
    bool readChecked(uint8_t* buffer, uint32_t y) {
        try {
            png_read_row(png_, buffer, nullptr);
            return true;
        } catch (const Error& e) {
            if (!lenient_) throw readError(path_, e.cause(), y);
            warnKeptRows(notes_, name_, e.cause(), y);
            failedAt_ = y;
            return false;
        }
    }
    void readWhole(size_t rowBytes, std::vector<uint8_t>& out) {
        const uint32_t h = info_.height;
        if (uint64_t(rowBytes) * h > (uint64_t(1) << 30))
            throw readError(path_, "interlaced image too large to gather in memory");
        out.assign(rowBytes * h, 0xFF);
        std::vector<png_bytep> rows(h);
        for (uint32_t y = 0; y < h; ++y) rows[y] = out.data() + size_t(y) * rowBytes;
        try {
            png_read_image(png_, rows.data());
        } catch (const Error& e) {
            // Passes cover the whole page: no row before the damage is whole.
            if (!lenient_) throw;
            warnKeptRows(notes_, name_, e.cause(), 0);
            std::fill(out.begin(), out.end(), 0xFF);
        }
    }
    // Grey, colour and palette images of only two colours, read exactly:
    // each pixel is marked as the first colour seen or not, and once every
    // pixel is known the darker colour becomes ink (bit 1).
    void readTwoColours(int depth, int colour, bool interlaced) {
        png_set_expand(png_);
        png_set_strip_16(png_);
        png_set_gray_to_rgb(png_);
        png_color_16 white{0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
        png_set_background(png_, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
        if (interlaced) png_set_interlace_handling(png_);
        png_read_update_info(png_, info_ptr_);
        const size_t rowBytes = png_get_rowbytes(png_, info_ptr_);
        const uint32_t w = info_.width, h = info_.height;
        image_.allocate(w, h, path_);
        std::vector<uint8_t> rgb, whole;
        if (interlaced) readWhole(rowBytes, whole);
        else rgb.resize(rowBytes);
        std::optional<Colour> first, second;
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* px = nullptr;
            if (interlaced) {
                px = whole.data() + size_t(y) * rowBytes;
            } else if (readChecked(rgb.data(), y)) {
                px = rgb.data();
            } else {
                // Rows not read are paper: unmarked, and kept so below.
                for (uint32_t k = y; k < h; ++k) std::memset(image_.row(k), 0, image_.rowBytes());
                paperFrom_ = y;
                break;
            }
            for (uint32_t x = 0; x < w; ++x) {
                const Colour c{px[3 * x], px[3 * x + 1], px[3 * x + 2]};
                if (!first) first = c;
                if (c == *first) continue;
                if (!second) second = c;
                else if (c != *second)
                    throw readError(path_, "not a bilevel PNG (" + std::to_string(depth) + "-bit " +
                                               describeColour(colour) + " with a third colour at " + std::to_string(x) +
                                               "," + std::to_string(y) + "); convert it with --threshold");
                image_.set(x, y);
            }
        }
        // Marked pixels are the second colour.
        info_.colours = twoColours(first.value_or(WHITE), second);
        const bool secondIsInk = second && *second == info_.colours[1];
        if (!secondIsInk && second) {
            for (uint32_t y = 0; y < std::min(h, paperFrom_); ++y) {
                uint8_t* r = image_.row(y);
                for (size_t i = 0; i < image_.rowBytes(); ++i) r[i] = uint8_t(~r[i]);
                maskPadding(y);
            }
        } else if (!second && first && *first == info_.colours[1]) {
            fillRows(image_, 0, 1);  // a single dark colour: all ink
            if (paperFrom_ < h) fillRows(image_, paperFrom_, 0);
        }
        buffered_ = true;
    }
    void blank(uint8_t* row) const {
        // Paper: the lighter colour's bit value.
        ImageDescription d;
        d.colours = info_.colours;
        const size_t bytes = (info_.width + 7) / 8;
        std::memset(row, d.inkBit() == 1 ? 0x00 : 0xFF, bytes);
        if (info_.width % 8) row[bytes - 1] &= uint8_t(0xFF << (8 - info_.width % 8));
    }
    void maskPadding(uint32_t y) {
        if (image_.width % 8) image_.row(y)[image_.rowBytes() - 1] &= uint8_t(0xFF << (8 - image_.width % 8));
    }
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
    std::string path_;
    std::string name_;  // for warnings
    bool lenient_ = false;
    ReadOptions notes_;  // where notes go
    StdioFile file_;
    PngRead handle_;
    png_structp png_ = nullptr;
    png_infop info_ptr_ = nullptr;
    std::optional<int> threshold_;
    std::optional<uint32_t> failedAt_;
    uint32_t paperFrom_ = UINT32_MAX;
    bool buffered_ = false;
    PackedImage image_;
    std::vector<uint8_t> grey_, whole_;
};

class PngWriter : public RasterWriter {
public:
    PngWriter(const std::string& path, const RasterInfo& info) : path_(path) {
        file_.f = std::fopen(path.c_str(), "wb");
        if (!file_.f) throw writeError(path, std::strerror(errno));
        handle_.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &path_, pngError, pngWarning);
        handle_.info = png_create_info_struct(handle_.png);
        png_ = handle_.png;
        info_ptr_ = handle_.info;
        png_init_io(png_, file_.f);
        png_set_IHDR(png_, info_ptr_, info.width, info.height, 1, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_color palette[2];
        for (int e = 0; e < 2; ++e) palette[e] = {info.colours[e].r, info.colours[e].g, info.colours[e].b};
        png_set_PLTE(png_, info_ptr_, palette, 2);
        if (info.xResolution && info.yResolution && *info.xResolution > 0 && *info.yResolution > 0)
            png_set_pHYs(png_, info_ptr_, static_cast<png_uint_32>(std::lround(*info.xResolution / 0.0254)),
                         static_cast<png_uint_32>(std::lround(*info.yResolution / 0.0254)), PNG_RESOLUTION_METER);
        guarded([&] { png_write_info(png_, info_ptr_); });
    }
    void writeRow(uint32_t, const uint8_t* row) override {
        guarded([&] { png_write_row(png_, row); });
    }
    void finish() override {
        guarded([&] { png_write_end(png_, nullptr); });
        if (std::fflush(file_.f) != 0 || std::ferror(file_.f)) throw writeError(path_, std::strerror(errno));
    }

private:
    // libpng says only "Write Error": the system's cause is in errno.
    template <class F>
    void guarded(F f) {
        errno = 0;
        try {
            f();
        } catch (const Error& e) {
            if (errno) throw writeError(path_, std::strerror(errno));
            throw;
        }
    }

public:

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

}  // namespace velm::raster
