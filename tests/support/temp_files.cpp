#include "temp_files.h"

#include "host_seams.h"
#include "velm/host.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace velm::test {

std::u16string utf16(const std::string& s) { return velm::toUtf16(s); }

namespace {

// A folder made afresh for this process (a pid alone is reused, and a folder
// a killed run left behind would hand a later test another's files), removed
// when the process that made it ends; a forked child leaves it alone.
struct ProcessFolder {
    std::filesystem::path path;
    pid_t owner = ::getpid();
    ProcessFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velm-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        path = pattern;
    }
    ~ProcessFolder() {
        std::error_code ignored;
        if (::getpid() == owner) std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

std::string tempPath(const std::string& name) {
    static const ProcessFolder dir;
    static std::atomic<int> serial{0};
    return (dir.path / (std::to_string(serial++) + "-" + name)).string();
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
