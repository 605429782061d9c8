// How every output of the tool ends, for every writer and every command
// that writes one: into a pipe whose reader goes away early (the tool ends
// at once by SIGPIPE, silently, as coreutils' tools do), and into a file
// whose writes fail (a full disk, a file size limit: the command fails
// naming the file and the cause, and nothing is put in place). Each script
// runs under a timeout, so that a tool left writing into a pipe fails the
// test rather than hanging it.
#include "shell_run.h"
#include "temp_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using velm::test::Outcome;

std::string replaced(std::string s, const std::string& what, const std::string& with) {
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
    return s;
}

// A command that writes an output, OUT standing for it.
struct Door {
    std::string what;
    std::string command;
    bool toStream;  // takes standard output, a pipe or a FIFO as OUT
};

// Every writer, through every command that reaches it. The pages are
// larger than a pipe's buffer in every format.
const std::vector<Door>& doors() {
    static const std::vector<Door> all = {
        {"encode (the format)", "$VELM encode page.pbm OUT", true},
        {"decode to PBM", "$VELM decode --format pbm page.velm OUT", true},
        {"decode to PNG", "$VELM decode --format png page.velm OUT", true},
        {"decode to TIFF", "$VELM decode --format tiff page.velm OUT", true},
        {"decode to PDF", "$VELM decode --format pdf page.velm OUT", true},
        // --force: an output there before is one join may replace.
        {"join to PDF", "$VELM join --force --to pdf OUT page.velm page.velm", true},
        {"join to TIFF", "$VELM join --force --to tiff OUT page.velm page.velm", true},
        {"sample", "$VELM sample --width 2500 --height 3300 OUT", true},
    };
    return all;
}

class OutputEnds : public ::testing::Test {
public:
    std::string dir;

    void SetUp() override {
        if (std::system("command -v timeout qpdf tiffinfo >/dev/null 2>&1") != 0)
            FAIL() << "timeout, qpdf or tiffinfo is missing (scripts/test installs coreutils, qpdf, libtiff-tools)";
        dir = velm::test::tempPath("ends");
        fs::create_directories(dir + "/tmp");
        ASSERT_EQ(sh("$VELM sample --width 2500 --height 3300 page.pbm && $VELM encode page.pbm page.velm &&"
                     " $VELM join pages.tif page.velm page.velm page.velm && mkdir in && cp page.velm in/ &&"
                     " cp page.pbm in/ && echo ok").out, "ok\n");
    }
    void TearDown() override {
        if (dir.empty()) return;
        if (mounted_) sh("umount full");
        fs::remove_all(dir);
    }
    // Runs a bash script in the test's folder, killed after two minutes;
    // the tool is $VELM and its temporary folder is the test's own.
    Outcome sh(const std::string& script) {
        return velm::test::Bash{dir, "export TMPDIR='" + dir + "/tmp'\nVELM='" VELM_TOOL "'\n", "timeout -s KILL 120"}(script);
    }
    // A 200 KB tmpfs at full/, for the superuser; false where it cannot be had.
    bool mountSmallDisk() {
        if (::geteuid() != 0) return false;
        fs::create_directories(dir + "/full");
        mounted_ = sh("mount -t tmpfs -o size=200k velm-test full").status == 0;
        return mounted_;
    }

private:
    bool mounted_ = false;
};

// A reader that goes away: the tool ends by SIGPIPE (128 + 13 as the shell
// tells it), at once and without a word.
TEST_F(OutputEnds, AReaderThatGoesAwayEndsTheToolByItsSignal) {
    struct Output {
        std::string what, script;  // CMD stands for the command writing to it
    };
    const std::vector<Output> outputs = {
        {"standard output, read for 10 bytes", "CMD_(-) | head -c 10 >/dev/null; exit ${PIPESTATUS[0]}"},
        // A pipe whose one reader has been waited for to its end.
        {"standard output, its reader gone before the first byte",
         "exec 5> >(exec true); wait $!; CMD_(-) >&5 5>&-; exit $?"},
        {"/dev/stdout into a pipe", "CMD_(/dev/stdout) | head -c 10 >/dev/null; exit ${PIPESTATUS[0]}"},
        {"/dev/stdout, its reader gone before the first byte",
         "exec 5> >(exec true); wait $!; CMD_(/dev/stdout) >&5 5>&-; exit $?"},
        {"a FIFO read for 10 bytes", "mkfifo f; head -c 10 f >/dev/null & CMD_(f); s=$?; wait; exit $s"},
    };
    for (const Door& d : doors()) {
        if (!d.toStream) continue;
        for (const Output& o : outputs) {
            // CMD_(X): the door's command with X as its output.
            std::string script = o.script;
            for (const std::string out : {"-", "/dev/stdout", "f"})
                script = replaced(script, "CMD_(" + out + ")", replaced(d.command, "OUT", out));
            const Outcome r = sh("rm -f f; " + script);
            EXPECT_EQ(r.status, 141) << d.what << ", " << o.what << "\n" << r.err;
            EXPECT_EQ(r.err, "") << d.what << ", " << o.what;
        }
    }
    EXPECT_EQ(sh("ls -A tmp | grep -c . ").out, "0\n") << "temporaries left behind";
}

// Where SIGPIPE is ignored (a parent asked for it), the failed write is an
// error like any other: one line, the cause, exit status 1.
TEST_F(OutputEnds, WithSigpipeIgnoredABrokenPipeIsOneError) {
    for (const Door& d : doors()) {
        const Outcome r = sh("trap '' PIPE; " + replaced(d.command, "OUT", "-") + " | head -c 10 >/dev/null; exit ${PIPESTATUS[0]}");
        EXPECT_EQ(r.status, 1) << d.what << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("velm: standard output: Broken pipe", 0), 0u) << d.what << "\n" << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << d.what << "\n" << r.err;
    }
}

// A reader that reads it all gets a whole, valid file of every format.
TEST_F(OutputEnds, AReaderThatReadsItAllGetsAValidFile) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"$VELM decode --format pdf page.velm - | cat > got.pdf && qpdf --check got.pdf >/dev/null", "decode to PDF"},
        {"$VELM join --to pdf - page.velm page.velm | cat > got.pdf && qpdf --check got.pdf >/dev/null &&"
         " [ $(qpdf --show-npages got.pdf) = 2 ]", "join to PDF"},
        {"$VELM join --to tiff - page.velm page.velm | cat > got.tif && [ $(tiffinfo got.tif 2>/dev/null | grep -c 'Image Width') = 2 ]",
         "join to TIFF, spooled and then copied"},
        {"mkfifo f; cat f > got.tif & $VELM join --to tiff f page.velm; wait; [ -p f ] && tiffinfo got.tif >/dev/null 2>&1",
         "join to TIFF into a FIFO"},
        {"$VELM encode page.pbm - | cat > got.velm && $VELM check got.velm >/dev/null", "encode"},
        // A socket cannot be opened again by its /proc name: /dev/stdout is
        // the descriptor itself.
        {R"(python3 -c 'import socket, subprocess, sys
a, b = socket.socketpair()
p = subprocess.Popen(sys.argv[1:], stdout=a); a.close(); got = b""
while (d := b.recv(65536)): got += d
open("got.velm", "wb").write(got); sys.exit(p.wait())' $VELM encode page.pbm /dev/stdout && cmp got.velm page.velm)",
         "/dev/stdout on a socket"},
    };
    for (const auto& [script, what] : cases) {
        const Outcome r = sh(script + " && echo ok");
        EXPECT_EQ(r.out, "ok\n") << what << "\n" << r.err;
    }
}

// Every writer and every command whose file cannot be written to the end:
// a full disk (a 200 KB tmpfs, as the superuser) and a file size limit
// (anyone). The command fails naming the output and the cause; nothing is
// left at the output, and a file that was there before stays as it was.
struct Failing {
    std::string what;
    std::string prepare;  // before each command
    std::string cause;
    std::string folder;   // where the outputs go
};

void expectEveryWriterFails(OutputEnds& t, const Failing& f) {
    struct FileDoor {
        std::string what, command, output;  // output: the file it names, "" for none
    };
    std::vector<FileDoor> files;
    for (const Door& d : doors()) {
        std::string ext = d.what.find("PDF") != std::string::npos    ? ".pdf"
                          : d.what.find("TIFF") != std::string::npos ? ".tif"
                          : d.what.find("PNG") != std::string::npos  ? ".png"
                          : d.what.find("PBM") != std::string::npos || d.what == "sample" ? ".pbm"
                                                                                          : ".velm";
        files.push_back({d.what, replaced(d.command, "OUT", f.folder + "/o" + ext), f.folder + "/o" + ext});
    }
    files.push_back({"encode --all-pages", "$VELM encode --all-pages pages.tif " + f.folder + "/p%d.velm",
                     f.folder + "/p1.velm"});
    for (const std::string to : {"velm", "pbm", "png", "tiff", "pdf"})
        files.push_back({"convert --to " + to,
                         "$VELM convert -q --to " + to + " -o " + f.folder + " in/" + (to == "velm" ? "page.pbm" : "page.velm"),
                         ""});
    for (const FileDoor& d : files) {
        const std::string what = f.what + ", " + d.what;
        // Without an output there before, and (where it names one) with one.
        for (const bool before : {false, true}) {
            if (before && d.output.empty()) continue;
            const std::string keep = before ? "echo old > " + d.output + "; " : "";
            const Outcome r = t.sh(f.prepare + keep + d.command);
            EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
            // Named as the output; a PDF's G4 code, spooled first, may be
            // what the limit stops.
            const std::string named = d.output.empty() ? "" : "velm: " + d.output + ": ";
            const bool said = r.err.find(named + f.cause) != std::string::npos ||
                              r.err.find(named + "its temporary file: " + f.cause) != std::string::npos;
            EXPECT_TRUE(said) << what << "\n" << r.err;
            if (d.what.rfind("convert", 0) == 0) {
                EXPECT_NE(r.err.find("converted 0, skipped 0, failed 1"), std::string::npos) << what << "\n" << r.err;
            }
            const std::string left = t.sh("ls -A " + f.folder + " | grep -v '^filler$'").out;
            EXPECT_EQ(left, before ? fs::path(d.output).filename().string() + "\n" : "") << what << ": left behind";
            if (before) {
                EXPECT_EQ(t.sh("cat " + d.output).out, "old\n") << what;
            }
            t.sh("rm -rf " + f.folder + "/* " + f.folder + "/.[!.]*");
        }
    }
    EXPECT_EQ(t.sh("ls -A tmp | grep -c .").out, "0\n") << f.what << ": temporaries left behind";
}

TEST_F(OutputEnds, AFullDiskFailsEveryWriterAndLeavesNothing) {
    if (!mountSmallDisk()) GTEST_SKIP() << "needs the superuser and tmpfs (the file size limit test covers every writer)";
    // 150 KB of the 200 taken: no page of these fits.
    expectEveryWriterFails(*this, {"a full disk", "dd if=/dev/zero of=full/filler bs=1k count=150 2>/dev/null; ",
                                   "No space left on device", "full"});
    // With room, what is put in place is whole.
    const Outcome r = sh("$VELM decode --format pdf in/page.velm full/ok.pdf && qpdf --check full/ok.pdf >/dev/null &&"
                         " rm full/ok.pdf && $VELM join full/one.tif page.velm && tiffinfo full/one.tif >/dev/null 2>&1 && echo ok");
    EXPECT_EQ(r.out, "ok\n") << r.err;
}

TEST_F(OutputEnds, AFileSizeLimitFailsEveryWriterAndLeavesNothing) {
    // The limit holds for the tool's temporaries too; 60 KB is less than
    // any of these pages in any format, and more than an old file's bytes.
    fs::create_directories(dir + "/small");
    expectEveryWriterFails(*this, {"a file size limit", "trap '' XFSZ; ulimit -f 60; ", "File too large", "small"});
    // The tool ignores SIGXFSZ itself, so that the write fails as any other.
    expectEveryWriterFails(*this, {"a file size limit, SIGXFSZ as it comes", "ulimit -f 60; ", "File too large", "small"});
}

}  // namespace
