// The peer bilevel codecs, in memory: libtiff's CCITT G4 and JBIG-KIT
// (sequential, single layer). Images are packed rows, 1 = black, MSB first.
#pragma once

#include <cstdint>
#include <vector>

namespace velm::bench {

struct Packed {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bits;
    uint32_t rowBytes() const { return (width + 7) / 8; }
};

std::vector<uint8_t> g4Encode(const Packed& img);
Packed g4Decode(const std::vector<uint8_t>& tiff);
std::vector<uint8_t> jbigEncode(const Packed& img);
Packed jbigDecode(const std::vector<uint8_t>& bie);

}  // namespace velm::bench
