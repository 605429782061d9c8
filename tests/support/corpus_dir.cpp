// Where the sample pages are, for the GoogleTest suites (apart from the
// pixel helpers, which programs without GoogleTest share).
#include "bilevel_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace velm::test {

std::string corpusDir() {
    const char* env = std::getenv("VELM_CORPUS_DIR");
    const std::filesystem::path dir =
        env ? std::filesystem::path(env)
            : (std::filesystem::path(VELM_SOURCE_DIR) / ".." / "shared" / "corpus").lexically_normal();
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return dir.string();
    ADD_FAILURE() << "the sample pages are missing: no folder " << dir.string()
                  << (env ? " (VELM_CORPUS_DIR)" : " (the default; set VELM_CORPUS_DIR to the folder of the sample PBM pages)");
    return std::string();
}

}  // namespace velm::test
