// A raw (P4) PBM file read whole into packed rows: the test images and the
// benchmark's pages come in through this one reader. Header-only, and
// filling any record with width, height, bits and rowBytes(), so that the
// benchmarks use it without the test support library.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

namespace velm::test {

// True with the image's size and its rows as stored (padding bits
// included), false when the file is missing, not a raw PBM or short.
template <typename PackedImage>
bool readRawPbm(const std::string& path, PackedImage& img) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string magic;
    in >> magic;
    if (magic != "P4") return false;
    auto number = [&in]() -> long {
        for (;;) {
            const int c = in.peek();
            if (c == '#') {
                std::string comment;
                std::getline(in, comment);
            } else if (c != EOF && std::isspace(c)) {
                in.get();
            } else {
                break;
            }
        }
        long v = -1;
        in >> v;
        return v;
    };
    const long w = number();
    const long h = number();
    // Through long long: a long of 32 bits (Windows) holds no 0xFFFFFFFF.
    if (w < 0 || h < 0 || static_cast<long long>(w) > 0xFFFFFFFFLL || static_cast<long long>(h) > 0xFFFFFFFFLL) return false;
    in.get();  // the single whitespace that ends the header
    img.width = static_cast<uint32_t>(w);
    img.height = static_cast<uint32_t>(h);
    img.bits.assign(static_cast<size_t>(img.rowBytes()) * img.height, 0);
    in.read(reinterpret_cast<char*>(img.bits.data()), static_cast<std::streamsize>(img.bits.size()));
    return in.gcount() == static_cast<std::streamsize>(img.bits.size());
}

}  // namespace velm::test
