// Runs a fuzz target over saved inputs without libFuzzer, so that the test
// suite replays every corpus and regression file.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    // As the fuzzer's per-input timeout: a slow input is a finding. The
    // default leaves room for sanitizer builds.
    const char* limitText = std::getenv("VELM_REPLAY_SECONDS");
    const double limit = limitText ? std::atof(limitText) : 20.0;
    size_t inputs = 0, slow = 0;
    for (int a = 1; a < argc; ++a) {
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(argv[a])) {
            for (const auto& e : std::filesystem::directory_iterator(argv[a]))
                if (e.is_regular_file()) files.push_back(e.path());
        } else {
            files.emplace_back(argv[a]);
        }
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const auto start = std::chrono::steady_clock::now();
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (seconds > limit) {
                std::printf("slow input: %s took %.1f s (limit %.1f s)\n", f.string().c_str(), seconds, limit);
                ++slow;
            }
            ++inputs;
        }
    }
    std::printf("replayed %zu inputs\n", inputs);
    return inputs > 0 && slow == 0 ? 0 : 1;
}
