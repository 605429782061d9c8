// A page's JBIG2 code for a PDF (jbig2_generic.h), appended to the PDF
// writer's spool file as the rows come: the headers, whose lengths are known
// only at the end, are written then over the room left for them.
#pragma once

#include "jbig2_generic.h"
#include "raster.hpp"

#include <cstdint>
#include <cstdio>
#include <utility>

namespace velm::raster {

class Jbig2Spooler {
public:
    explicit Jbig2Spooler(std::FILE* spool) : spool_(spool) {}
    // Throws Error for a page of no pixels, or naming the temporary file.
    void beginPage(const RasterInfo& info);
    void writeRow(uint32_t y, const uint8_t* row);
    // Ends the page; returns the offset and length of its stream in the spool.
    std::pair<uint64_t, uint64_t> endPage();

private:
    void put(const uint8_t* data, size_t size);
    std::FILE* spool_;
    uint64_t start_ = 0, code_ = 0;
    jbig2::GenericEncoder encoder_;
};

}  // namespace velm::raster
