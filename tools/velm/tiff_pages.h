// Multi-page TIFF: counting the pages of an input, and writing pages as CCITT
// G4 one after another, each with its own size, resolution and colours.
#pragma once

#include "raster.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct tiff;  // libtiff's TIFF

namespace velm::tool {

// Pages (directories) in a TIFF file; throws FileError when it is none.
uint32_t tiffPageCount(const std::string& path);

// Writes G4 pages, a row at a time; memory holds a row, never a page.
class TiffPagesWriter {
public:
    // `singleStrip` puts each page's code in one strip, as a PDF image wants
    // it; otherwise strips of libtiff's default size.
    TiffPagesWriter(const std::string& path, bool singleStrip = false);
    // Writes onto an open descriptor (which stays the caller's).
    TiffPagesWriter(int fd, const std::string& name, bool singleStrip);
    ~TiffPagesWriter();
    TiffPagesWriter(const TiffPagesWriter&) = delete;
    TiffPagesWriter& operator=(const TiffPagesWriter&) = delete;

    void beginPage(const RasterInfo& info);
    void writeRow(uint32_t y, const uint8_t* row);
    void endPage();
    // Completes the file; until then it is not valid.
    void finish();

private:
    std::string name_, message_;
    ::tiff* tif_ = nullptr;
    bool singleStrip_;
    std::vector<uint8_t> row_;
    uint32_t pageHeight_ = 0, rowsWritten_ = 0;
};

// Rows of a CCITT code (T.6 when `k` < 0, T.4 otherwise, as a PDF's
// /CCITTFaxDecode holds it), decoded by libtiff: 1 bits where the code has
// black. The code waits in an unlinked temporary file.
struct CcittCode {
    const uint8_t* data = nullptr;
    size_t size = 0;
    uint32_t width = 0, height = 0;
    int k = -1;
    bool byteAligned = false;
};
std::unique_ptr<RasterReader> openCcittCode(const CcittCode& code, const std::string& name);

// The CCITT G4 code (T.6, no byte alignment, ended by EOFB) of a page, made
// by libtiff's encoder, appended to a spool file.
class G4Spooler {
public:
    explicit G4Spooler(std::FILE* spool) : spool_(spool) {}
    ~G4Spooler();
    G4Spooler(const G4Spooler&) = delete;
    G4Spooler& operator=(const G4Spooler&) = delete;
    void beginPage(const RasterInfo& info);
    void writeRow(uint32_t y, const uint8_t* row);
    // Ends the page; returns the offset and length of its code in the spool.
    std::pair<uint64_t, uint64_t> endPage();

private:
    std::FILE* spool_;
    std::FILE* scratch_ = nullptr;
    std::unique_ptr<TiffPagesWriter> writer_;
};

}  // namespace velm::tool
