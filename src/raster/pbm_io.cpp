// PBM, raw (P4) and plain (P1), 1 = black.
#include "packed_image.h"
#include "stdio_output.h"
#include "colour_rules.hpp"
#include "raster.hpp"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velm::raster {

namespace {

// Reads the netpbm formats into rows of packed bits and writes raw PBM. openPbm looks at the two
// magic bytes and picks a reader, whose constructor parses the header and leaves the stream at the
// first sample. Rows then have to be asked for in order from 0, since nothing seeks to y; the
// exception is a grey or colour image opened without a threshold, which is read whole in the
// constructor and served from memory. PbmWriter appends rows in the order of the calls, and finish
// comes last, to bring out write errors still held in the stdio buffer.
struct File {
    FILE* f = nullptr;
    ~File() {
        if (f) std::fclose(f);
    }
};

// The bytes a stream holds: a file's size, or a memory stream's; nothing
// when it cannot say.
std::optional<uint64_t> streamBytes(std::FILE* f) {
    const int fd = fileno(f);
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return std::nullopt;
        return uint64_t(st.st_size);
    }
    const long at = std::ftell(f);
    if (at < 0 || std::fseek(f, 0, SEEK_END) != 0) return std::nullopt;
    const long end = std::ftell(f);
    if (std::fseek(f, at, SEEK_SET) != 0 || end < 0) return std::nullopt;
    return uint64_t(end);
}

constexpr int MAX_NUMBER_DIGITS = 10;  // 4294967295

// A PAM header's value: digits only, at most MAX_NUMBER_DIGITS of them;
// -1 otherwise.
long long pamNumber(const std::string& text) {
    if (text.empty() || text.size() > size_t(MAX_NUMBER_DIGITS)) return -1;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

int ink(const RasterInfo& info) { return velm::inkBitOf(info.colours[0], info.colours[1]); }

void skipComment(FILE* f) {
    int c;
    do c = std::fgetc(f);
    while (c != '\n' && c != EOF);
}

// A header number (or a plain sample) as netpbm reads it: whitespace and
// comments before it; the character after it ends it, and a comment there
// runs to its line's end and ends it in its place. -1 when there is none,
// or when it passes 32 bits (reckoned in 64, as long has 32 on some targets).
long long netpbmNumber(FILE* f) {
    int c = std::fgetc(f);
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#') {
        if (c == '#') skipComment(f);
        c = std::fgetc(f);
    }
    if (c < '0' || c > '9') return -1;
    long long v = 0;
    int digits = 0;
    while (c >= '0' && c <= '9') {
        v = v * 10 + (c - '0');
        // Past 32 bits, or longer than any 32-bit number is written (zeros
        // in front included): not a number a header or sample can hold.
        if (v > 0xFFFFFFFFLL || ++digits > MAX_NUMBER_DIGITS) return -1;
        c = std::fgetc(f);
    }
    if (c == '#') skipComment(f);
    return v;
}

class PbmReader : public RasterReader {
public:
    // `file` stands after the magic ("P4" raw, "P1" plain).
    PbmReader(const std::string& path, bool plain, File&& file, const ReaderOptions& options)
        : path_(path), name_(options.displayName.empty() ? path : options.displayName), notes_(options) {
        file_.f = file.f;
        file.f = nullptr;
        plain_ = plain;
        const long long w = number(), h = number();
        if (w < 0 || h < 0 || w > 0xFFFFFFFFLL || h > 0xFFFFFFFFLL) throw readError(path, "bad PBM header");
        info_.width = static_cast<uint32_t>(w);
        info_.height = static_cast<uint32_t>(h);
        checkDeclaredPixels(path, info_.width, info_.height, options);
        // number() has taken the single whitespace that ends the header.
    }
    void readRow(uint32_t y, uint8_t* row) override {
        const size_t bytes = (info_.width + 7) / 8;
        if (bytes == 0) return;  // a page of no columns has nothing to copy
        if (ended_) {  // --lenient, past where the data ended: paper
            std::memset(row, 0, bytes);
            return;
        }
        if (!readData(row, bytes)) {
            if (!notes_.lenient) throw readError(path_, "PBM data ends", y);
            warnKeptRows(notes_, name_, "PBM data ends", y);
            ended_ = true;
            std::memset(row, 0, bytes);
            return;
        }
        if (y + 1 == info_.height) noteMoreImages();
    }

private:
    bool readData(uint8_t* row, size_t bytes) {
        if (!plain_) return std::fread(row, 1, bytes, file_.f) == bytes;
        std::memset(row, 0, bytes);
        for (uint32_t x = 0; x < info_.width; ++x) {
            int c = std::fgetc(file_.f);
            while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#') {
                if (c == '#') skipComment(file_.f);
                c = std::fgetc(file_.f);
            }
            if (c != '0' && c != '1') return false;
            if (c == '1') row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
        return true;
    }
    // A netpbm stream may hold many images one after another: only the
    // first is read, and the reader says so.
    void noteMoreImages() {
        int c = std::fgetc(file_.f);
        while (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = std::fgetc(file_.f);
        if (c != 'P') return;
        const int kind = std::fgetc(file_.f);
        if (kind >= '1' && kind <= '7')
            readerNote(notes_, name_ + ": holds more than one image; took the first (one image a file is read)");
    }

    long long number() { return netpbmNumber(file_.f); }
    std::string path_, name_;
    ReaderOptions notes_;  // where notes go, and whether to keep rows past a cut
    File file_;
    bool plain_ = false;
    bool ended_ = false;
};

// PGM, PPM and PAM (P2, P3, P5, P6, P7): a BLACKANDWHITE PAM is bilevel as
// it stands; others are thresholded, or read exactly when they hold only
// two colours.
class PnmReader : public RasterReader {
public:
    PnmReader(const std::string& path, int kind, File&& file, const ReaderOptions& options)
        : path_(path), kind_(kind), threshold_(options.threshold) {
        file_.f = file.f;
        file.f = nullptr;
        if (kind == '7') readPamHeader();
        else {
            const long long w = number(), h = number(), m = number();
            if (w < 0 || h < 0 || m < 1 || m > 65535) throw readError(path, "bad netpbm header");
            width_ = uint32_t(w), height_ = uint32_t(h), maxval_ = unsigned(m);
            depth_ = kind == '3' || kind == '6' ? 3 : 1;
        }
        plain_ = kind == '2' || kind == '3';
        info_.width = width_;
        info_.height = height_;
        checkDeclaredPixels(path, width_, height_, options);
        // A row's samples are held at once: bounded before the header's
        // numbers are believed.
        if (uint64_t(width_) * depth_ > (uint64_t(1) << 26)) throw readError(path, "netpbm image too wide");
        samples_.resize(size_t(width_) * depth_);
        // The whole page is held for the two-colour test: only for the data
        // the file has (a raw sample is one or two bytes, a plain one at
        // least a digit).
        const std::optional<uint64_t> fileBytes = streamBytes(file_.f);
        if (!threshold_ && !bilevelPam_ && fileBytes)
            checkDataFor(path, uint64_t(width_) * height_ * depth_ * (maxval_ > 255 && !plain_ ? 2 : 1), *fileBytes,
                         1);
        if (bilevelPam_) {
            info_.colours = {BLACK, WHITE};  // BLACKANDWHITE: 0 is black
            return;
        }
        if (threshold_) return;
        readTwoColours();
    }
    void readRow(uint32_t y, uint8_t* row) override {
        const size_t bytes = (info_.width + 7) / 8;
        if (bytes == 0) return;  // a page of no columns has nothing to copy
        if (buffered_) {
            std::memcpy(row, page_.image().row(y), bytes);
            return;
        }
        readSamples(y);
        if (!bilevelPam_) return colour::thresholdRow(samples_.data(), width_, layout(), *threshold_, row);
        std::memset(row, 0, bytes);
        for (uint32_t x = 0; x < width_; ++x)
            if (sample(x, 0) != 0) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }

private:
    void readPamHeader() {
        std::string line, tupltype;
        long long w = -1, h = -1, d = -1, m = -1;
        for (;;) {
            line.clear();
            int c;
            while ((c = std::fgetc(file_.f)) != EOF && c != '\n') line += char(c);
            if (c == EOF) throw readError(path_, "bad PAM header");
            if (line.empty() || line[0] == '#') continue;
            // The key, then its value up to the end of the line (spaces
            // around it dropped): a value is taken whole or refused.
            const size_t keyStart = line.find_first_not_of(" \t\r");
            if (keyStart == std::string::npos) continue;
            const size_t keyEnd = std::min(line.find_first_of(" \t\r", keyStart), line.size());
            const std::string k = line.substr(keyStart, keyEnd - keyStart);
            const size_t valueStart = std::min(line.find_first_not_of(" \t\r", keyEnd), line.size());
            const size_t valueEnd = line.find_last_not_of(" \t\r");
            const std::string value =
                valueEnd == std::string::npos || valueEnd < valueStart ? "" : line.substr(valueStart, valueEnd + 1 - valueStart);
            if (k == "ENDHDR") break;
            long long* field = k == "WIDTH" ? &w : k == "HEIGHT" ? &h : k == "DEPTH" ? &d : k == "MAXVAL" ? &m : nullptr;
            if (field) {
                *field = pamNumber(value);
                if (*field < 0) throw readError(path_, "bad PAM header (" + k + " " + value.substr(0, 24) +
                                                           (value.size() > 24 ? "..." : "") + ")");
            } else if (k == "TUPLTYPE") {
                tupltype = value;
            }
        }
        if (w < 0 || h < 0 || w > 0xFFFFFFFFLL || h > 0xFFFFFFFFLL || d < 1 || d > 4 || m < 1 || m > 65535)
            throw readError(path_, "bad PAM header");
        width_ = uint32_t(w), height_ = uint32_t(h), depth_ = unsigned(d), maxval_ = unsigned(m);
        // BLACKANDWHITE keeps its bits (0 black); with _ALPHA its second
        // sample is alpha, laid on white by the colour rules as for every
        // other tuple type that has it.
        bilevelPam_ = tupltype == "BLACKANDWHITE" && maxval_ == 1 && depth_ == 1;
    }
    long long number() { return netpbmNumber(file_.f); }
    void readSamples(uint32_t y) {
        const size_t n = samples_.size();
        if (plain_) {
            for (size_t i = 0; i < n; ++i) {
                const long long v = number();
                if (v < 0 || v > static_cast<long long>(maxval_)) throw readError(path_, "netpbm data ends or is bad", y);
                samples_[i] = uint16_t(v);
            }
            return;
        }
        const size_t width = maxval_ > 255 ? 2 : 1;
        raw_.resize(n * width);
        if (std::fread(raw_.data(), 1, raw_.size(), file_.f) != raw_.size())
            throw readError(path_, "netpbm data ends", y);
        for (size_t i = 0; i < n; ++i)
            samples_[i] = width == 2 ? uint16_t(raw_[2 * i] << 8 | raw_[2 * i + 1]) : raw_[i];
    }
    unsigned sample(uint32_t x, unsigned k) const { return samples_[size_t(x) * depth_ + k]; }
    colour::Layout layout() const { return {depth_, maxval_}; }
    void readTwoColours() {
        const char* what = kind_ == '7' ? "PAM" : depth_ == 3 ? "PPM" : "PGM";
        page_.begin(path_, width_, height_, layout(), what, "");
        buffered_ = true;
        if (width_ > 0)
            for (uint32_t y = 0; y < height_; ++y) {
                readSamples(y);
                page_.addRow(y, samples_.data());
            }
        info_.colours = page_.finish();
    }
    std::string path_;
    int kind_;
    File file_;
    std::optional<int> threshold_;
    uint32_t width_ = 0, height_ = 0;
    unsigned depth_ = 1, maxval_ = 255;
    bool plain_ = false, bilevelPam_ = false, buffered_ = false;
    std::vector<uint16_t> samples_;
    std::vector<uint8_t> raw_;
    TwoColourPage page_;
};

class PbmWriter : public RasterWriter {
public:
    // Onto `output` (a file opened as every output is), or else onto
    // `stream`, which the writer takes and closes.
    PbmWriter(const std::string& path, std::unique_ptr<StdioOutput> output, File&& stream, const RasterInfo& info)
        : path_(path), info_(info), output_(std::move(output)) {
        stream_.f = stream.f;
        stream.f = nullptr;
        invert_ = ink(info) == 0;
        row_.resize((info.width + 7) / 8);
        std::fprintf(out(), "P4\n%u %u\n", info.width, info.height);
    }
    void writeRow(uint32_t, const uint8_t* row) override {
        if (row_.empty()) return;
        for (size_t i = 0; i < row_.size(); ++i) row_[i] = invert_ ? static_cast<uint8_t>(~row[i]) : row[i];
        // The bits past the width are zero, as netpbm writes them.
        if (info_.width % 8) row_.back() &= static_cast<uint8_t>(0xFF << (8 - info_.width % 8));
        if (std::fwrite(row_.data(), 1, row_.size(), out()) != row_.size())
            throw writeError(path_, std::strerror(errno));
    }
    void finish() override {
        if (output_) return output_->close();
        std::FILE* f = stream_.f;
        stream_.f = nullptr;
        errno = 0;
        const bool flushed = std::fflush(f) == 0 && !std::ferror(f);
        const int e = errno;
        if (std::fclose(f) != 0 || !flushed) throw writeError(path_, std::strerror(e ? e : errno));
    }

private:
    std::FILE* out() const { return output_ ? output_->stream() : stream_.f; }
    std::string path_;
    RasterInfo info_;
    std::unique_ptr<StdioOutput> output_;
    File stream_;
    bool invert_ = false;
    std::vector<uint8_t> row_;
};

}  // namespace

std::unique_ptr<RasterReader> openPbm(std::FILE* stream, const std::string& name, const ReaderOptions& options) {
    File file;
    file.f = stream;
    const int p = std::fgetc(file.f), kind = std::fgetc(file.f);
    if (p == 'P' && (kind == '2' || kind == '3' || kind == '5' || kind == '6' || kind == '7'))
        return std::make_unique<PnmReader>(name, kind, std::move(file), options);
    if (p != 'P' || (kind != '4' && kind != '1')) throw readError(name, "not a PBM file");
    return std::make_unique<PbmReader>(name, kind == '1', std::move(file), options);
}

std::unique_ptr<RasterReader> openPbm(const std::string& path, const ReaderOptions& options) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw readError(path, std::strerror(errno));
    return openPbm(f, path, options);
}

std::unique_ptr<RasterWriter> createPbm(std::FILE* stream, const std::string& name, const RasterInfo& info) {
    File file;
    file.f = stream;
    return std::make_unique<PbmWriter>(name, nullptr, std::move(file), info);
}

std::unique_ptr<RasterWriter> createPbm(const std::string& path, const RasterInfo& info, const std::string& name) {
    const std::string& shown = name.empty() ? path : name;
    return std::make_unique<PbmWriter>(shown, std::make_unique<StdioOutput>(path, shown), File{}, info);
}

}  // namespace velm::raster
