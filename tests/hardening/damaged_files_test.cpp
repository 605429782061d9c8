// Damaged files: every cut, every single-bit flip of small files, and
// seeded random mutations of a larger page. Each must end with a result
// code, sound rows and nothing left allocated or open.
#include "codec_harness.h"
#include "filter_host.h"
#include "module_harness.h"
#include "temp_files.h"
#include "kernel_control.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace velm::test;

namespace {

using Bytes = std::vector<uint8_t>;

// What a host does with any file: ask, then load what the answer allows.
void probe(const Bytes& bytes, const std::string& what) {
    const std::string path = tempPath("damaged.velm");
    writeFile(path, bytes);
    velmKernelReset();
    const InfoOutcome info = describeFile(path);
    // On failure this leaves probe at once, so the leak checks at the end are not reached.
    ASSERT_TRUE(info.result == 0 || info.result == 1) << what;
    // A damaged header can claim a width in the billions; above 1048576 only the description is
    // tested.
    if (info.result == 1 && info.info.width <= (1u << 20)) {
        BitmapDesc bitmap{info.info.width, info.info.height, 0, 0, 0, 0};
        uint32_t rows = 0;
        std::string bad;
        // The I/O buffer holds 1 to 64 bytes depending on the file length, so reads break at
        // varying places: 130 bytes give 1 + 130 % 64 = 3.
        const int32_t r = velm::harness::load(path, bitmap, info.info, 1 + uint32_t(bytes.size() % 64),
                                              [&](uint32_t y, const uint8_t* runRow, uint32_t, const BitmapDesc& b) {
            const std::string found = checkRunRow(runRow, b.width);
            // Keeps the first unsound row only, and the load goes on to the end.
            if (!found.empty() && bad.empty()) bad = "row " + std::to_string(y) + ": " + found;
            rows += 1;
            return int32_t(1);
        });
        // Damage may pass unnoticed (1), run out of data (-7) or end in the out-of-memory code
        // (-1).
        EXPECT_TRUE(r == 1 || r == -7 || r == -1) << what << ": result " << r;
        EXPECT_EQ(bad, "") << what;
        // Only a success promises every row; a failed load may have delivered some.
        if (r == 1) {
            EXPECT_EQ(rows, info.info.height) << what;
        }
    }
    EXPECT_EQ(velmKernelLiveBlocks(), 0) << what;
    EXPECT_EQ(velmKernelOpenHandles(), 0) << what;
    EXPECT_EQ(velmKernelMisuse(), 0) << what;
}

std::vector<std::pair<std::string, Bytes>> smallFiles() {
    std::vector<std::pair<std::string, Bytes>> files;
    auto saved = [](const BilevelImage& img) {
        const std::string path = tempPath("small.velm");
        EXPECT_EQ(saveImage(img, path).result, 1);
        return readFile(path);
    };
    files.emplace_back("generated 40x12", saved(randomImage(40, 12, 0.4, 4, 1)));
    files.emplace_back("generated 70000x1 (long header)", saved(randomImage(70000, 1, 0.2, 300, 2)));
    const std::string dir = corpusDir();
    if (!dir.empty())
        if (auto img = readPbm(dir + "/char.pbm")) files.emplace_back("char.pbm", saved(*img));
    return files;
}

TEST(DamagedFiles, EveryCutOfSmallFiles) {
    for (const auto& [name, file] : smallFiles())
        for (size_t cut = 0; cut < file.size(); ++cut)
            probe(Bytes(file.begin(), file.begin() + static_cast<long>(cut)), name + " cut at " + std::to_string(cut));
}

TEST(DamagedFiles, EverySingleBitFlipOfSmallFiles) {
    for (const auto& [name, file] : smallFiles()) {
        // Each file costs eight probes per byte, so this caps it at 3200.
        if (file.size() > 400) continue;
        for (size_t bit = 0; bit < file.size() * 8; ++bit) {
            Bytes flipped = file;
            // Counts from the top bit of each byte: bit 13 is byte 1, mask 0x80 >> 5 = 0x04.
            flipped[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
            probe(flipped, name + " bit " + std::to_string(bit));
        }
    }
}

TEST(DamagedFiles, RandomMutationsOfALargerPage) {
    BilevelImage img = randomImage(1728, 120, 0.1, 30, 3);
    const std::string dir = corpusDir();
    if (!dir.empty())
        if (auto page = readPbm(dir + "/xvlogo.pbm")) img = *page;
    const std::string path = tempPath("page.velm");
    ASSERT_EQ(saveImage(img, path).result, 1);
    const Bytes file = readFile(path);
    // The standard fixes the output of mt19937 for a given seed, so a trial number in a failure
    // message leads to the same bytes again.
    std::mt19937 rng(2026);
    for (int trial = 0; trial < 2000; ++trial) {
        Bytes m = file;
        const int edits = 1 + static_cast<int>(rng() % 6);
        // Erasing can empty the file, and the modulo below would then divide by zero.
        for (int e = 0; e < edits && !m.empty(); ++e) {
            // Mostly in the stream; sometimes in the header.
            const size_t at = rng() % 8 == 0 ? rng() % std::min<size_t>(44, m.size()) : rng() % m.size();
            // Overwriting and flipping keep the length; erasing and inserting shift everything
            // after that point.
            switch (rng() % 4) {
            case 0: m[at] = static_cast<uint8_t>(rng()); break;
            case 1: m[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
            case 2: m.erase(m.begin() + static_cast<long>(at)); break;
            default: m.insert(m.begin() + static_cast<long>(at), static_cast<uint8_t>(rng())); break;
            }
        }
        probe(m, "mutation " + std::to_string(trial));
        // Stops at the first bad mutation, so later trials do not bury its message.
        if (HasFailure()) return;
    }
}

}  // namespace
