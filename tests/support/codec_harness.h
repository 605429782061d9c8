// Drives the codec the way the drivers do, on files through the kernel, so
// that codec tests can code whole images and streams.
#pragma once

#include "bilevel_image.h"
#include "run_row_check.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velm::test {

// Which build of the row loops the harness's codec states run: as chosen at
// creation (-1, the default), the plain one (0) or the wide one (1). Held
// for the life of the object.
struct RowLoopsChoice {
    explicit RowLoopsChoice(int32_t wide);
    ~RowLoopsChoice();
    int32_t before;
};
// The builds this processor runs: the plain one, and the wide one if it can.
std::vector<int32_t> rowLoopBuilds();

// Codes the image into a new file (the bare stream, no header). Returns the
// codec's result.
int32_t encodeImageFile(const BilevelImage& img, const std::string& path, uint32_t ioCapacity = 32768);
std::vector<uint8_t> encodeImage(const BilevelImage& img);

struct DecodeOutcome {
    int32_t result = 0;         // 1, or the failing row's result
    uint32_t rowsDecoded = 0;   // rows delivered before the result
    BilevelImage image;         // the rows delivered; later rows stay 0
    std::vector<uint32_t> rowDamage;
    std::string invalidRunRow;  // first RunRow that broke its form, if any
};

// Decodes a bare stream from the file for an image of that size.
// Without keepPixels only the RunRows' form and the damage are recorded.
DecodeOutcome decodeImageFile(const std::string& path, uint32_t width, uint32_t height, uint32_t ioCapacity = 32768,
                              bool keepPixels = true);

// Expands a sound RunRow into a packed row.
void runRowToPacked(const uint8_t* runRow, uint32_t width, uint8_t* packed);
// The runs of a RunRow.
std::vector<uint32_t> runRowRuns(const uint8_t* runRow);

}  // namespace velm::test
