/*
 * Puts each fuzz input in a file for code that opens paths, and turns failed checks into aborts,
 * which the fuzzer records. The folder is made on the first write and named by process id, so
 * parallel runs stay apart; its path is shared with the exit handler that removes it.
 */
#include "fuzz_support.h"

#include "run_row_check.h"

#include "kernel_control.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace velm::fuzz {

namespace {

std::string& workDir() {
    static std::string dir;
    return dir;
}

// On a normal exit; paths that end the process at once (a crash, a
// timeout, a signal) leave the folder to scripts/fuzz, which removes it by
// the process id.
void removeWorkDir() {
    if (workDir().empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(workDir(), ec);
}

}  // namespace

std::string writeInput(const uint8_t* data, size_t size, const char* slot) {
    static const std::string dir = [] {
        const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string d = std::string(base) + "/velm-fuzz-" + std::to_string(::getpid());
        std::filesystem::create_directories(d);
        // Set before atexit, so the string is destroyed only after the handler has used it.
        workDir() = d;
        std::atexit(removeWorkDir);
        return d;
    }();
    const std::string path = dir + "/" + slot;
    // Truncation keeps a longer earlier input in the same slot from leaving its tail.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

// Widens byte by byte without decoding UTF-8, so only ASCII paths convert correctly.
std::u16string utf16(const std::string& path) { return std::u16string(path.begin(), path.end()); }

void checkRunRow(const uint8_t* runRow, uint32_t width) {
    const std::string problem = velm::test::checkRunRow(runRow, width);
    if (problem.empty()) return;
    std::fprintf(stderr, "RunRow of width %u: %s\n", width, problem.c_str());
    std::abort();
}

void checkKernelClean() {
    if (velmKernelLiveBlocks() != 0 || velmKernelOpenHandles() != 0 || velmKernelMisuse() != 0) {
        std::fprintf(stderr, "kernel left: %lld blocks, %lld handles, %lld misuses\n",
                     (long long)velmKernelLiveBlocks(), (long long)velmKernelOpenHandles(), (long long)velmKernelMisuse());
        std::abort();
    }
}

// Little-endian: bytes 34 12 give 0x1234. Past the end, missing high bytes stay zero. Ask for at
// most 4.
uint32_t Input::take(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes && size > 0; ++i, ++data, --size) v |= uint32_t(*data) << (8 * i);
    return v;
}

}  // namespace velm::fuzz
