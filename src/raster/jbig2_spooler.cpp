/*
 * Streams one page of JBIG2 into the spool file. beginPage reserves the headers' bytes at the end,
 * writeRow writes each row's code at the current position and empties the encoder, and endPage
 * goes back to fill the reserved bytes. Nothing else may move the spool's position between those
 * calls.
 */
#include "jbig2_spooler.h"

#include <cerrno>
#include <cstring>

namespace velm::raster {

namespace {

[[noreturn]] void spoolFailed() { throw writeError("temporary file", std::strerror(errno)); }

}  // namespace

void Jbig2Spooler::put(const uint8_t* data, size_t size) {
    if (size && std::fwrite(data, 1, size, spool_) != size) spoolFailed();
}

void Jbig2Spooler::beginPage(const RasterInfo& info) {
    if (info.width == 0 || info.height == 0)
        throw writeError("temporary file", "a JBIG2 page of " + std::to_string(info.width) + " x " +
                                               std::to_string(info.height) + " pixels; a page needs pixels");
    if (std::fseek(spool_, 0, SEEK_END) != 0) spoolFailed();
    const long at = std::ftell(spool_);
    if (at < 0) spoolFailed();
    start_ = uint64_t(at);
    code_ = 0;
    jbig2::begin(encoder_, info.width, info.height);
    // Room for the headers, written when the code's length is known.
    const uint8_t room[jbig2::HEADER_BYTES] = {};
    put(room, sizeof room);
}

// The row number is ignored, so rows must come in order from the top.
void Jbig2Spooler::writeRow(uint32_t, const uint8_t* row) {
    jbig2::codeRow(encoder_, row);
    put(encoder_.out.data(), encoder_.out.size());
    code_ += encoder_.out.size();
    encoder_.out.clear();
}

std::pair<uint64_t, uint64_t> Jbig2Spooler::endPage() {
    jbig2::finish(encoder_);
    put(encoder_.out.data(), encoder_.out.size());
    code_ += encoder_.out.size();
    encoder_.out.clear();
    // Checked before pageHeader, which would throw a std::length_error that does not name the
    // temporary file.
    if (code_ > jbig2::MAX_CODE_BYTES) throw writeError("temporary file", "a page's JBIG2 code past 4 GiB");
    const auto header = jbig2::pageHeader(encoder_.width, encoder_.height, code_);
    if (std::fseek(spool_, long(start_), SEEK_SET) != 0) spoolFailed();
    put(header.data(), header.size());
    // Back to the end, so that a later write does not overwrite this page's code.
    if (std::fseek(spool_, 0, SEEK_END) != 0) spoolFailed();
    return {start_, header.size() + code_};
}

}  // namespace velm::raster
