// The shared front-end cases (tests/cases/cases.tsv) through the C++ host
// library and through the velm tool: the same result, cause and row for
// every damaged page, page over and under the limit and longer long header
// that every other front end is held to.
#include "shell_run.h"

#include "velm/filter.h"
#include "velm/host.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace velm::test;

namespace {

const std::string CASES = VELM_SOURCE_DIR "/tests/cases";

struct Case {
    std::string file, operation, maxPixels, code, row, size, cause;
    std::string label() const { return file + " " + operation + " max " + maxPixels; }
};

std::vector<Case> loadCases() {
    std::vector<Case> cases;
    std::ifstream in(CASES + "/cases.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream s(line);
        for (std::string field; std::getline(s, field, '\t');) f.push_back(field);
        EXPECT_EQ(f.size(), 7u) << line;
        if (f.size() == 7) cases.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6]});
    }
    return cases;
}

// What a front end answered, in the table's terms.
struct Answer {
    std::string code = "VELM_OK", row = "-", size = "-", cause = "-";
};

std::string sizeOf(const velm::ImageDescription& d) { return std::to_string(d.width) + "x" + std::to_string(d.height); }

Answer fromError(const velm::Error& e) {
    Answer a;
    a.code = velm::Error::codeName(e.code());
    a.row = e.row() ? std::to_string(*e.row()) : "-";
    a.cause = e.cause();
    return a;
}

Answer throughHost(const velm::Filter& filter, const Case& c) {
    velm::ReadOptions options;
    if (c.maxPixels != "filter") options.maxPixels = std::stoull(c.maxPixels);
    const std::string path = CASES + "/" + c.file;
    try {
        Answer a;
        if (c.operation == "describe") {
            a.size = sizeOf(filter.describe(path));
        } else if (c.operation == "read") {
            velm::ImageDescription d;
            const velm::Bitmap b = filter.readImage(path, options, &d);
            EXPECT_EQ(b.bits.size(), d.packedSize()) << c.label();
            a.size = sizeOf(d);
        } else {
            const velm::CheckReport r = filter.check(path, options);
            if (r.finding) return fromError(*r.finding);
            EXPECT_EQ(r.rowsDecoded, r.description.height) << c.label();
            a.size = sizeOf(r.description);
        }
        return a;
    } catch (const velm::Error& e) {
        return fromError(e);
    }
}

TEST(FrontEndCases, TheHostGivesTheTablesAnswers) {
    const velm::Filter filter = velm::Filter::load();
    const std::vector<Case> cases = loadCases();
    ASSERT_GT(cases.size(), 30u);
    for (const Case& c : cases) {
        const Answer a = throughHost(filter, c);
        EXPECT_EQ(a.code, c.code) << c.label();
        EXPECT_EQ(a.row, c.row) << c.label();
        EXPECT_EQ(a.cause, c.cause) << c.label();
        if (c.size != "-") {
            EXPECT_EQ(a.size, c.size) << c.label();
        }
    }
}

// The tool prints "FILE: CAUSE at row N" for a failure (after "velm: ", or
// "damaged: " for what check finds) and exits 1; the size is what info and
// a decode's PBM say.
TEST(FrontEndCases, TheToolGivesTheTablesAnswers) {
    const std::string out = testing::TempDir() + "/front-end-case.pbm";
    for (const Case& c : loadCases()) {
        const std::string limit = c.maxPixels == "filter" ? "" : " --max-pixels " + c.maxPixels;
        std::string command = std::string(VELM_TOOL) + " ";
        if (c.operation == "describe") command += "info " + c.file;
        else if (c.operation == "read") command += "decode" + limit + " " + c.file + " " + out;
        else command += "check" + limit + " " + c.file;
        const Outcome r = runIn(CASES, command);
        const std::string said = r.out + r.err;
        if (c.code == "VELM_OK") {
            EXPECT_EQ(r.status, 0) << c.label() << "\n" << said;
            if (c.operation == "describe") {
                EXPECT_NE(r.out.find(c.file + ": " + c.size + ","), std::string::npos) << said;
            }
            if (c.operation == "read") {
                const std::string pbm = slurp(out);
                const std::string w = c.size.substr(0, c.size.find('x')), h = c.size.substr(c.size.find('x') + 1);
                EXPECT_EQ(pbm.compare(0, 3 + w.size() + 1 + h.size() + 1, "P4\n" + w + " " + h + "\n"), 0) << c.label();
            }
            continue;
        }
        EXPECT_EQ(r.status, 1) << c.label() << "\n" << said;
        const std::string words = c.cause + (c.row == "-" ? "" : " at row " + c.row);
        const bool named = said.find("velm: " + c.file + ": " + words) != std::string::npos ||
                           (c.operation == "check" && r.out.find(c.file + ": damaged: " + words) != std::string::npos);
        EXPECT_TRUE(named) << c.label() << ": wanted '" << words << "'\n" << said;
    }
}

#ifdef VELM_MODULE_WITHOUT_CHECK
// A module without the check entry: the same results and rows, through the
// host and the tool; damage is then named only by its code's cause, and
// zeros behind the stream cannot be told from the flush's.
TEST(FrontEndCases, AModuleWithoutTheCheckEntryGivesTheSameResultsAndRows) {
    const velm::Filter plain = velm::Filter::load(VELM_MODULE_WITHOUT_CHECK);
    const std::string generic = velm::Error::codeCause(FLT_READ_FAILED);
    for (const Case& c : loadCases()) {
        const Answer a = throughHost(plain, c);
        if (c.file == "trailing.velm" && c.operation == "check") {
            EXPECT_TRUE(a.code == "VELM_OK" || a.code == c.code) << c.label();
            continue;
        }
        EXPECT_EQ(a.code, c.code) << c.label();
        EXPECT_EQ(a.row, c.row) << c.label();
        if (c.code == "VELM_ERR_READ_FAILED") {
            EXPECT_TRUE(a.cause == c.cause || a.cause == generic) << c.label() << ": " << a.cause;
        } else {
            EXPECT_EQ(a.cause, c.cause) << c.label();
        }
    }
    const Outcome r = runIn(CASES, std::string(VELM_TOOL) + " --module " + VELM_MODULE_WITHOUT_CHECK +
                                       " check flip-backwards.velm");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("flip-backwards.velm: damaged: " + generic + " at row 29"), std::string::npos) << r.out;
}
#endif

}  // namespace
