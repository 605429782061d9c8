#include "temp_files.h"

#include "host_seams.h"
#include "velm/host.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace velm::test {

std::u16string utf16(const std::string& s) { return velm::toUtf16(s); }

std::string tempPath(const std::string& name) {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("velm-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    static std::atomic<int> serial{0};
    return (dir / (std::to_string(serial++) + "-" + name)).string();
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace velm::test
