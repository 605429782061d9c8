// velm-bench-jbig2: the PDF writer's JBIG2 code against libtiff's G4 (what
// the PDF writer makes otherwise) and JBIG-KIT on the same pages: bytes a
// page, and pages a second to encode and to decode (JBIG2 decoded by
// Debian's libjbig2dec, as a PDF viewer on Debian decodes it). Every code
// is decoded and compared with the page first.
#include "jbig2_generic.h"
#include "jbig2_peer.h"
#include "page_timing.h"
#include "peers.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace velm::bench;
using velm::Bitmap;

int main(int argc, char** argv) {
    // Skips the program name; all the other arguments are files or folders.
    const std::vector<std::string> pages = pagePaths(std::vector<std::string>(argv + 1, argv + argc));
    if (pages.empty()) {
        std::fprintf(stderr, "usage: velm-bench-jbig2 PBM|DIR...\n");
        return 2;
    }
    // encodePage takes bare packed rows and their stride; the wrapper gives it the same shape of
    // call as the peers' encoders.
    auto jbig2Encode = [](const Bitmap& img) {
        return velm::raster::jbig2::encodePage(img.bits.data(), img.width, img.height, img.rowBytes());
    };
    std::printf("%-22s %9s %9s %9s %6s %6s | %8s %8s %8s | %8s %8s %8s\n", "page", "JBIG2 B", "G4 B", "JBIG B", "/G4",
                "/JBIG", "enc p/s", "G4 enc", "JBIG enc", "dec p/s", "G4 dec", "JBIG dec");
    // Sums over the pages: code sizes, logarithms of the size ratios, and the median seconds in
    // the order of the operations timed below.
    double totals[3] = {0, 0, 0}, logs[2] = {0, 0}, seconds[6] = {0, 0, 0, 0, 0, 0};
    int counted = 0;
    bool allExact = true;
    for (const std::string& path : pages) {
        Bitmap img;
        if (!readPage(path, img)) {
            std::fprintf(stderr, "%s: not a raw PBM\n", path.c_str());
            continue;
        }
        const std::vector<uint8_t> j2 = jbig2Encode(img), g4 = g4Encode(img), jbig = jbigEncode(img);
        // The result can be empty, so it is tested before it is dereferenced; a failed decode then
        // counts as a mismatch.
        const auto back = velm::test::decodeEmbeddedJbig2(j2);
        const bool exact = back && samePixels(*back, img) && samePixels(g4Decode(g4), img) && samePixels(jbigDecode(jbig), img);
        allExact = allExact && exact;
        // Encoders take indexes 0 to 2 and decoders 3 to 5; the seconds sums and both printouts
        // rely on that order.
        const std::vector<double> m = interleavedMedians({
            [&] { jbig2Encode(img); },
            [&] { g4Encode(img); },
            [&] { jbigEncode(img); },
            [&] { velm::test::decodeEmbeddedJbig2(j2); },
            [&] { g4Decode(g4); },
            [&] { jbigDecode(jbig); },
        });
        // Held as double so that the ratios below are not integer divisions.
        const double sizes[3] = {double(j2.size()), double(g4.size()), double(jbig.size())};
        for (int k = 0; k < 3; ++k) totals[k] += sizes[k];
        for (int k = 0; k < 6; ++k) seconds[k] += m[k];
        logs[0] += std::log(sizes[0] / sizes[1]);
        logs[1] += std::log(sizes[0] / sizes[2]);
        ++counted;
        // A median is seconds for one page, so its inverse is pages a second: 0.004 s prints as
        // 250.
        std::printf("%-22s %9zu %9zu %9zu %6.2f %6.2f | %8.0f %8.0f %8.0f | %8.0f %8.0f %8.0f%s\n",
                    std::filesystem::path(path).filename().string().c_str(), j2.size(), g4.size(), jbig.size(),
                    sizes[0] / sizes[1], sizes[0] / sizes[2], 1 / m[0], 1 / m[1], 1 / m[2], 1 / m[3], 1 / m[4], 1 / m[5],
                    exact ? "" : "  MISMATCH");
    }
    // The ratio of the totals favours large pages, while the geometric mean counts each page
    // alike: 100 B against 200 B and 900 B against 900 B give 0.909 and 0.707. The rates divide
    // the page count by the summed medians, so pages of 0.01 s and 0.03 s make 50 a second.
    if (counted)
        std::printf("all pages: JBIG2 %.0f B, G4 %.0f B, JBIG %.0f B: %.3fx G4, %.3fx JBIG (geometric mean a page %.3fx, "
                    "%.3fx); pages a second over the set: encode %.1f (G4 %.1f, JBIG %.1f), decode %.1f (G4 %.1f, JBIG %.1f)\n",
                    totals[0], totals[1], totals[2], totals[0] / totals[1], totals[0] / totals[2],
                    std::exp(logs[0] / counted), std::exp(logs[1] / counted), counted / seconds[0], counted / seconds[1],
                    counted / seconds[2], counted / seconds[3], counted / seconds[4], counted / seconds[5]);
    // A mismatched page still enters the sums above; only the mark on its line and this status
    // show it.
    return allExact ? 0 : 1;
}
