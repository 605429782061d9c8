// A program built against the installed package: write an image through the
// module and read it back.
#include <velm/host.hpp>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "consumer.velm";
    velm::Bitmap image{64, 3, std::vector<uint8_t>(8 * 3, 0)};
    image.bits[0] = 0xF0;
    image.bits[17] = 0x0F;
    const velm::Filter filter = velm::Filter::load();
    filter.writeImage(path, image, {});
    velm::ImageDescription about;
    const velm::Bitmap back = filter.readImage(path, &about);
    if (back.bits != image.bits || about.width != 64) {
        std::fprintf(stderr, "consumer: image differs\n");
        return 1;
    }
    std::printf("consumer: %ux%u round trip through %s\n", about.width, about.height, filter.modulePath().c_str());
    return 0;
}
