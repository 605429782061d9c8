/*
 * Turns command-line arguments into pages and times operations on them. A program expands its
 * arguments into a flat list of paths, reads each into a bitmap, then hands closures over that
 * bitmap to the timer, which knows nothing of images. Nothing is kept between calls.
 */
#include "page_timing.h"

#include "raw_pbm.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace velm::bench {

bool readPage(const std::string& path, Bitmap& img) {
    if (!velm::test::readRawPbm(path, img) || img.width == 0 || img.height == 0) return false;
    // Width 10 gives the mask 0xC0, which keeps the last byte's two pixels. A width that is a
    // multiple of 8 must skip this, as the mask would be 0 and wipe eight real pixels.
    if (img.width % 8)
        for (uint32_t y = 0; y < img.height; ++y) img.bits[size_t(y + 1) * img.rowBytes() - 1] &= uint8_t(0xFF << (8 - img.width % 8));
    return true;
}

std::vector<std::string> pagePaths(const std::vector<std::string>& args) {
    std::vector<std::string> pages;
    for (const std::string& a : args) {
        if (std::filesystem::is_directory(a)) {
            std::vector<std::string> found;
            for (const auto& e : std::filesystem::directory_iterator(a))
                if (e.path().extension() == ".pbm") found.push_back(e.path().string());
            // Directory order is unspecified. Only each folder's own files are sorted; the
            // arguments keep their order.
            std::sort(found.begin(), found.end());
            pages.insert(pages.end(), found.begin(), found.end());
        } else {
            pages.push_back(a);
        }
    }
    return pages;
}

std::vector<double> interleavedMedians(const std::vector<std::function<void()>>& runs) {
    std::vector<std::vector<double>> times(runs.size());
    double slowest = 0;
    // Needs at least one operation. The largest summed time decides: at 10 ms a run that takes
    // about 30 rounds, at 0.1 s the minimum of 5.
    while (times[0].size() < 5 || (slowest < 0.3 && times[0].size() < 200)) {
        for (size_t k = 0; k < runs.size(); ++k) {
            const auto t0 = std::chrono::steady_clock::now();
            runs[k]();
            times[k].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        slowest = 0;
        for (const auto& t : times) {
            double total = 0;
            for (double s : t) total += s;
            slowest = std::max(slowest, total);
        }
    }
    std::vector<double> medians;
    for (auto& t : times) {
        std::sort(t.begin(), t.end());
        // For an even count this is the upper of the two middle values.
        medians.push_back(t[t.size() / 2]);
    }
    return medians;
}

}  // namespace velm::bench
