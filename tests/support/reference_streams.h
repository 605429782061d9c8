// The coded streams of the sample pages, from an independent implementation:
// their length and SHA-256, the bytes behind the file header.
#pragma once

#include <cstddef>

namespace velm::test {

struct ReferenceStream {
    const char* page;
    size_t bytes;
    const char* sha256;
};

inline constexpr ReferenceStream referenceStreams[] = {
    {"ccitt1.pbm", 16279, "f362bac848afb543431e055b4a4af801bc0044b5c2ea8976ac79534b2283a554"},
    {"ccitt4.pbm", 61235, "dc3cad1062d237645757ee1b48dadf2a6461bb81f3b3bf760a9dc552de103778"},
    {"feyn.pbm", 92665, "01d186f5b0e04cf37a7e37c2cd4c4a030537c7a6ca23319d4b5fd5cb7e68ef80"},
    {"hopper_dither.pbm", 17159, "ed8628dbbc72b395df6657e60443e9253704ca9099a8d221c42c121c6ecfa6c0"},
    {"xvlogo.pbm", 10679, "b70f72aaa9ce9866ec145a4254e751f00c044d1afd46aa64284873d1ca162212"},
    {"miniswhite_dither.pbm", 2213, "f7adfe76aee5f6c64204f6a62fe948c8b0161e8aafd11480f526c2bac31504cd"},
    {"char.pbm", 31, "2cadcf991802a3a8f94f6925a9c64afd638e6f58587294c710530ca74661fb0e"},
};

}  // namespace velm::test
