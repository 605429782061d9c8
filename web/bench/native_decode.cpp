// Native decode times for the WebAssembly comparison (scripts/bench-web):
// each file of the format decoded whole into packed rows through the host
// library, as the JavaScript decode does, and the median of the runs in ms;
// a run repeats the decode until it lasts 20 ms, as the browser's clock
// reads only to 0.1 ms, and is divided by its repeats.
// Usage: native_decode RUNS FILE...   (prints "FILE MS" lines)
#include "velm/host.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: native_decode RUNS FILE...\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const velm::Filter filter = velm::Filter::load();
    for (int f = 2; f < argc; ++f) {
        std::vector<double> ms;
        size_t check = 0;
        int repeats = 1;
        for (int r = 0; r < runs + 1; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            for (int k = 0; k < repeats; ++k) check += filter.readImage(argv[f]).bits.size();
            const auto t1 = std::chrono::steady_clock::now();
            const double once = std::chrono::duration<double, std::milli>(t1 - t0).count() / repeats;
            if (r == 0) repeats = std::max(1, int(20.0 / std::max(once, 1e-3)));  // the first warms up
            else ms.push_back(once);
        }
        std::sort(ms.begin(), ms.end());
        std::printf("%s %.4f %zu\n", argv[f], ms[ms.size() / 2], check);
    }
    return 0;
}
