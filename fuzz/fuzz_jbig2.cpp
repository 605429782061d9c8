// The PDF writer's JBIG2 coder on arbitrary pages: whatever the pixels, the
// code decodes in Debian's JBIG2 decoder to the very page, rows given one at
// a time as the writer gives them.
//
// Input: width (2 bytes, 1..4096), then a byte whose low two bits repeat
// each row that many times more (runs of equal rows, where typical
// prediction works) and whose next bit stops the page early (rows not given
// are white), then the rows' packed bits.
#include "fuzz_support.h"
#include "jbig2_generic.h"
#include "jbig2_peer.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace velm::fuzz;
namespace jbig2 = velm::raster::jbig2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    const uint32_t width = in.take(2) % 4096 + 1;
    const uint32_t mode = in.take(1);
    const uint32_t repeat = (mode & 3) + 1;
    const size_t rowBytes = (width + 7) / 8;
    const uint32_t given = uint32_t(std::min<size_t>(in.size / rowBytes, 512)) * repeat;
    const uint32_t height = given + ((mode & 4) ? 3 : 0);
    if (height == 0) return 0;

    velm::Bitmap page;
    page.width = width;
    page.height = height;
    page.bits.assign(rowBytes * height, 0);
    jbig2::GenericEncoder e;
    jbig2::begin(e, width, height);
    std::vector<uint8_t> code;
    for (uint32_t y = 0; y < given; ++y) {
        const uint8_t* row = in.data + (y / repeat) * rowBytes;
        jbig2::codeRow(e, row);
        std::memcpy(page.row(y), row, rowBytes);
        if (width % 8) page.row(y)[rowBytes - 1] &= uint8_t(0xFF << (8 - width % 8));
        code.insert(code.end(), e.out.begin(), e.out.end());
        e.out.clear();
    }
    jbig2::finish(e);
    code.insert(code.end(), e.out.begin(), e.out.end());
    const auto header = jbig2::pageHeader(width, height, code.size());
    code.insert(code.begin(), header.begin(), header.end());

    const auto back = velm::test::decodeEmbeddedJbig2(code);
    if (!back || back->width != width || back->height != height || back->bits != page.bits) std::abort();
    return 0;
}
