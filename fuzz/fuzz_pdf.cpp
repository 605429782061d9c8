// The scanned-page PDF reader on arbitrary bytes: a clean velm::Error or
// rows, never a crash, a hang or memory past the width's bound; CCITT,
// JBIG2 and qpdf-decoded images, by a threshold for odd-sized inputs.
#include "fuzz_support.h"
#include "raster.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace velm::fuzz;
using namespace velm::raster;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = writeInput(data, size, "pdf");
    try {
        const uint32_t pages = pdfPageCount(path);
        for (uint32_t page = 0; page < std::min(pages, 3u); ++page) {
            ReaderOptions options;
            options.page = page;
            options.pageGiven = true;
            options.maxPixels = uint64_t(1) << 24;  // the limit is checked before decoding; keep runs short
            if (size % 2) options.threshold = 128;   // grey and colour images through the colour rules
            // The page's own text read (fonts, widths, /ToUnicode maps) on every other input.
            if (size % 4 < 2) options.text = [](std::vector<PdfWord> words) {
                    if (words.empty()) std::abort();
                };
            auto reader = openPdf(path, options);
            const RasterInfo& info = reader->info();
            std::vector<uint8_t> row((info.width + 7) / 8 + 1);
            for (uint32_t y = 0; y < info.height && y < 4096; ++y) reader->readRow(y, row.data());
        }
    } catch (const velm::Error&) {
    }
    return 0;
}
