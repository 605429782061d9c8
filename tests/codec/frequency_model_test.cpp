/*
 * Checks the adaptive symbol model and the division shortcut with which the coder shares out its
 * range. The model keeps symbols sorted by falling count, with cumFreq[i] the sum of the counts
 * after index i and cumFreq[0] the total; an update takes an index, not a symbol, so callers look
 * it up in symbolToIndex first. Small cases have their expected arrays written out, while long
 * runs are held against invariants or a second update routine.
 */
#include "exact_division.h"
#include "frequency_model.h"
#include "kernel_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace velm::codec;

namespace {

// Owns a model for one test and releases it at the end of the scope. Counts given to setCounts are
// in index order, so they must not increase if an update is to follow.
struct Model {
    FrequencyModel m{};
    explicit Model(int32_t n) { EXPECT_EQ(initModel(&m, n), 1); }
    ~Model() { releaseModel(&m); }
    std::vector<uint32_t> freq() const { return {m.freq, m.freq + m.symbolCount + 1}; }
    std::vector<uint32_t> cum() const { return {m.cumFreq, m.cumFreq + m.symbolCount + 1}; }
    void setCounts(const std::vector<uint32_t>& counts) {
        uint32_t c = 0;
        m.cumFreq[m.symbolCount] = 0;
        // Going down from the last index, c already holds the sum of all later counts: {3, 2, 1}
        // gives cumFreq {6, 3, 1, 0}.
        for (int32_t i = m.symbolCount; i >= 1; --i) {
            m.freq[i] = counts[i - 1];
            m.cumFreq[i] = c;
            c += counts[i - 1];
        }
        m.cumFreq[0] = c;
    }
};

TEST(FrequencyModel, FreshModelCountsEverySymbolOnce) {
    Model model(9);
    EXPECT_EQ(model.cum(), (std::vector<uint32_t>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    for (int s = 0; s < 9; ++s) {
        EXPECT_EQ(model.m.symbolToIndex[s], s + 1);
        EXPECT_EQ(model.m.indexToSymbol[s + 1], s);
    }
    EXPECT_EQ(model.m.freq[0], 0u);
}

TEST(FrequencyModel, UpdateMovesSymbolToLowestIndexOfItsCount) {
    Model model(9);
    updateModel(&model.m, 6);
    // All nine counts tie at 1, so index 6 swaps with index 1: symbol 5 moves to the front and
    // symbol 0 takes its place at 6. Only cumFreq[0] grows, from 9 to 10.
    EXPECT_EQ(std::vector<int32_t>(model.m.symbolToIndex, model.m.symbolToIndex + 9),
              (std::vector<int32_t>{6, 2, 3, 4, 5, 1, 7, 8, 9}));
    EXPECT_EQ(model.freq(), (std::vector<uint32_t>{0, 2, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(model.cum(), (std::vector<uint32_t>{10, 8, 7, 6, 5, 4, 3, 2, 1, 0}));

    Model other(9);
    updateModel(&other.m, 1);
    EXPECT_EQ(other.m.symbolToIndex[0], 1);
    EXPECT_EQ(other.m.freq[1], 2u);
    EXPECT_EQ(other.m.cumFreq[0], 10u);
}

TEST(FrequencyModel, HalvesBeforeCountingOnceTotalReachesLimit) {
    Model model(9);
    model.setCounts({16461, 8135, 4082, 2077, 963, 535, 263, 136, 115});
    ASSERT_EQ(model.m.cumFreq[0], 32767u);
    updateModel(&model.m, 9);
    // Each count c becomes (c + 1) / 2, which keeps a 1 at 1, and the update adds its one
    // afterwards: 115 halves to 58 and then counts 59.
    EXPECT_EQ(model.freq(), (std::vector<uint32_t>{0, 8231, 4068, 2041, 1039, 482, 268, 132, 68, 59}));
    EXPECT_EQ(model.m.cumFreq[0], 16388u);
    EXPECT_EQ(model.m.cumFreq[8], 59u);

    Model below(9);
    below.setCounts({32758, 1, 1, 1, 1, 1, 1, 1, 1});
    ASSERT_EQ(below.m.cumFreq[0], 32766u);
    updateModel(&below.m, 1);
    EXPECT_EQ(below.m.cumFreq[0], 32767u);  // not halved at 32766
    updateModel(&below.m, 1);
    // The first count, 32759 by now, halves to 16380 and is then raised to 16381.
    EXPECT_EQ(below.freq(), (std::vector<uint32_t>{0, 16381, 1, 1, 1, 1, 1, 1, 1, 1}));
}

TEST(FrequencyModel, CountsStayOrderedAndPositiveUnderLongUse) {
    Model model(104);
    uint32_t x = 12345;
    for (int step = 0; step < 200000; ++step) {
        x = x * 1103515245u + 12345u;
        // Skewed towards a few symbols so that the total keeps hitting the limit.
        const int32_t symbol = (x >> 16) % 7 == 0 ? static_cast<int32_t>((x >> 8) % 104) : static_cast<int32_t>((x >> 8) % 3);
        updateModel(&model.m, model.m.symbolToIndex[symbol]);
        ASSERT_LE(model.m.cumFreq[0], MAX_TOTAL);
    }
    uint32_t sum = 0;
    for (int32_t i = 104; i >= 1; --i) {
        ASSERT_GE(model.m.freq[i], 1u);
        if (i > 1) {
            ASSERT_GE(model.m.freq[i - 1], model.m.freq[i]);
        }
        ASSERT_EQ(model.m.cumFreq[i], sum);
        sum += model.m.freq[i];
        ASSERT_EQ(model.m.symbolToIndex[model.m.indexToSymbol[i]], i);
    }
    EXPECT_EQ(model.m.cumFreq[0], sum);
}

TEST(FrequencyModel, MoveAndCountWithoutBranchesMatchTheSearch) {
    // The mode alphabet's update counts lanes instead of searching; over
    // skewed use with many halvings and ties it must leave every array as
    // the searching update does.
    // The shortcut for index 1 must do the same.
    Model lanes(9), search(9), first(9);
    std::mt19937 rng(5);
    for (int step = 0; step < 100000; ++step) {
        const int32_t symbol = static_cast<int32_t>(rng() % 5 == 0 ? rng() % 9 : rng() % 2);
        updateModelOf<MODE_ALPHABET>(&lanes.m, lanes.m.symbolToIndex[symbol]);
        updateModelOf<RUN_ALPHABET>(&search.m, search.m.symbolToIndex[symbol]);
        // The index is read before the update, which may move the symbol; updateFirstOfModel takes
        // no index and fits only a symbol already at 1.
        const int32_t k = first.m.symbolToIndex[symbol];
        if (k == 1) updateFirstOfModel(&first.m);
        else updateModelOf<MODE_ALPHABET>(&first.m, k);
        ASSERT_EQ(lanes.freq(), search.freq()) << "step " << step;
        ASSERT_EQ(lanes.cum(), search.cum()) << "step " << step;
        ASSERT_TRUE(std::equal(lanes.m.indexToSymbol + 1, lanes.m.indexToSymbol + 10, search.m.indexToSymbol + 1));
        ASSERT_EQ(first.freq(), search.freq()) << "step " << step;
        ASSERT_EQ(first.cum(), search.cum()) << "step " << step;
    }
}

TEST(ExactDivision, ShareBoundsMatchTheDivideInstruction) {
    // For every total, the counts and ranges where a rounded product would
    // go wrong first: the largest count and range, the smallest range the
    // coder leaves (above the total), counts next to a multiple of the
    // total, and a spread of others.
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (uint32_t d = 1; d <= MAX_TOTAL; ++d) {
        const uint32_t ranges[] = {0x20000u, 0x1FFFFu, 0x8001u, d + 1, 0x10000u, 0x10000u + d,
                                   d + 1 + static_cast<uint32_t>(next() % (0x20000u - d))};
        const uint32_t counts[] = {0u, 1u, d - 1, d / 2, d / 3 + 1, static_cast<uint32_t>(next() % d)};
        for (uint32_t range : ranges) {
            for (uint32_t c : counts) {
                // The shares are checked for counts below the total; at d = 1 the fixed 1 and d /
                // 3 + 1 reach it.
                if (c >= d) continue;
                // The plain product fits 32 bits: 32766 * 0x20000 is 4294705152, just under 2^32.
                ASSERT_EQ(shareBelowTotal(c, range, d), c * range / d) << c << " x " << range << " / " << d;
            }
        }
    }
}

TEST(FrequencyModel, FailedAllocationLeavesNothingHeld) {
    // A model takes four allocations, so n makes each of them fail once.
    for (int n = 1; n <= 4; ++n) {
        velmKernelReset();
        const int64_t live = velmKernelLiveBlocks();
        velmKernelFailAlloc(n);
        FrequencyModel m{};
        EXPECT_EQ(initModel(&m, 9), -1) << "allocation " << n;
        EXPECT_EQ(m.symbolCount, 0);
        EXPECT_EQ(velmKernelLiveBlocks(), live);
        EXPECT_EQ(velmKernelMisuse(), 0);
    }
    velmKernelReset();
}

}  // namespace
