// Where the scanned sample pages are, for the GoogleTest suites (apart from
// the pixel helpers, which programs without GoogleTest share). The folder
// comes only from VELM_CORPUS_DIR, which CTest's environment carries (the
// build's VELM_CORPUS_DIR setting); without it the suites run on the pages
// generatedPages() makes.
#include "bilevel_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace velm::test {

namespace {

std::vector<std::filesystem::path> corpusPbmPages(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> pages;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".pbm") pages.push_back(it->path());
    std::sort(pages.begin(), pages.end());
    return pages;
}

}  // namespace

std::string corpusDir() {
    const char* env = std::getenv("VELM_CORPUS_DIR");
    if (!env || !*env) return std::string();
    const std::filesystem::path dir(env);
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec) && !corpusPbmPages(dir).empty()) return dir.string();
    ADD_FAILURE() << "VELM_CORPUS_DIR names " << dir.string()
                  << ", which is not a folder of PBM pages (unset it to run on generated pages only)";
    return std::string();
}

std::string scannedPagesNeeded() {
    return "needs the scanned sample pages: set VELM_CORPUS_DIR to a folder of them";
}

std::vector<SamplePage> samplePages() {
    std::vector<SamplePage> pages = generatedPages();
    const std::string dir = corpusDir();
    if (dir.empty()) return pages;
    for (const auto& p : corpusPbmPages(dir)) {
        auto img = readPbm(p.string());
        EXPECT_TRUE(img) << p.string() << " is not a raw PBM";
        if (img) pages.push_back({p.filename().string(), std::move(*img)});
    }
    return pages;
}

}  // namespace velm::test
