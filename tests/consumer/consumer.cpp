// A program built against the installed package: write an image through the
// module and read it back.
#include <velm/host.hpp>
#include <velm/output_file.hpp>

#include <algorithm>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "consumer.velm";
    velm::Bitmap image{64, 3, std::vector<uint8_t>(8 * 3, 0)};
    image.bits[0] = 0xF0;
    image.bits[17] = 0x0F;
    const velm::Filter filter = velm::Filter::load();
    filter.writeImage(path, image, {});
    // A second write through an explicit OutputFile, committed by the caller.
    {
        velm::OutputFile out(path + ".2");
        filter.writeRows(out, image.width, image.height, {}, [&](uint32_t y, uint8_t* row) {
            std::copy(image.row(y), image.row(y) + image.rowBytes(), row);
        });
        out.commit();
    }
    if (velm::Colour{1, 2, 3} != velm::Colour{1, 2, 3}) return 1;
    velm::ImageDescription about;
    const velm::Bitmap back = filter.readImage(path, &about);
    if (back.bits != image.bits || about.width != 64) {
        std::fprintf(stderr, "consumer: image differs\n");
        return 1;
    }
    std::printf("consumer: %ux%u round trip through %s\n", about.width, about.height, filter.modulePath().c_str());
    return 0;
}
