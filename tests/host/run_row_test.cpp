// The host's RunRow to packed-row conversion against painting pixel by pixel.
#include "host_seams.h"
#include "velm/host.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

std::vector<uint8_t> record(const std::vector<uint32_t>& runs) {
    std::vector<uint8_t> r(4 + 2 * runs.size());
    const int32_t count = static_cast<int32_t>(runs.size());
    std::memcpy(r.data(), &count, 4);
    for (size_t i = 0; i < runs.size(); ++i) {
        r[4 + 2 * i] = static_cast<uint8_t>(runs[i]);
        r[5 + 2 * i] = static_cast<uint8_t>(runs[i] >> 8);
    }
    return r;
}

std::vector<uint8_t> painted(const std::vector<uint32_t>& runs, uint32_t width) {
    std::vector<uint8_t> row((width + 7) / 8, 0);
    uint32_t x = 0;
    for (size_t i = 0; i < runs.size(); ++i)
        for (uint32_t k = 0; k < runs[i]; ++k, ++x)
            if (i & 1) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    return row;
}

TEST(RunRowToPacked, MatchesPaintingPixelByPixel) {
    struct Case {
        uint32_t width;
        std::vector<uint32_t> runs;
    };
    std::vector<Case> cases = {
        {1, {1}},
        {1, {0, 1, 0}},
        {8, {3, 2, 3}},
        {64, {0, 64, 0}},
        {65, {1, 63, 1}},
        {200, {7, 130, 63}},                       // a run over two whole words, unaligned
        {130000, {65535, 0, 64465}},               // one colour-0 run split in the record
        {70000, {0, 65535, 0, 4465, 0}},           // one colour-1 run split, ending in colour 1
        {20, {0, 0, 0, 20, 0}},                    // empty runs between
    };
    std::mt19937 random(11);
    for (int n = 0; n < 40; ++n) {  // dithered and text-like rows of many widths
        Case c{static_cast<uint32_t>(1 + random() % 3000), {}};
        uint32_t left = c.width;
        const uint32_t longest = n % 2 ? 4 : 400;
        while (left > 0) {
            const uint32_t run = std::min<uint32_t>(left, static_cast<uint32_t>(random() % longest));
            c.runs.push_back(run);
            left -= run;
        }
        if (c.runs.size() % 2 == 0) c.runs.push_back(0);
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        std::vector<uint8_t> out(c.width / 8 + 1, 0xA5);
        ASSERT_TRUE(velm::runRowToPacked(record(c.runs).data(), c.width, out.data())) << "width " << c.width;
        out.resize((c.width + 7) / 8);
        EXPECT_EQ(out, painted(c.runs, c.width)) << "width " << c.width;
    }
}

TEST(RunRowToPacked, RefusesRecordsThatDoNotFitTheWidth) {
    const std::vector<std::vector<uint32_t>> bad = {
        {},            // no runs
        {5, 3},        // even count
        {5, 3, 1},     // short of the width
        {5, 3, 3},     // past the width
        {0, 65535, 0}, // far past it
    };
    for (const auto& runs : bad) {
        std::vector<uint8_t> out(2, 0xA5);
        EXPECT_FALSE(velm::runRowToPacked(record(runs).data(), 10, out.data()));
        EXPECT_EQ(out, std::vector<uint8_t>(2, 0)) << "a refused row is left blank";
    }
}

}  // namespace
