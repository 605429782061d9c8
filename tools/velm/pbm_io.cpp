// PBM, raw (P4) and plain (P1), 1 = black.
#include "raster.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace velm::tool {

namespace {

// Closes the stream on destruction. As a member it is destroyed even when the owner's constructor
// throws, so a rejected header does not leak the handle.
struct File {
    FILE* f = nullptr;
    ~File() {
        if (f) std::fclose(f);
    }
};

// Gives the bit value that stands for ink under the image's two colours, as ImageDescription
// decides it.
int ink(const RasterInfo& info) {
    ImageDescription d;
    d.colours = info.colours;
    return d.inkBit();
}

// Reads straight through the file without seeking, so rows must be asked for once each, from 0
// upwards; y serves only the error messages.
class PbmReader : public RasterReader {
public:
    PbmReader(const std::string& path, const ReadOptions& options) : path_(path) {
        file_.f = std::fopen(path.c_str(), "rb");
        if (!file_.f) throw FileError(path, std::strerror(errno));
        const int p = std::fgetc(file_.f), kind = std::fgetc(file_.f);
        if (p != 'P' || (kind != '4' && kind != '1')) throw FileError(path, "not a PBM file");
        plain_ = kind == '1';
        const long w = number(), h = number();
        // number() answers -1 for a missing or too large value, which the tests for negatives
        // catch.
        if (w < 0 || h < 0 || w > 0xFFFFFFFFL || h > 0xFFFFFFFFL) throw FileError(path, "bad PBM header");
        info_.width = static_cast<uint32_t>(w);
        info_.height = static_cast<uint32_t>(h);
        checkDeclaredPixels(path, info_.width, info_.height, options);
        // number() has taken the single whitespace that ends the header.
    }
    void readRow(uint32_t y, uint8_t* row) override {
        const size_t bytes = (info_.width + 7) / 8;
        if (!plain_) {
            if (std::fread(row, 1, bytes, file_.f) != bytes) throw FileError(path_, "PBM data ends at row " + std::to_string(y));
            return;
        }
        // The loop below only sets bits, so the row has to start out as zeros.
        std::memset(row, 0, bytes);
        for (uint32_t x = 0; x < info_.width; ++x) {
            int c = std::fgetc(file_.f);
            // Whitespace between plain digits is optional: "101" and "1 0 1" give the same three
            // pixels.
            while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#') {
                if (c == '#') skipComment();
                c = std::fgetc(file_.f);
            }
            if (c != '0' && c != '1') throw FileError(path_, "PBM data ends at row " + std::to_string(y));
            // The leftmost pixel is the highest bit: x = 10 lands in byte 1 with mask 0x80 >> 2 =
            // 0x20.
            if (c == '1') row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
    }

private:
    void skipComment() {
        int c;
        do c = std::fgetc(file_.f);
        while (c != '\n' && c != EOF);
    }
    // Skips whitespace and comments, then reads a decimal number and consumes the character after
    // it. Returns -1 if no digit comes next or the value exceeds 32 bits.
    long number() {
        int c = std::fgetc(file_.f);
        for (;;) {
            if (c == '#') {
                skipComment();
                c = std::fgetc(file_.f);
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                c = std::fgetc(file_.f);
            } else {
                break;
            }
        }
        if (c < '0' || c > '9') return -1;
        long v = 0;
        while (c >= '0' && c <= '9') {
            v = v * 10 + (c - '0');
            if (v > 0xFFFFFFFFL) return -1;
            c = std::fgetc(file_.f);
        }
        // A comment may follow the digits directly. In "10#note" the # is put back so that the
        // next call sees it and skips the whole comment instead of reading its text as a number.
        if (c == '#') std::ungetc(c, file_.f);
        return v;
    }
    std::string path_;
    File file_;
    bool plain_ = false;
};

// Writes raw P4 in the order of the calls, ignoring the row number, so rows must arrive from the
// top down. Call finish() after the last one to learn of late write errors.
class PbmWriter : public RasterWriter {
public:
    PbmWriter(const std::string& path, const RasterInfo& info) : path_(path), info_(info) {
        file_.f = std::fopen(path.c_str(), "wb");
        if (!file_.f) throw FileError(path, std::strerror(errno));
        // PBM fixes 1 as black, so rows whose ink bit is 0 must be inverted on the way out.
        invert_ = ink(info) == 0;
        row_.resize((info.width + 7) / 8);
        std::fprintf(file_.f, "P4\n%u %u\n", info.width, info.height);
    }
    void writeRow(uint32_t, const uint8_t* row) override {
        const uint8_t* out = row;
        if (invert_) {
            // The caller's row is const, so the inverted copy goes into row_, whose size is also
            // the byte count of each write.
            for (size_t i = 0; i < row_.size(); ++i) row_[i] = static_cast<uint8_t>(~row[i]);
            out = row_.data();
        }
        if (std::fwrite(out, 1, row_.size(), file_.f) != row_.size()) throw FileError(path_, std::strerror(errno));
    }
    void finish() override {
        // Flushing here brings out errors such as a full disk while they can still be thrown; the
        // result of fclose in the destructor is dropped.
        if (std::fflush(file_.f) != 0 || std::ferror(file_.f)) throw FileError(path_, std::strerror(errno));
    }

private:
    std::string path_;
    RasterInfo info_;
    File file_;
    bool invert_ = false;
    std::vector<uint8_t> row_;
};

}  // namespace

std::unique_ptr<RasterReader> openPbm(const std::string& path, const ReadOptions& options) {
    return std::make_unique<PbmReader>(path, options);
}

std::unique_ptr<RasterWriter> createPbm(const std::string& path, const RasterInfo& info) {
    return std::make_unique<PbmWriter>(path, info);
}

}  // namespace velm::tool
