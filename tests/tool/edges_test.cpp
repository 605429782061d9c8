// The tool at the edges a user meets, run through bash as a user runs it:
// where outputs go, what an interrupt leaves, how convert maps its files,
// inputs of every kind, usage. Outputs are checked with netpbm and libtiff's
// tools, FIFOs are real, signals are real.
#include "external_tools.h"
#include "shell_cases.h"
#include "shell_run.h"
#include "temp_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using velm::test::Outcome;

// Every test starts with ref.pbm and ref.velm, the same page in both forms. Most scripts compare
// their result with one of them by cmp, so a single wrong byte fails the case. Files stay in the
// folder from one sh() call to the next, while shell variables and limits end with the bash that
// set them.
class Edges : public ::testing::Test {
public:
    std::string dir;

    // An ASSERT that fails in here returns from SetUp and the test body is not run, but GoogleTest
    // still calls TearDown. The tools are looked for before `dir` is set, so a missing one leaves
    // it empty.
    void SetUp() override {
        ASSERT_TRUE(velm::test::haveTools({"pamflip", "tiffcp", "tiffset", "pnmtopng", "pngtopnm", "tifftopnm",
                                           "pnminvert", "pnmtotiff"}));
        dir = velm::test::tempPath("edges");
        // Makes the test's folder and tmp in it with one call. Scripts get tmp as their TMPDIR.
        fs::create_directories(dir + "/tmp");
        // A text page whose width is not a multiple of 8, and a long one.
        ASSERT_EQ(sh("$VELM sample --width 301 --height 203 ref.pbm && $VELM encode ref.pbm ref.velm").status, 0);
    }
    void TearDown() override {
        // An empty `dir` means that SetUp stopped at the tools. Without this return the directory
        // walk below would throw on a path that does not exist.
        if (dir.empty()) return;
        // Must run before remove_all, which would take the evidence away. Because of it, a test
        // that leaves a temporary on purpose has to delete it itself.
        EXPECT_EQ(temporaries(), std::vector<std::string>{}) << "temporaries left behind";
        fs::remove_all(dir);
    }
    // Runs a bash script in the test's folder; the tool is $VELM and its
    // temporary folder is the test's own.
    Outcome sh(const std::string& script) {
        // The preamble is put before every script. TMPDIR is exported so that the tool sees it,
        // while VELM is a plain shell variable. Scripts write $VELM without quotes, so the tool's
        // path must contain no blanks. kWaitFor comes with the preamble because scripts call
        // waitfor to poll for a condition instead of sleeping for a fixed time.
        return velm::test::Bash{dir, "export TMPDIR='" + dir + "/tmp'\nVELM='" VELM_TOOL "'\n" + velm::test::kWaitFor}(script);
    }
    // Walks all subfolders, so it finds what was left beside an output in a nested folder as well
    // as what was left in tmp.
    std::vector<std::string> temporaries() {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            const std::string n = e.path().filename().string();
            if (n.find("velm-tmp") != std::string::npos || n.find(".tmp-") != std::string::npos)
                names.push_back(e.path().string());
        }
        return names;
    }
};

// Each row is a title, a script, the exit status and a text to expect. The macro is variadic
// because the preprocessor splits the rows at the commas within their braces. All rows of a test
// share one folder, so a row needs file names of its own or must overwrite. Scripts exit 98 when
// waitfor gives up and 99 when a side condition fails; neither is a status the tool is expected to
// give, so both stand out from its own 0, 1 and 2.
#define TABLE(...) velm::test::runCases([this](const std::string& s) { return sh(s); }, {__VA_ARGS__})

// Replacing an output by renaming a finished file over it would be wrong for pipes, devices and
// links. So the rows check the bytes and then the kind of the name as well: -p that a FIFO is
// still a FIFO, -L that a link is still a link.
TEST_F(Edges, OutputsThatAreNotRegularFilesAreWrittenInPlace) {
    // Bash does not wait for a process substitution, so that row polls until y.png can be read.
    // The owner can be changed by the superuser alone; for anyone else the row skips the chown and
    // compares the bytes. Where a row expects a failure, s=$? saves the tool's status before the
    // checks that follow would overwrite it, and exit $s hands it on.
    TABLE(
        {"standard output into a pipe", "$VELM decode ref.velm - | cmp - ref.pbm && echo ok", 0, ""},
        {"/dev/stdout is written through, not replaced",
         "n=$($VELM encode ref.pbm /dev/stdout | wc -c); [ \"$n\" = $(stat -c %s ref.velm) ] && [ -L /dev/stdout ] && echo ok", 0, ""},
        {"a FIFO stays a FIFO and its reader gets the data",
         "mkfifo f; cat f > got.velm & $VELM encode ref.pbm f; wait; [ -p f ] && cmp got.velm ref.velm && echo ok", 0, ""},
        {"a process substitution, PBM by default",
         "$VELM decode ref.velm >(pnmtopng > y.png); waitfor 'pngtopnm y.png >/dev/null 2>&1' || exit 98;"
         " pngtopnm y.png | cmp - ref.pbm && echo ok", 0, ""},
        {"TIFF to a pipe is staged, then streamed",
         "$VELM decode --format tiff ref.velm - | cat > y.tif && tifftopnm y.tif 2>/dev/null | cmp - ref.pbm && echo ok", 0, ""},
        {"a symbolic link is followed and its target replaced",
         "mkdir d; echo old > d/real.velm; ln -s d/real.velm link.velm; $VELM encode ref.pbm link.velm &&"
         " [ -L link.velm ] && cmp d/real.velm ref.velm && echo ok", 0, ""},
        {"a dangling link creates its target",
         "ln -s new.velm dangling.velm; $VELM encode ref.pbm dangling.velm && [ -L dangling.velm ] && cmp new.velm ref.velm && echo ok", 0, ""},
        {"a replaced file keeps its mode",
         "echo old > kept.pbm; chmod 640 kept.pbm; $VELM decode ref.velm kept.pbm && [ $(stat -c %a kept.pbm) = 640 ] &&"
         " cmp kept.pbm ref.pbm && echo ok", 0, ""},
        {"a replaced file keeps its owner where the process may set it",
         "echo old > owned.velm; if [ $(id -u) = 0 ]; then chown 65534:65534 owned.velm; fi; $VELM encode ref.pbm owned.velm &&"
         " { [ $(id -u) != 0 ] || [ $(stat -c %u:%g owned.velm) = 65534:65534 ]; } && cmp owned.velm ref.velm && echo ok", 0, ""},
        {"a write-protected output stays untouched",
         "echo old > ro.velm; chmod 444 ro.velm; $VELM encode ref.pbm ro.velm; s=$?; [ \"$(cat ro.velm)\" = old ] &&"
         " [ $(stat -c %a ro.velm) = 444 ] && exit $s; exit 99", 1, "velm: ro.velm: Permission denied"},
        {"a full device gives the system's cause", "$VELM encode ref.pbm /dev/full", 1, "velm: /dev/full: No space left on device"},
        {"a folder is not an output", "mkdir out.velm; $VELM encode ref.pbm out.velm", 1, "velm: out.velm: is a directory"},
        {"a missing folder", "$VELM encode ref.pbm nowhere/x.velm", 1, "velm: nowhere/x.velm: no such directory"});
}

// A name of one of the process's descriptors is that descriptor: what it
// appends to keeps its earlier lines, a staged TIFF is copied in at its end,
// and one that cannot be written is refused untouched.
TEST_F(Edges, DescriptorOutputsWriteIntoTheirDescriptor) {
    // In the TIFF row the log is "first" and "after" with the image between them. Each word takes
    // 6 bytes with its newline, so head -c -6 drops the last line and tail -c +7 starts just
    // behind the first. What remains must be a whole TIFF. Opening the log afresh and truncating
    // it would lose "first", and writing from offset 0 would damage it, so these rows show that
    // the open descriptor itself is used.
    TABLE(
        {"/dev/stdout appending to a log",
         "echo first > log; { echo before; $VELM decode ref.velm /dev/stdout; echo after; } >> log;"
         " { echo first; echo before; cat ref.pbm; echo after; } | cmp - log && echo ok", 0, ""},
        {"/dev/fd/5 appending, a TIFF staged first",
         "echo first > log; $VELM decode --format tiff ref.velm /dev/fd/5 5>>log; echo after >> log;"
         " [ \"$(head -1 log)\" = first ] && [ \"$(tail -c 6 log)\" = after ] && head -c -6 log | tail -c +7 > got.tif &&"
         " tifftopnm got.tif 2>/dev/null | cmp - ref.pbm && echo ok", 0, ""},
        {"/proc/self/fd/5 appending", "echo first > log; $VELM encode ref.pbm /proc/self/fd/5 5>>log;"
         " { echo first; cat ref.velm; } | cmp - log && echo ok", 0, ""},
        {"a descriptor open only for reading is left as it is",
         "cp ref.velm r.velm; $VELM decode ref.velm /dev/fd/5 5<r.velm; s=$?; cmp r.velm ref.velm && exit $s; exit 99", 1,
         "velm: /dev/fd/5: Bad file descriptor"},
        {"a closed descriptor", "$VELM decode ref.velm /dev/fd/7 7>&-", 1, "velm: /dev/fd/7: Bad file descriptor"});
}

// Standard input and pipes by name, read once and front to back. Under a
// 1 MiB TMPDIR (a tmpfs for the superuser, else a file size limit) the
// copy a reader needs fails at once with the cause and leaves nothing;
// junk is refused at its first bytes, and a description keeps the header
// alone, so neither needs the room at all.
TEST_F(Edges, StreamInputsAreReadOnceAndBounded) {
    // The mount is tried for the superuser only, and even then it may be refused, as in a
    // container. The test then falls back to the file size limit. The folder may exist already at
    // that point, hence mkdir -p below.
    const bool tmpfs = ::geteuid() == 0 && sh("mkdir small && mount -t tmpfs -o size=1m velm-test small").status == 0;
    // Put at the front of a script. Bash counts ulimit -f in units of 1024 bytes, so 1024 of them
    // are 1 MiB, the size of the tmpfs. The limit holds for the rest of that script and ends with
    // its shell. TMPDIR is a relative path here, which is why the messages expected below say "in
    // small:".
    const std::string small = tmpfs ? "export TMPDIR=small; " : "mkdir -p small; export TMPDIR=small; ulimit -f 1024; ";
    // The two ways to run out of room fail with different system errors, ENOSPC on the tmpfs and
    // EFBIG at the size limit, and the message has to carry the one that occurred.
    const std::string full = tmpfs ? "No space left on device" : "File too large";
    // Put at the end of a script, where $? is still the status of its last command. ls -A lists
    // dot files too, so a hidden temporary would turn the status into 99.
    const std::string empty = "; s=$?; [ -z \"$(ls -A small)\" ] && exit $s; exit 99";
    // In the SIGKILL row descriptor 6 holds the FIFO open for writing, so the tool sees no end of
    // input and is still busy with its copy. /proc shows an open file under tmp while ls, after
    // the kill, finds none, so the copy cannot depend on a handler to remove its name. ref.pbm is
    // small, 38 * 203 = 7714 bytes of raster, and fits into a pipe before a reader has come. In
    // the FIFO rows a second open would block, and timeout 10 turns that into a failure.
    TABLE(
        {"junk after 100 bytes is refused there, not copied",
         small + "(head -c 100 /dev/zero; head -c 300M /dev/zero) | $VELM check - > r; [ \"$(cat r)\" ="
                 " 'standard input: not velm: not a file of this format' ] && echo ok" + empty, 0, ""},
        {"a description counts what follows the header",
         small + "n=$(( $(stat -c %s ref.velm) + 52428800 )); (cat ref.velm; head -c 50M /dev/zero) | $VELM info - |"
                 " grep -q \" $n bytes (stream $(( n - 28 )))\" && echo ok" + empty, 0, ""},
        {"check of an endless input fails at once",
         small + "cat ref.velm /dev/zero | $VELM check - > r; grep -qx 'standard input: unreadable: cannot keep the copy"
                 " its reader needs in small: " + full + "' r && echo ok" + empty, 0, ""},
        {"decode of an endless input, the cause named",
         small + "cat ref.velm /dev/zero | $VELM decode - out.pbm" + empty, 1,
         "velm: standard input: cannot keep the copy its reader needs in small: " + full},
        {"encode of an endless netpbm input", small + "{ head -c 15 ref.pbm; cat /dev/zero; } | $VELM encode - x.velm" + empty, 1,
         "velm: standard input: cannot keep the copy its reader needs in small: " + full},
        {"the stated limit, and the option that raises it",
         "cat ref.velm /dev/zero | $VELM decode --stdin-limit 64K - out.pbm", 1,
         "velm: standard input: a stream of the format longer than 64 KiB, the most kept of one for its reader (--stdin-limit raises it)"},
        {"and check calls such an input refused",
         "cat ref.velm /dev/zero | $VELM check --stdin-limit 64K - | grep -qx 'standard input: refused: a stream of the format"
         " longer than 64 KiB, the most kept of one for its reader (--stdin-limit raises it)' && echo ok", 0, ""},
        {"within it, what follows the stream is counted",
         "{ cat ref.velm; head -c 5M /dev/zero; } | $VELM check --stdin-limit 6M - | grep -q '(5242880 bytes)$' && echo ok", 0, ""},
        {"a copy killed outright leaves nothing",
         "mkfifo held; exec 6<>held; cat ref.pbm >&6; $VELM encode - x.velm <held & waitfor \"ls -l /proc/$!/fd | grep -qF -- '-> $PWD/tmp/'\""
         " || exit 98; kill -KILL $!; wait $!; [ -z \"$(ls -A tmp)\" ] && echo ok", 0, ""},
        {"a closed standard input", "$VELM check - <&- | grep -qx 'standard input: unreadable: is not open for reading (Bad file descriptor)' && echo ok", 0, ""},
        {"a folder as standard input", "$VELM info - < .", 1, "velm: standard input: is a directory"},
        {"a TMPDIR that is not there", "cat ref.pbm | TMPDIR=$PWD/none $VELM encode - x.velm", 1,
         "velm: standard input: cannot keep the copy its reader needs in " + dir + "/none: No such file or directory"},
        {"nor a file as standard input, read from its start",
         "TMPDIR=$PWD/none $VELM decode - - < ref.velm | cmp - ref.pbm && { head -c 5; $VELM check -; } < ref.velm |"
         " grep -q 'not velm' && echo ok", 0, ""},
        {"which is then an input not to write over",
         "cp ref.pbm r.pbm; $VELM decode - r.pbm < r.pbm; s=$?; cmp r.pbm ref.pbm && exit $s; exit 99", 2, "r.pbm: is the input"},
        {"which a description does not need", "TMPDIR=$PWD/none $VELM info - < ref.velm | grep -q ' 301x203,' && echo ok", 0, ""},
        {"a process substitution", "$VELM check <(cat ref.velm) | grep -q ': ok, 203 rows' && echo ok", 0, ""},
        {"/dev/stdin on a pipe", "cat ref.velm | $VELM decode /dev/stdin - | cmp - ref.pbm && echo ok", 0, ""},
        {"a FIFO with its writer", "mkfifo f; cat ref.velm > f & $VELM check f | grep -q '^f: ok' && echo ok", 0, ""},
        {"a PNG by process substitution", "$VELM encode <(pnmtopng ref.pbm) x.velm && $VELM decode x.velm - | cmp - ref.pbm && echo ok", 0, ""},
        {"a TIFF by process substitution",
         "$VELM decode ref.velm ref.tif && $VELM encode <(cat ref.tif) x.velm && cmp x.velm ref.velm && echo ok", 0, ""},
        {"/dev/fd/N of a regular file stays the file, read from its start",
         "{ head -c 5 >/dev/null; $VELM check /dev/stdin; } < ref.velm | grep -q ': ok' && echo ok", 0, ""},
        {"encode of a FIFO reads it once", "mkfifo g; cat ref.pbm > g & timeout 10 $VELM encode g x.velm && cmp x.velm ref.velm && echo ok", 0, ""},
        {"convert of a FIFO reads it once",
         "mkfifo g.pbm; cat ref.pbm > g.pbm & timeout 10 $VELM convert -q --to velm -o c g.pbm && cmp c/g.velm ref.velm && echo ok", 0, ""});
    // The mount outlives the shell that made it, and a mounted folder cannot be removed, so
    // remove_all in TearDown would fail without this.
    if (tmpfs) sh("umount small");
}

// A shell reports death by a signal as 128 plus its number: 141 is SIGPIPE (13), 130 SIGINT (2),
// 143 SIGTERM (15) and 129 SIGHUP (1). PIPESTATUS[0] picks the tool's status out of the pipeline,
// whose own would be that of head. set -m is needed for SIGINT because a script's background jobs
// otherwise start with that signal ignored.
TEST_F(Edges, NoTemporaryOutlivesTheProcess) {
    // The size keeps the tool at work long enough to be hit. As raw PBM the page takes 750 * 40000
    // = 30000000 bytes, far more than a pipe holds, so a decode into head -c1 is bound to write
    // after its reader has gone. The scripts wait for the temporary to appear before they send a
    // signal, which puts the signal in the middle of the work.
    ASSERT_EQ(sh("$VELM sample --width 6000 --height 40000 big.velm").status, 0);
    // Each ends by a signal in the middle of the work; the status is the
    // signal's, and TearDown finds no temporary.
    TABLE(
        {"SIGPIPE on standard output", "$VELM decode big.velm - | head -c1 >/dev/null; exit ${PIPESTATUS[0]}", 141, ""},
        {"SIGPIPE with a staged TIFF", "$VELM decode --format tiff big.velm - | head -c1 >/dev/null; exit ${PIPESTATUS[0]}", 141, ""},
        {"SIGINT during a decode",
         "set -m; $VELM decode big.velm out.png & waitfor 'ls -a | grep -q velm-tmp' || exit 98; kill -INT $!; wait $!", 130, ""},
        {"SIGTERM during an encode from standard input",
         "$VELM decode big.velm big.pbm; $VELM encode - out.velm < big.pbm & waitfor 'ls -a . tmp | grep -q out.velm.velm-tmp' || exit 98;"
         " kill -TERM $!; wait $!", 143, ""},
        {"SIGHUP during a convert",
         "mkdir in; for i in 1 2 3; do cp big.velm in/p$i.velm; done; $VELM convert --to tiff -o out in/*.velm &"
         " waitfor 'ls -a out 2>/dev/null | grep -q velm-tmp' || exit 98; kill -HUP $!; wait $!", 129, ""},
        {"empty standard input", "$VELM info - </dev/null", 1, "velm: standard input: is empty"},
        {"standard input named as such by info", "echo junk | $VELM info -", 1, "velm: standard input: not a file of this format"},
        {"and by check, in its report", "[ \"$(echo junk | $VELM check - 2>&1)\" = 'standard input: not velm: not a file of this format' ]"
         " && echo ok", 0, ""},
        {"and by encode, for a row", "printf 'P4\\n10 10\\nxx' | $VELM encode - x.velm", 1, "velm: standard input: PBM data ends at row 1"},
        {"a failed write names the user's file, not its temporary",
         "trap '' XFSZ; ulimit -f 8; $VELM decode big.velm big.png", 1, "velm: big.png: File too large"},
        {"and so does one past the limit where SIGXFSZ would end the process",
         "ulimit -f 8; $VELM decode big.velm big.png", 1, "velm: big.png: File too large"});
    // A temporary that a SIGKILL leaves says what it is, and convert never
    // takes it for an input or an output.
    const Outcome kill = sh("$VELM decode big.velm k.pbm & waitfor 'ls -a | grep -q velm-tmp' || exit 98; kill -KILL $!; wait $!;"
                        " ls -a | grep velm-tmp");
    // rfind with position 0 matches at the start alone. The name is thus a dot, the output's own
    // name and the marker, so a user who finds the file can tell what it belonged to and ls does
    // not show it by default.
    EXPECT_EQ(kill.out.rfind(".k.pbm.velm-tmp-", 0), 0u) << kill.out;
    // SIGKILL cannot be caught, so this file is really there. The shell expands the pattern to its
    // name, and convert must refuse it as an argument, status 2, instead of trying to read it.
    const Outcome stale = sh("$VELM convert --to velm .k.pbm.velm-tmp-*");
    EXPECT_EQ(stale.status, 2);
    EXPECT_NE(stale.err.find("a temporary left by an interrupted velm"), std::string::npos) << stale.err;
    // TearDown reports any name with this marker, so the one left on purpose has to go first.
    sh("rm -f .k.pbm.velm-tmp-*");
}

// File names are bytes to the system and need not be valid text. The tool must pass them on
// unchanged, both when it opens an input and when it forms the name of a temporary from that of an
// output.
TEST_F(Edges, AnyFileNameTheSystemHoldsCanBeReadAndWritten) {
    // The doubled backslashes leave \xe9 for bash to turn into a byte within $'...'. 0xE9 is é in
    // Latin-1 but an unfinished sequence in UTF-8, 0xFF and 0xFE occur nowhere in UTF-8, and 0xC3
    // 0xA9 is a proper é followed by 0x80, which cannot stand alone.
    TABLE(
        {"Latin-1 name in", "cp ref.velm $'caf\\xe9.velm'; $VELM info $'caf\\xe9.velm' | grep -q 301x203 && echo ok", 0, ""},
        {"bytes that are never UTF-8, out and back",
         "$VELM encode ref.pbm $'x\\xff\\xfe.velm' && $VELM decode $'x\\xff\\xfe.velm' $'d\\xe9.pbm' && cmp $'d\\xe9.pbm' ref.pbm &&"
         " [ $(ls -a | grep -c velm-tmp) = 0 ] && echo ok", 0, ""},
        {"valid UTF-8 beside a stray byte", "$VELM encode ref.pbm $'\\xc3\\xa9\\x80.velm' && cmp $'\\xc3\\xa9\\x80.velm' ref.velm && echo ok", 0, ""});
}

TEST_F(Edges, ConvertMapsEveryInputBeforeAnyWork) {
    // In the row on counts the second run decides: both good outputs exist by then and bad.pbm
    // fails again, so 0 converted, 2 skipped and 1 failed make up the 3 inputs. The row before
    // last counts the bytes printed, so -q must say nothing at all on success.
    TABLE(
        {"two folders, one output",
         "mkdir a b; cp ref.pbm a/x.pbm; cp ref.pbm b/x.pbm; $VELM convert --to velm -o out a/x.pbm b/x.pbm; s=$?; [ ! -e out ] && exit $s; exit 99",
         2, "out/x.velm: both a/x.pbm and b/x.pbm"},
        {"two formats, one output", "pnmtopng ref.pbm > ref.png; $VELM convert --to velm ref.pbm ref.png", 2, "both ref.pbm and ref.png"},
        {"standard input", "$VELM convert --to velm - < ref.pbm; s=$?; [ ! -e ./-.velm ] && exit $s; exit 99", 2, "not standard input"},
        {"skipped counts only what existed before",
         "mkdir c; cp ref.pbm c/p.pbm; cp ref.pbm c/q.pbm; $VELM convert -j1 --to velm -o o c/p.pbm c/q.pbm 2>&1 |"
         " grep -q 'converted 2, skipped 0, failed 0$' && $VELM convert --to velm -o o c/p.pbm 2>&1 | grep -q 'skipped 1 (exists' && echo ok", 0, ""},
        {"the folder is made with the first output only",
         "echo bad > bad.pbm; $VELM convert --to velm -o never bad.pbm; s=$?; [ ! -e never ] && exit $s; exit 99", 1, "converted 0, skipped 0, failed 1"},
        {"counts add up to the inputs",
         "echo bad > bad.pbm; cp ref.pbm r2.pbm; $VELM convert --to velm -o m ref.pbm r2.pbm bad.pbm; $VELM convert --to velm -o m ref.pbm r2.pbm bad.pbm",
         1, "converted 0, skipped 2 (exists; --force to redo), failed 1"},
        {"-q says only failures", "$VELM convert -q --to velm -o q ref.pbm 2>&1 | wc -c | grep -qx 0 && [ -e q/ref.velm ] && echo ok", 0, ""},
        {"-v names each file", "$VELM convert -v --to velm -o v ref.pbm 2>&1 | grep -q 'ref.pbm -> v/ref.velm' && echo ok", 0, ""});
}

TEST_F(Edges, InputsOfEveryKindReadExactlyOrRefusedAloud) {
    // Each input is made by netpbm or libtiff's tools from ref.pbm (or a
    // turned copy of it), and must come out as ref.pbm, upright.
    const std::string same = " x.velm && $VELM decode x.velm x.pbm && cmp x.pbm ref.pbm && echo ok";
    // Goes in front of the scripts that start from a TIFF. The && stops such a script if the
    // decode fails, before a later tool reads a missing ref.tif.
    const std::string g4 = "$VELM decode ref.velm ref.tif && ";
    // Builds a whole script from the commands that make the file `in`: encode it, decode the
    // result and compare that with ref.pbm. The name has no extension, so the tool must tell the
    // format from the contents. A semicolon follows `make`, so its own status is not looked at;
    // the comparison at the end decides.
    auto e = [&](const std::string& make, const std::string& opts = "") {
        return make + "; $VELM encode " + opts + " in" + same;
    };
    // The same two-coloured page as interlaced PNG, as grey and RGB samples, as plain text, as PAM
    // and as tiled TIFF. With and without --threshold the result must be the same, since each
    // sample is either black or white. The page of 301x203 fits no whole number of 16x16 or 32x64
    // tiles, so the tiles at the right and bottom edges are partly filler that must not show up.
    std::vector<std::string> s = {
        e("pnmtopng -interlace ref.pbm > in"),
        e("pnmtopng -interlace ref.pbm > in", "--threshold 128"),
        e("pnmdepth 255 ref.pbm 2>/dev/null | pnmtopng -force -interlace > in"),
        e("pnmdepth 255 ref.pbm 2>/dev/null | pnmtopng -force -interlace > in", "--threshold 128"),
        e("pnmdepth 255 ref.pbm 2>/dev/null | ppmtoppm 2>/dev/null | pnmtopng -force > in"),
        e("pnmdepth 255 ref.pbm 2>/dev/null > in"),
        e("pnmdepth 255 ref.pbm 2>/dev/null | pnmtoplainpnm > in"),
        e("pnmdepth 255 ref.pbm 2>/dev/null | ppmtoppm 2>/dev/null > in"),
        e("pnmdepth 255 ref.pbm 2>/dev/null | ppmtoppm 2>/dev/null > in", "--threshold 100"),
        e("pamtopam < ref.pbm > in"),
        e(g4 + "tiffcp -t -w 16 -l 16 -c g4 ref.tif in"),
        e(g4 + "tiffcp -t -w 32 -l 64 -c none ref.tif in"),
        e("pnmdepth 255 ref.pbm 2>/dev/null | pnmtotiff > in 2>/dev/null"),
    };
    // A page stored turned, in every orientation, bilevel and grey: pamflip
    // turns ref.pbm the other way first. Row 0 at the bottom (4) is kept as
    // stored and said, as the format says it: its rows are the file's, and
    // its orientation "other"; decoded to PBM it shows as the page is seen
    // (as ref.pbm, as tifftopnm shows the TIFF), with --stored-rows as stored.
    const char* undo[] = {"", "-lr", "-r180", "-tb", "-xy", "-ccw", "-xform=transpose,leftright,topbottom", "-cw"};
    // Orientation 1 is the upright page and needs no turning; its empty entry in `undo` keeps o -
    // 1 as the index. For o = 6 a viewer turns the stored page clockwise, so undo[5] first turns
    // it counter-clockwise.
    for (int o = 2; o <= 8; ++o) {
        // 274 is TIFF's Orientation tag. tiffset changes the tag and leaves the pixels, so the
        // file says that it is turned and its rows really are.
        const std::string tag = " && tiffset -s 274 " + std::to_string(o) + " in";
        const std::string flip = "pamflip " + std::string(undo[o - 1]) + " ref.pbm";
        if (o == 4) {
            // Two decodes are compared: the plain one with ref.pbm, the upright page, and the one
            // with --stored-rows with the output of the same pamflip command that made the input.
            // This script needs its own ending since the one in e() checks just the first of them.
            const std::string kept = " x.velm && $VELM info x.velm | grep -q 'orientation other,' && $VELM decode x.velm x.pbm && "
                                     "cmp ref.pbm x.pbm && "
                                     "$VELM decode --stored-rows x.velm s.pbm && " + flip + " | cmp - s.pbm && echo ok";
            s.push_back(flip + " | pnmtotiff -g4 > in 2>/dev/null" + tag + "; $VELM encode in" + kept);
            s.push_back(flip + " | pnmdepth 255 2>/dev/null | pnmtotiff > in 2>/dev/null" + tag +
                        "; $VELM encode --threshold 128 in" + kept);
            continue;
        }
        s.push_back(e(flip + " | pnmtotiff -g4 > in 2>/dev/null" + tag));
        s.push_back(e(flip + " | pnmdepth 255 2>/dev/null | pnmtotiff > in 2>/dev/null" + tag, "--threshold 128"));
    }
    // Runs all 27 scripts, 13 from the list and two for each of the seven orientations. They have
    // no titles, so a failure prints the script, which can be pasted into a shell. The "ok" is
    // asked for besides the status because it is printed only after the last cmp has agreed.
    for (const std::string& script : s) {
        const Outcome r = sh(script);
        EXPECT_EQ(r.status, 0) << script << "\n" << r.err;
        EXPECT_NE(r.out.find("ok"), std::string::npos) << script << "\n" << r.out << r.err;
    }
    TABLE(
        {"a third grey stops at its pixel, nothing written",
         "pnmdepth 255 ref.pbm 2>/dev/null | pnmtopng -force > in; pngtopnm in | pnmtoplainpnm | sed '4s/^255/128/' | pnmtopng -force > in3;"
         " rm -f x.velm; $VELM encode in3 x.velm; s=$?; [ ! -e x.velm ] && exit $s; exit 99", 1, "with a third colour at "},
        {"a damaged G4 TIFF fails with libtiff's word and the row",
         g4 + "/usr/bin/python3 -c \"d=bytearray(open('ref.tif','rb').read()); d[300:330]=bytes(30); open('bad.tif','wb').write(d)\";"
              " rm -f x.velm; $VELM encode bad.tif x.velm; s=$?; [ ! -e x.velm ] && exit $s; exit 99", 1, " at row "},
        {"--lenient keeps the rows read, with a warning",
         g4 + "/usr/bin/python3 -c \"d=bytearray(open('ref.tif','rb').read()); d[300:330]=bytes(30); open('bad.tif','wb').write(d)\";"
              " $VELM encode --lenient bad.tif x.velm && $VELM check x.velm >/dev/null && echo ok", 0, "warning: "},
        {"a cut PNG fails with the row",
         "pnmtopng ref.pbm > in; head -c 400 in > cut.png; rm -f x.velm; $VELM encode cut.png x.velm; s=$?; [ ! -e x.velm ] && exit $s; exit 99", 1, "velm: cut.png: PNG: "},
        {"a multi-page TIFF says which page it took",
         g4 + "tiffcp ref.tif ref.tif ref.tif m.tif && $VELM encode m.tif x.velm && cmp x.velm ref.velm && echo ok", 0,
         "took page 0 of its 3 pages (0 to 2)"},
        {"--page counts from 0 in option and message", g4 + "tiffcp ref.tif ref.tif ref.tif m.tif && $VELM encode --page 3 m.tif x.velm", 1,
         "has no page 3 (it has 3 pages, 0 to 2"},
        {"the last page", g4 + "tiffcp ref.tif ref.tif m.tif && $VELM encode --page 1 m.tif x.velm 2>&1 | wc -c | grep -qx 0 && echo ok", 0, ""},
        {"--page on a PBM", "$VELM encode --page 1 ref.pbm x.velm", 2, "ref.pbm: only a TIFF or PDF has pages to pick; this is pbm"},
        {"--page -1", "$VELM encode --page -1 ref.pbm x.velm", 2, "--page: -1 is negative; it must be 0 or more"});
}

// Messages start with "velm:" or with "velm encode:" and the like, depending on how far the
// command line was understood. Rows that refuse an output name also check that no such file was
// made, since exit status 2 promises that nothing was begun.
TEST_F(Edges, UsageIsSaidPlainlyAndExitsTwo) {
    // The two resolution limits come from different places. -5 and 0 are refused as values of the
    // option, whose range ends at 2147483647; 70000 lies within that range and is refused later
    // because the format stores at most 65535, so that message names x.velm and not the option.
    TABLE(
        {"unknown command", "$VELM bogus", 2, "velm: unknown command 'bogus'"},
        {"unknown option", "$VELM --bogus", 2, "velm: unknown option '--bogus'"},
        {"-V", "$VELM -V", 2, "velm: unknown option '-V'"},
        {"no command", "$VELM", 2, "velm: a command is required"},
        {"help", "$VELM help | grep -q 'Usage: velm ' && echo ok", 0, ""},
        {"help COMMAND", "$VELM help encode | grep -q 'Usage: velm encode' && echo ok", 0, ""},
        {"help of no command", "$VELM help nope", 2, "velm: unknown command 'nope'"},
        {"negative resolution", "$VELM encode --resolution -5 ref.pbm x.velm", 2, "velm encode: --resolution: must be 1 to 2147483647, not -5"},
        {"resolution past 16 bits", "$VELM encode --xres 70000 ref.pbm x.velm", 2, "velm: x.velm: x resolution must be 1 to 65535, not 70000"},
        {"zero resolution", "$VELM encode --yres 0 ref.pbm x.velm", 2, "--yres: must be 1 to 2147483647, not 0"},
        {"threshold 256", "$VELM encode --threshold 256 ref.pbm x.velm", 2, "--threshold: must be 0 to 255, not 256"},
        {"orientation 9", "$VELM encode --orientation 9 ref.pbm x.velm", 2, "--orientation: must be 1 to 8, not 9"},
        {"decode over its input", "cp ref.velm ref.bin && $VELM decode --format pbm ref.bin ref.bin", 2, "is the input"},
        {"decode to the format", "$VELM decode ref.velm y.velm", 2, "decode writes PBM, PNG, TIFF or PDF"},
        {"decode to an unknown name", "$VELM decode ref.velm y.txt", 2, "unknown output format"},
        {"encode into a .pbm name", "$VELM encode ref.pbm out.pbm; s=$?; [ ! -e out.pbm ] && exit $s; exit 99", 2, "the name says pbm"},
        {"encode under a name of no format when said", "$VELM encode --format velm ref.pbm out.bin && cmp out.bin ref.velm && echo ok", 0, ""},
        {"a name saying another format than the one asked for",
         "$VELM encode --format velm ref.pbm out.pbm; s=$?; [ ! -e out.pbm ] && exit $s; exit 99", 2,
         "out.pbm: the name says pbm, but encode writes velm (name it .velm)"},
        {"decode asked for PNG into a .tif", "$VELM decode --format png ref.velm y.tif; s=$?; [ ! -e y.tif ] && exit $s; exit 99",
         2, "y.tif: the name says tiff, but decode writes png (name it .png)"},
        {"the format blamed, not the name", "$VELM decode --format jpeg ref.velm y.jpg", 2, "unknown output format 'jpeg'"},
        {".pnm is PBM", "$VELM decode ref.velm y.pnm && cmp y.pnm ref.pbm && echo ok", 0, ""},
        {"sample to standard output", "$VELM sample --format pbm --width 301 --height 203 - | cmp - ref.pbm && echo ok", 0, ""},
        {"standard input twice", "$VELM info - - < ref.velm", 2, "can be read only once"},
        {"a missing argument keeps its name", "$VELM encode ref.pbm", 2, "velm encode: OUT is required"});
}

// Checks the results with netpbm and libtiff's programs where they can hold the image, so that a
// mistake shared by the tool's own reader and writer would still be noticed.
TEST_F(Edges, OutputsOtherProgramsRead) {
    // A row of 301 pixels ends with 5 pixels and 3 padding bits. Swapping the colours makes the
    // decoder invert the stored bits for PBM, and inverting whole bytes would set that padding to
    // ones, which the cmp with pnminvert would show. A 0x0 image can be encoded but has no valid
    // PBM or TIFF, so the refusal comes at decode, and with nothing to divide by its ratio is n/a
    // in text and null in JSON.
    TABLE(
        {"PBM padding is zero when bit 0 is ink",
         "$VELM encode --colour0 black --colour1 white ref.pbm inv.velm && $VELM decode inv.velm inv.pbm &&"
         " pnminvert ref.pbm | cmp - inv.pbm && echo ok", 0, ""},
        {"TIFF reads back in libtiff", "$VELM decode ref.velm y.tif && tifftopnm y.tif 2>/dev/null | cmp - ref.pbm && echo ok", 0, ""},
        {"an empty image is refused for PBM", "printf 'P4\\n0 0\\n' > e.pbm; $VELM encode e.pbm e.velm && $VELM decode e.velm y.pbm; s=$?; [ ! -e y.pbm ] && exit $s; exit 99",
         1, "velm: e.velm: is an empty image (0x0), which pbm cannot hold"},
        {"an empty image is refused for TIFF", "printf 'P4\\n0 0\\n' > e.pbm; $VELM encode e.pbm e.velm && $VELM decode e.velm y.tif", 1,
         "which tiff cannot hold"},
        {"info's ratio of nothing coded", "printf 'P4\\n0 0\\n' > e.pbm; $VELM encode e.pbm e.velm && $VELM info e.velm | grep -q 'ratio n/a$' &&"
         " $VELM info --json e.velm | grep -q '\"ratio\":null' && echo ok", 0, ""},
        {"orientation as stored", "$VELM encode --orientation 3 ref.pbm o.velm && $VELM info o.velm | grep -q 'orientation other,' &&"
         " $VELM info ref.velm | grep -q 'orientation top-down,' && echo ok", 0, ""});
}

}  // namespace
