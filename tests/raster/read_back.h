// Reading a raster file back whole through the library, and a netpbm P6 as
// another program rendered it, for comparing the two.
#pragma once

#include "bilevel_image.h"
#include "external_tools.h"
#include "shell_run.h"
#include "temp_files.h"
#include "raster.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace velm::test {

// A folder of its own for each test, with the shell run in it.
class RasterFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(haveTools({"pnmtopng", "pngtopnm", "pnmtotiff", "tifftopnm", "tiffinfo", "tiffcp", "pdftoppm"}));
        dir = tempPath("raster");
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string at(const std::string& name) const { return dir + "/" + name; }
    // In a subshell: runIn's own redirections then take the whole command.
    Outcome sh(const std::string& command) const { return runIn(dir, "(" + command + ")"); }
    void mustRun(const std::string& command) const {
        const Outcome r = sh(command);
        ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
    }
    // A raw PBM of the image.
    void writePbm(const std::string& name, const BilevelImage& image) const {
        std::ofstream o(at(name), std::ios::binary);
        o << "P4\n" << image.width << " " << image.height << "\n";
        o.write(reinterpret_cast<const char*>(image.bits.data()), std::streamsize(image.bits.size()));
    }
    std::string dir;
};

struct Read {
    raster::RasterInfo info;
    BilevelImage image;
};

inline Read readAll(const std::string& path, raster::ReaderOptions options = {}) {
    const auto format = raster::formatFromContent(path);
    if (!format) throw std::runtime_error(path + ": no format known");
    auto reader = raster::openRaster(*format, path, options);
    Read r{reader->info(), blankImage(reader->info().width, reader->info().height)};
    for (uint32_t y = 0; y < r.info.height; ++y) reader->readRow(y, r.image.row(y));
    return r;
}

// A netpbm P6 (maxval 255) as RGB triples.
struct Rgb {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> px;
    Colour at(uint32_t x, uint32_t y) const {
        const uint8_t* p = px.data() + (size_t(y) * width + x) * 3;
        return Colour{p[0], p[1], p[2]};
    }
};

inline Rgb readPpm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    unsigned maxval = 0;
    Rgb r;
    in >> magic >> r.width >> r.height >> maxval;
    in.get();
    EXPECT_EQ(magic, "P6") << path;
    EXPECT_EQ(maxval, 255u) << path;
    r.px.resize(size_t(r.width) * r.height * 3);
    in.read(reinterpret_cast<char*>(r.px.data()), std::streamsize(r.px.size()));
    return r;
}

}  // namespace velm::test
