// What the benchmark programs share: sample pages read from PBM files or
// folders of them, and medians of operations timed in turn.
#pragma once

#include "velm/host.hpp"

#include <functional>
#include <string>
#include <vector>

namespace velm::bench {

// A raw PBM with its padding bits cleared (every codec gives them back 0);
// false when it is not one or has no pixels.
bool readPage(const std::string& path, Bitmap& img);
// The PBM files named, folders' PBM files in name order.
std::vector<std::string> pagePaths(const std::vector<std::string>& args);

// Median seconds of each of the operations, run in turn one after another
// round after round (at least 5 rounds, and on until ~0.3 s each or 200
// rounds), so that a slow spell of the machine falls on all of them alike
// rather than on whichever ran during it.
std::vector<double> interleavedMedians(const std::vector<std::function<void()>>& runs);

inline bool samePixels(const Bitmap& a, const Bitmap& b) {
    return a.width == b.width && a.height == b.height && a.bits == b.bits;
}

}  // namespace velm::bench
