// Multi-page G4 TIFF through libtiff, and the CCITT code of PDF images.
#include "tiff_pages.h"
#include "tiff_handle.h"

#include "velm/output_file.hpp"

#include <cerrno>
#include <cstring>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

namespace velm::raster {

// libtiff walks the file's chain of directories, one per page. A file that opens yet holds none is
// an error too, so a returned count is at least 1.
uint32_t tiffPageCount(const std::string& path) {
    TiffHandle handle(path, "r");
    if (!handle.get()) throw readError(path, handle.said.firstCause("cannot open as TIFF"));
    const tdir_t n = TIFFNumberOfDirectories(handle.get());
    if (n == 0) throw readError(path, "has no pages");
    return n;
}

// Two descriptors on one file: output_ stays with this object until finish() or the destructor,
// and its dup goes to the handle.
TiffPagesWriter::TiffPagesWriter(const std::string& path, bool singleStrip, const std::string& name)
    : name_(name.empty() ? path : name), singleStrip_(singleStrip) {
    // Opened as every output is, read-write (libtiff reads back what it
    // wrote); libtiff closes a copy, and the file's last close, whose result
    // tells a write the system had deferred, is ours.
    try {
        output_ = openOutputDescriptor(path, true, name_);
    } catch (const Error& e) {
        throw writeError(name_, e);
    }
    tiff_ = std::make_unique<TiffHandle>(::dup(output_), name_, "w");
    if (!tiff_->get()) {
        // The destructor does not run when a constructor throws, so output_ has to be closed by
        // hand; errno is kept first because close may change it.
        const int e = errno;
        ::close(output_);
        throw writeError(name_, tiff_->said.firstCause(std::strerror(e)));
    }
}

// Writes to a file the caller has open. Only a dup is handed over and output_ is left unassigned,
// so fd stays the caller's to close.
TiffPagesWriter::TiffPagesWriter(int fd, const std::string& name, bool singleStrip)
    : name_(name), singleStrip_(singleStrip) {
    tiff_ = std::make_unique<TiffHandle>(::dup(fd), name, "w");  // libtiff closes what it is given
    if (!tiff_->get()) throw writeError(name, tiff_->said.firstCause(std::strerror(errno)));
}

// The handle goes first, since closing it can make libtiff write. After finish() output_ is -1 and
// is not closed twice.
TiffPagesWriter::~TiffPagesWriter() {
    tiff_.reset();
    if (output_ >= 0) ::close(output_);
}

// Always throws. The caller zeroes errno before the libtiff call and passes it on after, so 0
// means the system gave no cause; a stale errno would blame the wrong thing.
void TiffPagesWriter::fail(int systemCause) const {
    // libtiff says "Write error at scanline N" where the system said why.
    if (systemCause != 0) throw writeError(name_, std::strerror(systemCause));
    throw writeError(name_, tiff_->said.firstCause("write failed"));
}

// Sets the tags of the next page; writeRow() for each of its rows and then endPage() must follow.
// Width, depth and samples are set before the strip size and the colour map, because libtiff works
// those out from them.
void TiffPagesWriter::beginPage(const RasterInfo& info) {
    if (info.width == 0 || info.height == 0)
        throw writeError(name_, "an empty page (" + std::to_string(info.width) + " x " + std::to_string(info.height) +
                                   ") cannot be stored");
    if (info.width > MAX_CCITT_WIDTH)
        throw writeError(name_, "a page " + std::to_string(info.width) + " pixels wide, past the " +
                                    std::to_string(MAX_CCITT_WIDTH) + " its G4 coder takes");
    TIFF* tif = tiff_->get();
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
            // TIFF colour maps hold 16 bits a channel: times 257 spreads 0..255 over the full
            // range, so 255 becomes 65535 and 128 becomes 32896.
            r[e] = uint16_t(info.colours[e].r * 257);
            g[e] = uint16_t(info.colours[e].g * 257);
            b[e] = uint16_t(info.colours[e].b * 257);
        }
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        TIFFSetField(tif, TIFFTAG_COLORMAP, r, g, b);
    }
    // Rows stored bottom-up are said so rather than turned.
    TIFFSetField(tif, TIFFTAG_ORIENTATION, info.orientation == 1 ? ORIENTATION_TOPLEFT : ORIENTATION_BOTLEFT);
    // One strip for the whole page lets G4Spooler::endPage() take the code as a single run of
    // bytes; otherwise 0 asks libtiff for its own default.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, singleStrip_ ? info.height : TIFFDefaultStripSize(tif, 0));
    if (info.xResolution && info.yResolution && *info.xResolution > 0 && *info.yResolution > 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(*info.xResolution));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(*info.yResolution));
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    // One byte more than a packed row: 10 pixels take (10 + 7) / 8 = 2 bytes, row_ gets 3, and
    // writeRow() fills the first 2, so the last stays zero.
    row_.assign((info.width + 7) / 8 + 1, 0);
    pageHeight_ = info.height;
    rowsWritten_ = 0;
}

// The row must hold (width + 7) / 8 bytes. It is copied because TIFFWriteScanline takes a buffer
// that is not const. Rows are to come in order, as libtiff cannot jump about within a strip it is
// compressing.
void TiffPagesWriter::writeRow(uint32_t y, const uint8_t* row) {
    std::memcpy(row_.data(), row, row_.size() - 1);
    errno = 0;
    if (TIFFWriteScanline(tiff_->get(), row_.data(), y, 0) < 0) fail(errno);
    ++rowsWritten_;
}

// One row too many fails like one too few. TIFFWriteDirectory also pushes out the last strip and
// leaves the handle ready for another beginPage().
void TiffPagesWriter::endPage() {
    if (rowsWritten_ != pageHeight_) throw writeError(name_, "page ended early");
    errno = 0;
    if (!TIFFWriteDirectory(tiff_->get())) fail(errno);
}

// The flush result and errno are kept before close() can disturb them, and output_ is cleared
// before the throws below, so the destructor cannot close the same descriptor again.
void TiffPagesWriter::finish() {
    errno = 0;
    const int flushed = TIFFFlush(tiff_->get());
    const int e = errno;
    tiff_->close();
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
            throw writeError(name_, err);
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

// Finishes the scratch TIFF, reopens it to learn where its strip lies, and copies just those bytes
// to the end of the spool. Both scratch_ and writer_ end up null, ready for the next page.
std::pair<uint64_t, uint64_t> G4Spooler::endPage() {
    writer_->endPage();
    writer_->finish();
    writer_.reset();
    // Where libtiff put the page's one strip, read back as any reader would.
    uint64_t from = 0, length = 0;
    {
        const int own = ::dup(fileno(scratch_));
        if (own >= 0) ::lseek(own, 0, SEEK_SET);  // shared with the writer's, which left it at the end
        TiffHandle handle(own, "temporary G4 file", "r");
        TIFF* tif = handle.get();
        if (!tif) throw writeError("temporary G4 file", handle.said.firstCause("cannot read back"));
        // These arrays belong to the handle and go with it at the end of the block, so the numbers
        // are copied out.
        uint64_t *offsets = nullptr, *lengths = nullptr;
        const bool found = TIFFNumberOfStrips(tif) == 1 && TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) &&
                           TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &lengths);
        if (found) {
            from = offsets[0];
            length = lengths[0];
        }
        if (!found) throw writeError("temporary G4 file", "not one strip");
    }
    if (std::fseek(spool_, 0, SEEK_END) != 0) throw writeError("temporary file", std::strerror(errno));
    const uint64_t at = uint64_t(std::ftell(spool_));
    std::vector<char> buf(1 << 16);
    // A strip of 100000 bytes goes as 65536 and 34464. A short read only shortens the step, but
    // meeting the end of the file before length is a failure.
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
    CcittReader(const CcittCode& code, const std::string& name) : name_(name) {
        if (code.width == 0 || code.height == 0) throw readError(name, "an image without pixels");
        if (code.width > MAX_CCITT_WIDTH)
            throw readError(name, "CCITT code " + std::to_string(code.width) + " pixels wide, past the " +
                                      std::to_string(MAX_CCITT_WIDTH) + " it is decoded to");
        scratch_ = std::tmpfile();
        if (!scratch_) throw readError("temporary file", std::strerror(errno));
        // The code as the one strip of a TIFF, which libtiff then reads.
        TiffHandle writing(::dup(fileno(scratch_)), "temporary CCITT file", "w");
        TIFF* w = writing.get();
        if (!w) throw readError("temporary CCITT file", writing.said.firstCause("cannot create"));
        TIFFSetField(w, TIFFTAG_IMAGEWIDTH, code.width);
        TIFFSetField(w, TIFFTAG_IMAGELENGTH, code.height);
        TIFFSetField(w, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(w, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(w, TIFFTAG_COMPRESSION, code.k < 0 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3);
        // Set after the compression, since libtiff knows this tag only once the Group 3 codec is
        // chosen. With k = 0 rows are coded in one dimension; k = 4 with byteAligned sets both
        // flags.
        if (code.k >= 0)
            TIFFSetField(w, TIFFTAG_GROUP3OPTIONS,
                         (code.k > 0 ? GROUP3OPT_2DENCODING : 0) | (code.byteAligned ? GROUP3OPT_FILLBITS : 0));
        TIFFSetField(w, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(w, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(w, TIFFTAG_ROWSPERSTRIP, code.height);
        const bool written =
            TIFFWriteRawStrip(w, 0, const_cast<uint8_t*>(code.data), static_cast<tmsize_t>(code.size)) >= 0;
        // Closing makes libtiff write the directory, without which the reopened file would have no
        // image to read.
        writing.close();
        if (!written) throw readError("temporary CCITT file", writing.said.firstCause("write failed"));
        const int in = ::dup(fileno(scratch_));
        if (in >= 0) ::lseek(in, 0, SEEK_SET);
        reading_ = std::make_unique<TiffHandle>(in, name, "r");
        if (!reading_->get()) throw readError(name, reading_->said.firstCause("cannot read the CCITT code"));
        info_.width = code.width;
        info_.height = code.height;
        scanline_.resize(size_t(TIFFScanlineSize(reading_->get())));
    }
    ~CcittReader() override {
        reading_.reset();
        if (scratch_) std::fclose(scratch_);
    }
    // A message from libtiff fails the row even when the call succeeded, since damaged code may be
    // decoded with only a complaint. Nothing here clears said, so one message, even from opening,
    // fails the rows after it as well.
    void readRow(uint32_t y, uint8_t* row) override {
        if (TIFFReadScanline(reading_->get(), scanline_.data(), y, 0) < 0 || !reading_->said.empty())
            throw readError(name_, ccittCause(reading_->said.first, info_.height), y);
        std::memcpy(row, scanline_.data(), (info_.width + 7) / 8);
    }

private:
    std::string name_;
    std::FILE* scratch_ = nullptr;
    std::unique_ptr<TiffHandle> reading_;
    std::vector<uint8_t> scanline_;
};

}  // namespace

// The constructor does all the setting up, so bad sizes throw here before a row is asked for, and
// code.data is needed only during this call.
std::unique_ptr<RasterReader> openCcittCode(const CcittCode& code, const std::string& name) {
    return std::make_unique<CcittReader>(code, name);
}

}  // namespace velm::raster
