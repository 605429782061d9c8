// A close that fails (a write the system had deferred: a quota or a full
// disk on a network file system, an I/O error) fails the output of every
// writer as a failed write does, and nothing is put in place. The kernel's
// fault plan fails the close of the output, whoever closes it.
#include "temp_files.h"
#include "kernel_control.h"
#include "velm/output_file.hpp"
#include "raster.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using namespace velm;
using namespace velm::raster;

namespace {

TEST(OutputClose, AFailedCloseFailsEveryWriterAndLeavesNothing) {
    const std::string dir = velm::test::tempPath("close");
    fs::create_directories(dir);
    const Filter filter = Filter::load();
    RasterInfo info;
    info.width = 70;
    info.height = 40;
    const std::vector<uint8_t> row(9, 0x5A);
    auto raster = [&](Format f) {
        return [&, f](OutputFile& out) {
            auto w = createRaster(f, out.path(), info);
            for (uint32_t y = 0; y < info.height; ++y) w->writeRow(y, row.data());
            w->finish();
        };
    };
    const std::vector<std::pair<std::string, std::function<void(OutputFile&)>>> writers = {
        {"o.velm", [&](OutputFile& out) {
             filter.writeRows(out, info.width, info.height, WriteOptions{},
                              [&](uint32_t, uint8_t* r) { std::memcpy(r, row.data(), row.size()); });
         }},
        {"o.pbm", raster(Format::Pbm)},
        {"o.png", raster(Format::Png)},
        {"o.tif", raster(Format::Tiff)},
        {"o.pdf", [&](OutputFile& out) {
             PdfDocument pdf(out.target());
             for (int page = 0; page < 2; ++page) {
                 pdf.beginPage(info);
                 for (uint32_t y = 0; y < info.height; ++y) pdf.writeRow(y, row.data());
                 pdf.endPage();
             }
             pdf.write(out.path(), PdfMetadata{});
         }},
    };
    for (const auto& [name, write] : writers) {
        for (const int cause : {0, EIO, EDQUOT}) {
            velmKernelReset();
            if (cause) velmKernelFaultOutputClose(1, cause);
            const std::string target = dir + "/" + name;
            try {
                OutputFile out(target);
                write(out);
                out.commit();
                EXPECT_EQ(cause, 0) << name << ": a failed close was reported as written";
            } catch (const Error& e) {
                EXPECT_NE(cause, 0) << name << ": " << e.what();
                EXPECT_EQ(e.code(), VELM_ERR_WRITE_FAILED) << name;
                EXPECT_EQ(e.cause(), std::strerror(cause)) << name;
            }
            std::vector<std::string> left;
            for (const auto& f : fs::directory_iterator(dir)) left.push_back(f.path().filename().string());
            EXPECT_EQ(left, cause ? std::vector<std::string>{} : std::vector<std::string>{name}) << name;
            fs::remove(target);
        }
    }
    velmKernelReset();
    fs::remove_all(dir);
}

}  // namespace
