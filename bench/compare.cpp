// velm-bench: our codec against libtiff G4 and JBIG-KIT on the same pages,
// in one process. Prints sizes, median encode and decode times, our time
// over each peer's, and the geometric means of those ratios.
#include "peers.h"
#include "velm_codec_io.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace velm::bench;

namespace {

bool readPbm(const std::string& path, Packed& img) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic;
    if (magic != "P4") return false;
    auto number = [&in]() {
        for (;;) {
            int c = in.peek();
            if (c == '#') { std::string skip; std::getline(in, skip); }
            else if (std::isspace(c)) in.get();
            else break;
        }
        long v = -1;
        in >> v;
        return v;
    };
    const long w = number(), h = number();
    in.get();
    if (w <= 0 || h <= 0) return false;
    img.width = uint32_t(w);
    img.height = uint32_t(h);
    img.bits.resize(size_t(img.rowBytes()) * img.height);
    in.read(reinterpret_cast<char*>(img.bits.data()), std::streamsize(img.bits.size()));
    // Padding bits are not part of the image; every codec gives them back 0.
    if (img.width % 8)
        for (uint32_t y = 0; y < img.height; ++y) img.bits[size_t(y + 1) * img.rowBytes() - 1] &= uint8_t(0xFF << (8 - img.width % 8));
    return bool(in);
}

// Median seconds of repeated runs, repeated for at least ~0.3 s in all.
double median(const std::function<void()>& run) {
    std::vector<double> times;
    double total = 0;
    while (times.size() < 5 || (total < 0.3 && times.size() < 200)) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        times.push_back(s);
        total += s;
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool samePixels(const Packed& a, const Packed& b) { return a.width == b.width && a.height == b.height && a.bits == b.bits; }

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> pages;
    // --profile N: only our save and load, N times each, for a profiler.
    int profileRounds = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--profile" && i + 1 < argc) {
            profileRounds = std::atoi(argv[++i]);
            continue;
        }
        if (std::filesystem::is_directory(argv[i])) {
            std::vector<std::string> found;
            for (const auto& e : std::filesystem::directory_iterator(argv[i]))
                if (e.path().extension() == ".pbm") found.push_back(e.path().string());
            std::sort(found.begin(), found.end());
            pages.insert(pages.end(), found.begin(), found.end());
        } else {
            pages.emplace_back(argv[i]);
        }
    }
    if (pages.empty()) {
        std::fprintf(stderr, "usage: velm-bench PBM|DIR...\n");
        return 2;
    }
    const std::string dir = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    const std::string file = dir + "/velm-bench-" + std::to_string(::getpid()) + ".velm";
    if (profileRounds > 0) {
        for (const std::string& path : pages) {
            Packed img;
            if (!readPbm(path, img)) continue;
            for (int r = 0; r < profileRounds; ++r) velmSave(img, file);
            for (int r = 0; r < profileRounds; ++r) velmLoad(file);
        }
        std::filesystem::remove(file);
        return 0;
    }

    std::printf("%-22s %9s %9s %9s | %9s %9s %9s | %9s %9s %9s | %6s %6s %6s %6s\n", "page", "velm B", "G4 B", "JBIG B",
                "enc ms", "G4 enc", "JBIG enc", "dec ms", "G4 dec", "JBIG dec", "e/G4", "e/JBIG", "d/G4", "d/JBIG");
    double logs[4] = {0, 0, 0, 0};
    int counted = 0;
    bool allExact = true;
    for (const std::string& path : pages) {
        Packed img;
        if (!readPbm(path, img)) {
            std::fprintf(stderr, "%s: not a raw PBM\n", path.c_str());
            continue;
        }
        // The size is read here, once: a stat is no part of saving.
        velmSave(img, file);
        const size_t velmBytes = std::filesystem::file_size(file);
        const std::vector<uint8_t> g4 = g4Encode(img), jbig = jbigEncode(img);
        const bool exact = samePixels(velmLoad(file), img) && samePixels(g4Decode(g4), img) && samePixels(jbigDecode(jbig), img);
        allExact = allExact && exact;

        const double ve = median([&] { velmSave(img, file); });
        const double ge = median([&] { g4Encode(img); });
        const double je = median([&] { jbigEncode(img); });
        const double vd = median([&] { velmLoad(file); });
        const double gd = median([&] { g4Decode(g4); });
        const double jd = median([&] { jbigDecode(jbig); });
        const double r[4] = {ve / ge, ve / je, vd / gd, vd / jd};
        for (int k = 0; k < 4; ++k) logs[k] += std::log(r[k]);
        ++counted;
        std::printf("%-22s %9zu %9zu %9zu | %9.2f %9.2f %9.2f | %9.2f %9.2f %9.2f | %6.2f %6.2f %6.2f %6.2f%s\n",
                    std::filesystem::path(path).filename().string().c_str(), velmBytes, g4.size(), jbig.size(), ve * 1e3,
                    ge * 1e3, je * 1e3, vd * 1e3, gd * 1e3, jd * 1e3, r[0], r[1], r[2], r[3], exact ? "" : "  MISMATCH");
    }
    std::filesystem::remove(file);
    if (counted)
        std::printf("geometric mean of our time / peer's: encode %.2f vs G4, %.2f vs JBIG; decode %.2f vs G4, %.2f vs JBIG\n",
                    std::exp(logs[0] / counted), std::exp(logs[1] / counted), std::exp(logs[2] / counted),
                    std::exp(logs[3] / counted));
    return allExact ? 0 : 1;
}
