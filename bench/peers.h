// The peer bilevel codecs, in memory: libtiff's CCITT G4 and JBIG-KIT
// (sequential, single layer). Images are the host library's packed rows,
// 1 = black, MSB first.
#pragma once

#include "velm/host.hpp"

#include <cstdint>
#include <vector>

namespace velm::bench {

std::vector<uint8_t> g4Encode(const Bitmap& img);
Bitmap g4Decode(const std::vector<uint8_t>& tiff);
std::vector<uint8_t> jbigEncode(const Bitmap& img);
Bitmap jbigDecode(const std::vector<uint8_t>& bie);

}  // namespace velm::bench
