// velm-bench: our codec against libtiff G4 and JBIG-KIT on the same pages,
// in one process. Prints sizes, median encode and decode times, our time
// over each peer's, and the geometric means of those ratios.
#include "page_timing.h"
#include "peers.h"
#include "velm_codec_io.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace velm::bench;
using velm::Bitmap;


// Returns 2 when no page is named, 1 when a codec's output differs from its page, and 0 otherwise.
// A page that cannot be read is reported and skipped without changing the status.
int main(int argc, char** argv) {
    std::vector<std::string> args;
    // --profile N: only our save and load, N times each, for a profiler.
    int profileRounds = 0;
    for (int i = 1; i < argc; ++i) {
        // The option counts only with a value after it; a trailing --profile is taken as a page
        // path. atoi gives 0 for text that is no number, and then the normal comparison runs.
        if (std::string(argv[i]) == "--profile" && i + 1 < argc) profileRounds = std::atoi(argv[++i]);
        else args.emplace_back(argv[i]);
    }
    const std::vector<std::string> pages = pagePaths(args);
    if (pages.empty()) {
        std::fprintf(stderr, "usage: velm-bench PBM|DIR...\n");
        return 2;
    }
    // /dev/shm is held in memory on Linux, which keeps the disk out of our times, since the peers
    // work in memory. The process id in the name keeps runs side by side from writing over each
    // other's file.
    const std::string dir = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    const std::string file = dir + "/velm-bench-" + std::to_string(::getpid()) + ".velm";
    if (profileRounds > 0) {
        for (const std::string& path : pages) {
            Bitmap img;
            if (!readPage(path, img)) continue;
            // The saves and the loads run as two separate blocks, so every load reads what the
            // last save left.
            for (int r = 0; r < profileRounds; ++r) velmSave(img, file);
            for (int r = 0; r < profileRounds; ++r) velmLoad(file);
        }
        std::filesystem::remove(file);
        return 0;
    }

    std::printf("%-22s %9s %9s %9s | %9s %9s %9s | %9s %9s %9s | %6s %6s %6s %6s\n", "page", "velm B", "G4 B", "JBIG B",
                "enc ms", "G4 enc", "JBIG enc", "dec ms", "G4 dec", "JBIG dec", "e/G4", "e/JBIG", "d/G4", "d/JBIG");
    // Sums of the logarithms of the ratios, in the order of r below. Ratios of 0.5 and 2 add up to
    // 0 and give a mean of 1, where a plain average would say 1.25.
    double logs[4] = {0, 0, 0, 0};
    int counted = 0;
    bool allExact = true;
    for (const std::string& path : pages) {
        Bitmap img;
        if (!readPage(path, img)) {
            std::fprintf(stderr, "%s: not a raw PBM\n", path.c_str());
            continue;
        }
        // The size is read here, once: a stat is no part of saving.
        velmSave(img, file);
        const size_t velmBytes = std::filesystem::file_size(file);
        const std::vector<uint8_t> g4 = g4Encode(img), jbig = jbigEncode(img);
        // Checked outside the timing. The first mismatch ends the chain, so the flag does not tell
        // which codec failed.
        const bool exact = samePixels(velmLoad(file), img) && samePixels(g4Decode(g4), img) && samePixels(jbigDecode(jbig), img);
        allExact = allExact && exact;

        // The order here fixes the indexes into m: three encoders, then their decoders. Within a
        // round the save comes before the load, so the load finds a complete file.
        const std::vector<double> m = interleavedMedians({
            [&] { velmSave(img, file); },
            [&] { g4Encode(img); },
            [&] { jbigEncode(img); },
            [&] { velmLoad(file); },
            [&] { g4Decode(g4); },
            [&] { jbigDecode(jbig); },
        });
        const double ve = m[0], ge = m[1], je = m[2], vd = m[3], gd = m[4], jd = m[5];
        // Below 1 we are faster: 2 ms against a peer's 4 ms gives 0.50.
        const double r[4] = {ve / ge, ve / je, vd / gd, vd / jd};
        for (int k = 0; k < 4; ++k) logs[k] += std::log(r[k]);
        ++counted;
        std::printf("%-22s %9zu %9zu %9zu | %9.2f %9.2f %9.2f | %9.2f %9.2f %9.2f | %6.2f %6.2f %6.2f %6.2f%s\n",
                    std::filesystem::path(path).filename().string().c_str(), velmBytes, g4.size(), jbig.size(), ve * 1e3,
                    ge * 1e3, je * 1e3, vd * 1e3, gd * 1e3, jd * 1e3, r[0], r[1], r[2], r[3], exact ? "" : "  MISMATCH");
    }
    std::filesystem::remove(file);
    // With every page skipped, the means would divide by zero.
    if (counted)
        std::printf("geometric mean of our time / peer's: encode %.2f vs G4, %.2f vs JBIG; decode %.2f vs G4, %.2f vs JBIG\n",
                    std::exp(logs[0] / counted), std::exp(logs[1] / counted), std::exp(logs[2] / counted),
                    std::exp(logs[3] / counted));
    return allExact ? 0 : 1;
}
