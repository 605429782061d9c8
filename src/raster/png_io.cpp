// PNG: 1-bit grey or a palette of up to two colours as they stand; other
// images through the colour rules, at their own precision.
#include "packed_image.h"
#include "stdio_output.h"
#include "colour_rules.hpp"
#include "velm/results.h"
#include "raster.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <sys/stat.h>
#include <vector>

namespace velm::raster {

namespace {

// The bytes of a PNG's IDAT chunks, by their length fields (0 when the file
// cannot be walked: libpng then says what is wrong).
uint64_t idatBytes(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    uint64_t total = 0;
    unsigned char head[8];
    if (std::fread(head, 1, 8, f) == 8)
        while (std::fread(head, 1, 8, f) == 8) {
            const uint32_t length = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
            if (std::memcmp(head + 4, "IDAT", 4) == 0) total += length;
            if (std::memcmp(head + 4, "IEND", 4) == 0 || std::fseek(f, long(length) + 4, SEEK_CUR) != 0) break;
        }
    std::fclose(f);
    return total;
}

// Turns PNG images into rows of packed bits through libpng, and writes such rows as 1-bit palette
// PNGs. The reader's constructor checks the declared size, sets libpng's transforms and settles
// how readRow gets its rows: 1-bit rows as they stand, samples put to a threshold, or a page
// already gathered in memory. Unless the image was gathered, rows have to be asked for in order,
// as libpng hands out just the next one. libpng's errors arrive as exceptions thrown by its error
// callback; in lenient mode a read error sets failedAt_, and paper stands in for the missing rows.
[[noreturn]] void pngError(png_structp png, png_const_charp message) {
    auto* path = static_cast<const std::string*>(png_get_error_ptr(png));
    throw readError(*path, std::string("PNG: ") + message);
}
// Without a callback libpng would print its warnings to stderr.
void pngWarning(png_structp, png_const_charp) {}

// Members that clean up even when a constructor throws half-way.
struct StdioFile {
    FILE* f = nullptr;
    ~StdioFile() {
        if (f) std::fclose(f);
    }
};
// info may still be null when the destructor runs; libpng accepts that.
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

// Deflate gives at most 1032 bytes for one: a file cannot hold more image
// data than that, whatever its header says.
constexpr uint64_t DEFLATE_RATIO = 1040;

class PngReader : public RasterReader {
public:
    PngReader(const std::string& path, const ReaderOptions& options)
        : path_(path), name_(options.displayName.empty() ? path : options.displayName), lenient_(options.lenient), notes_(options) {
        file_.f = std::fopen(path.c_str(), "rb");
        if (!file_.f) throw Error::ofSystem(VELM_ERR_OPEN_FAILED, path, errno, std::strerror(errno));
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
        struct stat st {};
        const uint64_t fileBytes = ::fstat(fileno(file_.f), &st) == 0 ? uint64_t(st.st_size) : 0;
        const uint64_t raw = (uint64_t(png_get_rowbytes(png_, info_ptr_)) + 1) * h;
        checkDataFor(path, raw, fileBytes, DEFLATE_RATIO);
        // Code far past what the rows take would be inflated to its end
        // after the last row (libpng checks the stream's end): a few bytes
        // of image with gigabytes of zeros behind them cost seconds for
        // nothing. Deflate's stored blocks add 5 bytes in 65535.
        const uint64_t code = idatBytes(path);
        const uint64_t room = raw + raw / 16 + 65536 + (interlace != PNG_INTERLACE_NONE ? 7 * uint64_t(h) : 0);
        if (code > room)
            throw readError(path, "holds " + std::to_string(code) + " bytes of image code, more than an image of " +
                                      std::to_string(raw) + " bytes is ever coded in");
        png_uint_32 xppm, yppm;
        int unit;
        if (png_get_pHYs(png_, info_ptr_, &xppm, &yppm, &unit) && unit == PNG_RESOLUTION_METER) {
            info_.xResolution = resolutionFrom(xppm * 0.0254, w, h, name_);
            info_.yResolution = resolutionFrom(yppm * 0.0254, w, h, name_);
        }
        interlaced_ = interlace != PNG_INTERLACE_NONE;
        // Palette entries, each with its alpha from tRNS.
        png_colorp palette = nullptr;
        int entries = 0;
        if (colour == PNG_COLOR_TYPE_PALETTE) {
            png_get_PLTE(png_, info_ptr_, &palette, &entries);
            png_bytep alpha = nullptr;
            int alphas = 0;
            png_get_tRNS(png_, info_ptr_, &alpha, &alphas, nullptr);
            for (int e = 0; e < entries; ++e)
                palette_.push_back({palette[e].red, palette[e].green, palette[e].blue,
                                    uint8_t(e < alphas ? alpha[e] : 255)});
        }
        png_color_16p grey = nullptr;
        const bool greyTrns = colour == PNG_COLOR_TYPE_GRAY &&
                              png_get_tRNS(png_, info_ptr_, nullptr, nullptr, &grey) && grey != nullptr;
        // Bits as they stand: PNG grey has 0 black; a palette its two
        // entries. Transparent entries are white paper.
        auto onWhite = [](const colour::PaletteEntry& e) {
            const uint8_t rgba[4] = {e.r, e.g, e.b, e.a};
            return colour::toColour(colour::pixelLevel(rgba, 0, {4, 255}), 255);
        };
        std::array<colour::PaletteEntry, 2> bitEntries{};
        for (int bit = 0; bit < 2; ++bit) {
            colour::PaletteEntry& e = bitEntries[bit];
            e = {uint8_t(bit ? 255 : 0), uint8_t(bit ? 255 : 0), uint8_t(bit ? 255 : 0), 255};
            if (colour == PNG_COLOR_TYPE_PALETTE) {
                if (bit < int(palette_.size())) e = palette_[bit];
            } else if (greyTrns && (grey->gray & 1) == bit) {
                e.a = 0;
            }
        }
        auto sameEntry = [](const colour::PaletteEntry& a, const colour::PaletteEntry& b) {
            return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
        };
        // Two entries that differ only where white paper hides it (white
        // opaque and clear): their bits are marks only in the alpha, which
        // the colour rules take from the samples, as for every other PNG.
        const bool hiddenMarks = onWhite(bitEntries[0]) == onWhite(bitEntries[1]) &&
                                 !sameEntry(bitEntries[0], bitEntries[1]) && palette_.size() != 1;
        if (depth == 1 && (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_PALETTE) && !hiddenMarks) {
            for (int bit = 0; bit < 2; ++bit) info_.colours[bit] = onWhite(bitEntries[bit]);
            // A palette of one entry: bit 1 is an index past it.
            oneEntry_ = colour == PNG_COLOR_TYPE_PALETTE && palette_.size() < 2;
            if (palette_.empty() && colour == PNG_COLOR_TYPE_PALETTE) throw readError(path, "PNG: palette image without a palette");
            bits_ = true;
        } else {
            // Samples at their own precision: packed ones a byte each, 16-bit
            // ones in this machine's order; a palette's indexes as they stand
            // (expanded here, past-the-end ones refused); tRNS as alpha.
            png_set_packing(png_);
            const uint16_t one = 1;
            if (depth == 16 && *reinterpret_cast<const uint8_t*>(&one) == 1) png_set_swap(png_);
            if (colour != PNG_COLOR_TYPE_PALETTE && png_get_valid(png_, info_ptr_, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png_);
        }
        if (interlaced_) png_set_interlace_handling(png_);
        png_read_update_info(png_, info_ptr_);
        rowBytes_ = png_get_rowbytes(png_, info_ptr_);
        if (bits_) {
            if (interlaced_) {
                gatherWhole();
                if (failedAt_) return;
                buffered_ = true;
                image_.allocate(w, h, path_);
                for (uint32_t y = 0; y < h; ++y) {
                    std::memcpy(image_.row(y), whole_.data() + size_t(y) * rowBytes_, image_.rowBytes());
                    checkIndexes(image_.row(y), y);
                    maskPadding(image_.row(y));
                }
                whole_.clear();
                whole_.shrink_to_fit();
            }
            return;
        }
        const unsigned channels = png_get_channels(png_, info_ptr_);
        if (colour == PNG_COLOR_TYPE_PALETTE) {
            layout_ = {4, 255};
            rgba_.resize(size_t(w) * 4);
        } else {
            // Unpacked samples keep their own scale (0..3 for 2 bits); grey
            // of 1, 2 or 4 bits with tRNS is widened to 8 bits with its alpha.
            const bool widened = greyTrns && depth < 8;
            layout_ = {channels, depth == 16 ? 65535u : depth < 8 && !widened ? (1u << depth) - 1 : 255u};
        }
        threshold_ = options.threshold;
        samples_.resize(rowBytes_);
        if (interlaced_) gatherWhole();
        if (threshold_) return;
        page_.begin(path_, w, h, layout_, "PNG", std::to_string(depth) + "-bit " + describeColour(colour));
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* row = nextSamples(y);
            if (!row) {
                page_.endAt(y);
                break;
            }
            if (layout_.maxValue == 65535) page_.addRow(y, reinterpret_cast<const uint16_t*>(row));
            else page_.addRow(y, row);
        }
        info_.colours = page_.finish();
        buffered_ = true;
        whole_.clear();
        whole_.shrink_to_fit();
    }
    void readRow(uint32_t y, uint8_t* row) override {
        const size_t bytes = (info_.width + 7) / 8;
        if (bytes == 0) return;  // a page of no columns has nothing to copy
        if (buffered_) {
            std::memcpy(row, page_.image().height ? page_.image().row(y) : image_.row(y), bytes);
            return;
        }
        if (failedAt_) return blank(row);
        if (bits_) {
            if (!readChecked(row, y)) return blank(row);
            checkIndexes(row, y);
            maskPadding(row);
            return;
        }
        const uint8_t* samples = nextSamples(y);
        if (!samples) return blank(row);
        if (layout_.maxValue == 65535)
            colour::thresholdRow(reinterpret_cast<const uint16_t*>(samples), info_.width, layout_, *threshold_, row);
        else
            colour::thresholdRow(samples, info_.width, layout_, *threshold_, row);
    }

private:
    // Row y's samples (a palette's as RGBA), or none once a read error has
    // been forgiven.
    const uint8_t* nextSamples(uint32_t y) {
        const uint8_t* row;
        if (failedAt_) return nullptr;
        if (interlaced_) {
            row = whole_.data() + size_t(y) * rowBytes_;
        } else {
            if (!readChecked(samples_.data(), y)) return nullptr;
            row = samples_.data();
        }
        if (palette_.empty()) return row;
        uint32_t x = 0;
        if (!colour::expandPalette(row, info_.width, palette_.data(), uint32_t(palette_.size()), rgba_.data(), &x))
            badIndex(row[x], x, y);
        return rgba_.data();
    }
    [[noreturn]] void badIndex(unsigned index, uint32_t x, uint32_t y) const {
        throw readError(path_, "PNG: palette index " + std::to_string(index) + " at " + std::to_string(x) + "," +
                                   std::to_string(y) + " is past its " + std::to_string(palette_.size()) +
                                   (palette_.size() == 1 ? " entry" : " entries"));
    }
    void checkIndexes(const uint8_t* row, uint32_t y) const {
        if (!oneEntry_) return;
        for (uint32_t x = 0; x < info_.width; ++x)
            if (row[x >> 3] & (0x80 >> (x & 7))) badIndex(1, x, y);
    }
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
    // Adam7 hands out every row seven times: the page is gathered whole
    // (sized by the data the file can hold, checked above), then read.
    void gatherWhole() {
        const uint32_t h = info_.height;
        // A page of samples, not of bits: capped well below what a few of
        // them at once (convert -j N) could take from the machine.
        if (uint64_t(rowBytes_) * h > (uint64_t(1) << 28))
            throw readError(path_, "interlaced image too large to gather in memory (more than 256 MiB of samples)");
        whole_.assign(rowBytes_ * h, 0);
        std::vector<png_bytep> rows(h);
        for (uint32_t y = 0; y < h; ++y) rows[y] = whole_.data() + size_t(y) * rowBytes_;
        try {
            png_read_image(png_, rows.data());
        } catch (const Error& e) {
            // Passes cover the whole page: no row before the damage is whole.
            if (!lenient_) throw;
            warnKeptRows(notes_, name_, e.cause(), 0);
            failedAt_ = 0;  // every row is paper
        }
    }
    void blank(uint8_t* row) const {
        // Paper: the lighter colour's bit value.
        const size_t bytes = (info_.width + 7) / 8;
        std::memset(row, velm::inkBitOf(info_.colours[0], info_.colours[1]) == 1 ? 0x00 : 0xFF, bytes);
        maskPadding(row);
    }
    void maskPadding(uint8_t* row) const {
        if (info_.width % 8) row[info_.width / 8] &= uint8_t(0xFF << (8 - info_.width % 8));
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
    ReaderOptions notes_;  // where notes go
    StdioFile file_;
    PngRead handle_;
    png_structp png_ = nullptr;
    png_infop info_ptr_ = nullptr;
    bool interlaced_ = false, bits_ = false, oneEntry_ = false, buffered_ = false;
    size_t rowBytes_ = 0;
    colour::Layout layout_;
    std::vector<colour::PaletteEntry> palette_;
    std::optional<int> threshold_;
    std::optional<uint32_t> failedAt_;
    PackedImage image_;
    TwoColourPage page_;
    std::vector<uint8_t> samples_, rgba_, whole_;
};

class PngWriter : public RasterWriter {
public:
    // path_ names the output in messages (libpng's too): the user's name.
    PngWriter(const std::string& path, const std::string& name, const RasterInfo& info)
        : path_(name), file_(path, name) {
        handle_.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &path_, pngError, pngWarning);
        handle_.info = png_create_info_struct(handle_.png);
        png_ = handle_.png;
        info_ptr_ = handle_.info;
        png_init_io(png_, file_.stream());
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
        file_.close();
    }

private:
    // libpng says only "Write Error": the system's cause is in errno.
    template <class F>
    void guarded(F f) {
        // A value left by an earlier call would otherwise be given as the cause.
        errno = 0;
        try {
            f();
        } catch (const Error& e) {
            // With errno still 0 the trouble is not the system's, so libpng's own message goes on.
            if (errno) throw writeError(path_, std::strerror(errno));
            throw;
        }
    }

public:

private:
    std::string path_;
    StdioOutput file_;
    PngWrite handle_;
    png_structp png_ = nullptr;
    png_infop info_ptr_ = nullptr;
};

}  // namespace

std::unique_ptr<RasterReader> openPng(const std::string& path, const ReaderOptions& options) {
    return std::make_unique<PngReader>(path, options);
}

std::unique_ptr<RasterWriter> createPng(const std::string& path, const RasterInfo& info, const std::string& name) {
    return std::make_unique<PngWriter>(path, name.empty() ? path : name, info);
}

}  // namespace velm::raster
