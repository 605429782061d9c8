// libtiff's CCITT code inside the library: decoding a PDF image's code, and
// making a page's G4 code for a PDF.
#pragma once

#include "raster.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velm::raster {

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

}  // namespace velm::raster
