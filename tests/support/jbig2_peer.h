// Debian's JBIG2 decoder (libjbig2dec) as the independent reader of the
// project's JBIG2 code: the tests, the fuzz target and the benchmark decode
// with it what the encoder made.
#pragma once

#include "velm/host.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velm::test {

// The one page of a JBIG2 stream as a PDF embeds it (no file header, no
// globals), as packed rows (1 = black, padding bits 0); nothing when the
// decoder reports an error or gives no page. `problem`, when given, gets
// the decoder's first complaint.
std::optional<velm::Bitmap> decodeEmbeddedJbig2(const std::vector<uint8_t>& stream, std::string* problem = nullptr);

}  // namespace velm::test
