// JBIG2 as a PDF embeds it (/JBIG2Decode: no file header, the page's
// /JBIG2Globals a stream apart), decoded by jbig2dec.
#pragma once

#include "packed_image.h"

#include <cstdint>
#include <string>

namespace velm::raster {

// The most jbig2dec may allocate for one page beyond the page itself: its
// symbol dictionaries, pattern and halftone buffers, whatever the code says.
inline constexpr uint64_t MAX_JBIG2_WORKING_BYTES = uint64_t(256) << 20;

// The page of `width` x `height` the code and its globals make, bit 1 black
// (as jbig2dec gives it). Throws Error naming `file` for damaged code, a
// page of another size, or code that would make jbig2dec allocate past the
// page and MAX_JBIG2_WORKING_BYTES.
PackedImage decodeJbig2(const uint8_t* code, size_t size, const uint8_t* globals, size_t globalsSize, uint32_t width,
                        uint32_t height, const std::string& file);

}  // namespace velm::raster
