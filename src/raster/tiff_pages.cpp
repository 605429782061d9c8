// Multi-page G4 TIFF through libtiff, with errors kept per file rather than
// in libtiff's process-wide handlers.
#include "tiff_pages.h"

#include "velm/output_file.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

namespace velm::raster {

namespace {

int keepMessage(TIFF*, void* userData, const char*, const char* fmt, va_list args) {
    auto* message = static_cast<std::string*>(userData);
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, args);
    if (message->empty()) *message = buf;  // the first says most
    return 1;
}
// Warnings are dropped, but for the CCITT decoder's word of damage.
int keepDamage(TIFF* tif, void* userData, const char* module, const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, copy);
    va_end(copy);
    if (isCcittDamage(buf)) keepMessage(tif, userData, module, fmt, args);
    return 1;
}

// libtiff's options that send its messages to `message`.
struct Options {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    explicit Options(std::string* message) {
        TIFFOpenOptionsSetErrorHandlerExtR(opts, keepMessage, message);
        TIFFOpenOptionsSetWarningHandlerExtR(opts, keepDamage, message);
    }
    ~Options() { TIFFOpenOptionsFree(opts); }
};

std::string cause(const std::string& message, const char* fallback) {
    return message.empty() ? fallback : "TIFF: " + message;
}

}  // namespace

bool isCcittDamage(const char* warning) { return std::strstr(warning, " at line ") != nullptr; }

std::string ccittCause(const std::string& message, uint32_t height) {
    if (message.find("Premature EOF") != std::string::npos || message.find("Premature EOL") != std::string::npos)
        return "its CCITT code ends before the page's " + std::to_string(height) + " rows do";
    return message.empty() ? "cannot decode the CCITT code" : "TIFF: " + message;
}

uint32_t tiffPageCount(const std::string& path) {
    std::string message;
    Options options(&message);
    TIFF* tif = TIFFOpenExt(path.c_str(), "r", options.opts);
    if (!tif) throw readError(path, cause(message, "cannot open as TIFF"));
    const tdir_t n = TIFFNumberOfDirectories(tif);
    TIFFClose(tif);
    if (n == 0) throw readError(path, "has no pages");
    return n;
}

TiffPagesWriter::TiffPagesWriter(const std::string& path, bool singleStrip) : name_(path), singleStrip_(singleStrip) {
    Options options(&message_);  // the handle keeps the pointer: a member's
    // Opened as every output is, read-write (libtiff reads back what it
    // wrote); libtiff closes a copy, and the file's last close, whose result
    // tells a write the system had deferred, is ours.
    try {
        output_ = openOutputDescriptor(path, true, path);
    } catch (const Error& e) {
        throw writeError(path, e.cause());
    }
    const int copy = ::dup(output_);
    if (copy < 0 || !(tif_ = TIFFFdOpenExt(copy, path.c_str(), "w", options.opts))) {
        const int e = errno;
        if (copy >= 0) ::close(copy);
        ::close(output_);
        throw writeError(path, cause(message_, std::strerror(e)));
    }
}

TiffPagesWriter::TiffPagesWriter(int fd, const std::string& name, bool singleStrip)
    : name_(name), singleStrip_(singleStrip) {
    Options options(&message_);
    const int own = ::dup(fd);  // libtiff closes what it is given
    if (own < 0 || !(tif_ = TIFFFdOpenExt(own, name.c_str(), "w", options.opts))) {
        if (own >= 0) ::close(own);
        throw writeError(name, cause(message_, std::strerror(errno)));
    }
}

TiffPagesWriter::~TiffPagesWriter() {
    if (tif_) TIFFClose(tif_);
    if (output_ >= 0) ::close(output_);
}

void TiffPagesWriter::fail(int systemCause) const {
    // libtiff says "Write error at scanline N" where the system said why.
    if (systemCause != 0) throw writeError(name_, std::strerror(systemCause));
    throw writeError(name_, cause(message_, "write failed"));
}

void TiffPagesWriter::beginPage(const RasterInfo& info) {
    if (info.width == 0 || info.height == 0)
        throw writeError(name_, "an empty page (" + std::to_string(info.width) + " x " + std::to_string(info.height) +
                                   ") cannot be stored");
    if (info.width > MAX_CCITT_WIDTH)
        throw writeError(name_, "a page " + std::to_string(info.width) + " pixels wide, past the " +
                                    std::to_string(MAX_CCITT_WIDTH) + " its G4 coder takes");
    TIFF* tif = tif_;
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, info.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, info.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The bits go in as they stand; the photometric says what they show.
    if (info.colours[0] == WHITE && info.colours[1] == BLACK) {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    } else if (info.colours[0] == BLACK && info.colours[1] == WHITE) {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    } else {
        uint16_t r[2], g[2], b[2];
        for (int e = 0; e < 2; ++e) {
            r[e] = uint16_t(info.colours[e].r * 257);
            g[e] = uint16_t(info.colours[e].g * 257);
            b[e] = uint16_t(info.colours[e].b * 257);
        }
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        TIFFSetField(tif, TIFFTAG_COLORMAP, r, g, b);
    }
    // Rows stored bottom-up are said so rather than turned.
    TIFFSetField(tif, TIFFTAG_ORIENTATION, info.orientation == 1 ? ORIENTATION_TOPLEFT : ORIENTATION_BOTLEFT);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, singleStrip_ ? info.height : TIFFDefaultStripSize(tif, 0));
    if (info.xResolution && info.yResolution && *info.xResolution > 0 && *info.yResolution > 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(*info.xResolution));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(*info.yResolution));
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    row_.assign((info.width + 7) / 8 + 1, 0);
    pageHeight_ = info.height;
    rowsWritten_ = 0;
}

void TiffPagesWriter::writeRow(uint32_t y, const uint8_t* row) {
    std::memcpy(row_.data(), row, row_.size() - 1);
    errno = 0;
    if (TIFFWriteScanline(tif_, row_.data(), y, 0) < 0) fail(errno);
    ++rowsWritten_;
}

void TiffPagesWriter::endPage() {
    if (rowsWritten_ != pageHeight_) throw writeError(name_, "page ended early");
    errno = 0;
    if (!TIFFWriteDirectory(tif_)) fail(errno);
}

void TiffPagesWriter::finish() {
    TIFF* tif = tif_;
    tif_ = nullptr;
    errno = 0;
    const int flushed = TIFFFlush(tif);
    const int e = errno;
    TIFFClose(tif);
    const int output = output_;
    output_ = -1;
    if (!flushed) {
        if (output >= 0) ::close(output);
        fail(e);
    }
    if (output >= 0) {
        try {
            closeOutputDescriptor(output, name_);
        } catch (const Error& err) {
            throw writeError(name_, err.cause());
        }
    }
}

G4Spooler::~G4Spooler() {
    writer_.reset();
    if (scratch_) std::fclose(scratch_);
}

void G4Spooler::beginPage(const RasterInfo& info) {
    if (scratch_) std::fclose(scratch_);
    scratch_ = std::tmpfile();  // unlinked: nothing stays behind, whatever happens
    if (!scratch_) throw writeError("temporary file", std::strerror(errno));
    writer_ = std::make_unique<TiffPagesWriter>(fileno(scratch_), "temporary G4 file", true);
    writer_->beginPage(info);
}

void G4Spooler::writeRow(uint32_t y, const uint8_t* row) { writer_->writeRow(y, row); }

std::pair<uint64_t, uint64_t> G4Spooler::endPage() {
    writer_->endPage();
    writer_->finish();
    writer_.reset();
    // Where libtiff put the page's one strip, read back as any reader would.
    uint64_t from = 0, length = 0;
    {
        std::string message;
        Options options(&message);
        const int own = ::dup(fileno(scratch_));
        if (own >= 0) ::lseek(own, 0, SEEK_SET);  // shared with the writer's, which left it at the end
        TIFF* tif = own >= 0 ? TIFFFdOpenExt(own, "temporary G4 file", "r", options.opts) : nullptr;
        if (!tif) {
            if (own >= 0) ::close(own);
            throw writeError("temporary G4 file", cause(message, "cannot read back"));
        }
        uint64_t *offsets = nullptr, *lengths = nullptr;
        const bool found = TIFFNumberOfStrips(tif) == 1 && TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) &&
                           TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &lengths);
        if (found) {
            from = offsets[0];
            length = lengths[0];
        }
        TIFFClose(tif);
        if (!found) throw writeError("temporary G4 file", "not one strip");
    }
    if (std::fseek(spool_, 0, SEEK_END) != 0) throw writeError("temporary file", std::strerror(errno));
    const uint64_t at = uint64_t(std::ftell(spool_));
    std::vector<char> buf(1 << 16);
    for (uint64_t done = 0; done < length;) {
        const size_t n = size_t(std::min<uint64_t>(buf.size(), length - done));
        const ssize_t got = ::pread(fileno(scratch_), buf.data(), n, off_t(from + done));
        if (got <= 0) throw writeError("temporary file", "read failed");
        if (std::fwrite(buf.data(), 1, size_t(got), spool_) != size_t(got))
            throw writeError("temporary file", std::strerror(errno));
        done += uint64_t(got);
    }
    std::fclose(scratch_);
    scratch_ = nullptr;
    return {at, length};
}

namespace {

class CcittReader : public RasterReader {
public:
    CcittReader(const CcittCode& code, const std::string& name) : name_(name), options_(&message_) {
        if (code.width == 0 || code.height == 0) throw readError(name, "an image without pixels");
        if (code.width > MAX_CCITT_WIDTH)
            throw readError(name, "CCITT code " + std::to_string(code.width) + " pixels wide, past the " +
                                      std::to_string(MAX_CCITT_WIDTH) + " it is decoded to");
        scratch_ = std::tmpfile();
        if (!scratch_) throw readError("temporary file", std::strerror(errno));
        // The code as the one strip of a TIFF, which libtiff then reads.
        const int out = ::dup(fileno(scratch_));
        TIFF* w = out >= 0 ? TIFFFdOpenExt(out, "temporary CCITT file", "w", options_.opts) : nullptr;
        if (!w) {
            if (out >= 0) ::close(out);
            throw readError("temporary CCITT file", cause(message_, "cannot create"));
        }
        TIFFSetField(w, TIFFTAG_IMAGEWIDTH, code.width);
        TIFFSetField(w, TIFFTAG_IMAGELENGTH, code.height);
        TIFFSetField(w, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(w, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(w, TIFFTAG_COMPRESSION, code.k < 0 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3);
        if (code.k >= 0)
            TIFFSetField(w, TIFFTAG_GROUP3OPTIONS,
                         (code.k > 0 ? GROUP3OPT_2DENCODING : 0) | (code.byteAligned ? GROUP3OPT_FILLBITS : 0));
        TIFFSetField(w, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(w, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(w, TIFFTAG_ROWSPERSTRIP, code.height);
        const bool written =
            TIFFWriteRawStrip(w, 0, const_cast<uint8_t*>(code.data), static_cast<tmsize_t>(code.size)) >= 0;
        TIFFClose(w);
        if (!written) throw readError("temporary CCITT file", cause(message_, "write failed"));
        const int in = ::dup(fileno(scratch_));
        if (in >= 0) ::lseek(in, 0, SEEK_SET);
        tif_ = in >= 0 ? TIFFFdOpenExt(in, name.c_str(), "r", options_.opts) : nullptr;
        if (!tif_) {
            if (in >= 0) ::close(in);
            throw readError(name, cause(message_, "cannot read the CCITT code"));
        }
        info_.width = code.width;
        info_.height = code.height;
        scanline_.resize(size_t(TIFFScanlineSize(tif_)));
    }
    ~CcittReader() override {
        if (tif_) TIFFClose(tif_);
        if (scratch_) std::fclose(scratch_);
    }
    void readRow(uint32_t y, uint8_t* row) override {
        if (TIFFReadScanline(tif_, scanline_.data(), y, 0) < 0 || !message_.empty())
            throw readError(name_, ccittCause(message_, info_.height), y);
        std::memcpy(row, scanline_.data(), (info_.width + 7) / 8);
    }

private:
    std::string name_, message_;
    Options options_;
    std::FILE* scratch_ = nullptr;
    TIFF* tif_ = nullptr;
    std::vector<uint8_t> scanline_;
};

}  // namespace

std::unique_ptr<RasterReader> openCcittCode(const CcittCode& code, const std::string& name) {
    return std::make_unique<CcittReader>(code, name);
}

}  // namespace velm::raster
