// The shared front-end cases (tests/cases/cases.tsv) through the C++ host
// library and through the velm tool: the same result, cause and row for
// every damaged page, page over and under the limit and longer long header
// that every other front end is held to.
#include "shell_run.h"
#include "temp_files.h"

#include "velm/filter.h"
#include "velm/host.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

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

// The case files copied to a folder of this process's own, where the tool
// runs (and leaves what it prints) without touching the source tree.
std::string toolDir() {
    const std::string dir = tempPath("cases");
    std::filesystem::create_directories(dir);
    for (const auto& entry : std::filesystem::directory_iterator(CASES))
        if (entry.path().extension() == ".velm")
            std::filesystem::copy_file(entry.path(), dir + "/" + entry.path().filename().string(),
                                       std::filesystem::copy_options::overwrite_existing);
    return dir;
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

Answer throughHost(const velm::Filter& filter, const Case& c, const std::string& dir = CASES) {
    velm::ReadOptions options;
    if (c.maxPixels != "filter") options.maxPixels = std::stoull(c.maxPixels);
    const std::string path = dir + "/" + c.file;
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
    const std::string dir = toolDir();
    const std::string out = dir + "/decoded.pbm";
    for (const Case& c : loadCases()) {
        const std::string limit = c.maxPixels == "filter" ? "" : " --max-pixels " + c.maxPixels;
        std::string command = std::string(VELM_TOOL) + " ";
        if (c.operation == "describe") command += "info " + c.file;
        else if (c.operation == "read") command += "decode" + limit + " " + c.file + " " + out;
        else command += "check" + limit + " " + c.file;
        const Outcome r = runIn(dir, command);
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
        // check reports every file on standard output, "FILE: WORD: cause".
        const bool named = c.operation == "check"
                               ? r.err.empty() && r.out.find(c.file + ": ") == 0 &&
                                     r.out.find(": " + words) != std::string::npos
                               : said.find("velm: " + c.file + ": " + words) != std::string::npos;
        EXPECT_TRUE(named) << c.label() << ": wanted '" << words << "'\n" << said;
    }
}

// A folder, even one named like a file of the format, is a file that cannot
// be opened, for every operation, through the host and the tool. (Not in the
// table: a checkout holds no empty folder, and every front end reads each
// case's bytes.)
TEST(FrontEndCases, AFolderIsAnOpenFailure) {
    const velm::Filter filter = velm::Filter::load();
    const std::string dir = toolDir();
    std::filesystem::create_directories(dir + "/folder.velm");
    for (const char* operation : {"describe", "read", "check"}) {
        const Answer a = throughHost(filter, {"folder.velm", operation, "filter", "", "", "", ""}, dir);
        EXPECT_EQ(a.code, "VELM_ERR_OPEN_FAILED") << operation;
        EXPECT_EQ(a.cause, "is a directory") << operation;
        EXPECT_EQ(a.row, "-") << operation;
    }
    for (const std::string command : {"info folder.velm", "check folder.velm", "decode folder.velm out.pbm"}) {
        const Outcome r = runIn(dir, std::string(VELM_TOOL) + " " + command);
        EXPECT_EQ(r.status, 1) << command;
        const std::string said = command.rfind("check", 0) == 0 ? "folder.velm: unreadable: is a directory" : "folder.velm: is a directory";
        EXPECT_NE((r.out + r.err).find(said), std::string::npos) << command << "\n" << r.out << r.err;
    }
}

// The shared open failures (cases/open_causes.tsv): the host's error keeps
// the system's cause of the open that failed (an errno value), and the tool
// says it, "velm: PATH: cause", for an info, a decode and a convert of an
// input and an encode to an output. An ordinary user's cases run the tool
// through setpriv, where that user can reach it; the host's run in this process, as root, only where root
// fails too. (Descriptors used up are the C and Python tests': the tool
// cannot start without some.)
TEST(FrontEndCases, OpenFailuresGiveTheSystemsCause) {
    const std::string dir = tempPath("open-causes");
    ASSERT_EQ(runIn(".", "sh " + CASES + "/open_causes.sh " + dir).status, 0);
    const std::map<std::string, int> errnos = {{"ENOENT", ENOENT}, {"EISDIR", EISDIR}, {"ENOTDIR", ENOTDIR},
                                               {"ELOOP", ELOOP}, {"ENAMETOOLONG", ENAMETOOLONG},
                                               {"EACCES", EACCES}, {"EMFILE", EMFILE}};
    const velm::Filter filter = velm::Filter::load();
    // Another user runs the tool where the tool may be reached (a build
    // tree in a folder only root may enter cannot be).
    const std::string user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    const bool asUser = ::geteuid() == 0 && runIn(dir, user + VELM_TOOL + " --version").status == 0;
    if (!asUser) std::printf("an ordinary user's cases skipped: no other user can run %s\n", VELM_TOOL);
    std::ifstream in(CASES + "/open_causes.tsv");
    int cases = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream s(line);
        for (std::string field; std::getline(s, field, '\t');) f.push_back(field);
        ASSERT_EQ(f.size(), 5u) << line;
        const std::string &path = f[0], &operation = f[1], &as = f[2], &cause = f[4];
        const std::string label = path.substr(0, 40) + " " + operation + " as " + as;
        ASSERT_EQ(errnos.count(f[3]), 1u) << f[3];
        // (The files are the runner's: another user is needed to be refused.)
        if (as == "fds" || (as == "user" && !asUser)) continue;
        ++cases;
        if (as == "root") {
            try {
                if (operation == "read") filter.describe(dir + "/" + path);
                else filter.writeImage(dir + "/" + path, velm::Bitmap{8, 1, {0xa5}}, velm::WriteOptions{});
                ADD_FAILURE() << label << ": no failure";
            } catch (const velm::Error& e) {
                EXPECT_EQ(e.systemCause(), errnos.at(f[3])) << label << ": " << e.what();
                EXPECT_EQ(e.cause(), cause) << label;
            }
        }
        std::vector<std::string> commands = {"encode page.pbm " + path};
        if (operation == "read") commands = {"info " + path, "decode " + path + " /dev/null"};
        // (A batch takes a folder for the files in it, and ends with its count.)
        if (operation == "read" && f[3] != "EISDIR") commands.push_back("convert --to pbm -o open " + path);
        for (const std::string& command : commands) {
            const Outcome r = runIn(dir, (as == "user" ? user : "") + VELM_TOOL + " " + command);
            EXPECT_EQ(r.status, 1) << label << ": " << command;
            const std::string said = "velm: " + path + ": " + cause + "\n";
            EXPECT_EQ(r.err.substr(0, said.size()), said) << label << ": " << command;
        }
    }
    EXPECT_GT(cases, asUser ? 10 : 8);
}

// check and decode run through the module the tool is given: one it cannot
// load stops them, where a codec of the tool's own would go on.
TEST(FrontEndCases, TheToolChecksThroughTheModuleItIsGiven) {
    const std::string dir = toolDir();
    for (const std::string command : {"check page.velm", "decode page.velm out.pbm"}) {
        const Outcome r = runIn(dir, std::string(VELM_TOOL) + " --module " + dir + "/no-module.so " + command);
        EXPECT_EQ(r.status, 1) << command << "\n" << r.out << r.err;
        EXPECT_NE((r.out + r.err).find("no-module.so"), std::string::npos) << command << "\n" << r.out << r.err;
    }
}

}  // namespace
