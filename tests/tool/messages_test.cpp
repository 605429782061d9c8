// What the tool says and does, alike for every format: which page it took
// (and only where one page was chosen), PDF beside TIFF for --page and
// --lenient, formats it does not read, outputs whose name says another
// format, folders, inputs already in the target format, colours. Outputs are
// checked with netpbm's, libtiff's and poppler's tools.
#include "external_tools.h"
#include "shell_cases.h"
#include "shell_run.h"
#include "temp_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using velm::test::Outcome;

namespace {

class Messages : public ::testing::Test {
public:
    // The folder the scripts run in. It stays empty when SetUp stops before choosing it, and
    // TearDown relies on that.
    std::string dir;

    // GoogleTest calls this before every test, so nothing a test overwrites, such as two.pdf under
    // --force, reaches the next one. The two pages differ in size on purpose: 301x203 means page 0
    // and 120x80 means page 1, so a size alone proves which page was taken.
    void SetUp() override {
        // A missing tool fails the test instead of skipping it. A failed ASSERT leaves SetUp at
        // once, with dir still empty, and the test body is not run.
        ASSERT_TRUE(velm::test::haveTools({"pnmfile", "pdfinfo", "pdfimages", "tiffinfo"}));
        dir = velm::test::tempPath("messages");
        fs::create_directories(dir);
        // Two pages of different sizes, a two-page PDF and TIFF of them.
        ASSERT_EQ(sh("$VELM sample --width 301 --height 203 a.pbm && $VELM sample --width 120 --height 80 --seed 2 b.pbm"
                     " && $VELM join two.pdf a.pbm b.pbm && $VELM join two.tif a.pbm b.pbm").status, 0);
    }
    void TearDown() override {
        // TearDown runs even after SetUp has failed, hence the guard for a folder that was never
        // chosen.
        if (!dir.empty()) fs::remove_all(dir);
    }
    // Runs a bash script in the test's folder, the tool as $VELM. Under
    // pipefail a reader that stops early (grep -q at its first match,
    // pnmfile after the header) would let the writer before it die of
    // SIGPIPE whenever it has more to write, which a loaded machine makes
    // likely; `drain READER...` runs the reader, then reads what it left.
    Outcome sh(const std::string& script) {
        // VELM_TOOL must be a string literal, as it is pasted between its neighbours at compile
        // time; the single quotes let the path hold spaces. drain saves the reader's status before
        // cat runs and returns that one, so a grep that finds nothing still fails the pipeline.
        // The script follows the prelude as plain text, and its last command or its exit sets the
        // status.
        return velm::test::Bash{dir, "set -o pipefail\nVELM='" VELM_TOOL "'\n"
                                     "drain() { \"$@\"; local s=$?; cat >/dev/null; return $s; }\n"}(script);
    }
};

using Case = velm::test::ShellCase;

// Takes the fixture by reference because each case goes back through its sh, and so runs in that
// test's folder with $VELM and drain defined.
void run(Messages& t, const std::vector<Case>& cases) {
    velm::test::runCases([&t](const std::string& s) { return t.sh(s); }, cases);
}

// Variadic because the preprocessor splits arguments at commas that only braces enclose: a row
// such as {"x", "y", 0, ""} arrives as four arguments, and __VA_ARGS__ joins them again. It uses
// *this, so it works only inside a test of this fixture. Rows may be braces or calls that return a
// Case.
#define TABLE(...) run(*this, {__VA_ARGS__})

TEST_F(Messages, PagesOfPdfAsOfTiffAndSaidOnlyWhereOneWasChosen) {
    // Pages are counted from 0, so a document of two pages has the range 0 to 1. The PDF and the
    // TIFF rows expect this same text, which holds the two formats to one wording.
    const std::string took = "took page 0 of its 2 pages (0 to 1)";
    // A row gives its name, the script, the expected status and the text expected; a fifth string
    // is text that must not appear, used where every page is taken and so no choice is to be
    // reported. Silence is tested by sending standard error to err and asking that it be empty.
    // Joining two.pdf and two.tif must give 2 + 2 = 4 pages.
    TABLE(
        {"a PDF taken whole says which page", "$VELM encode two.pdf x.velm && $VELM info x.velm | drain grep -q ' 301x203,' && echo ok",
         0, "two.pdf: " + took},
        {"a TIFF likewise", "$VELM encode two.tif x.velm && $VELM info x.velm | drain grep -q ' 301x203,' && echo ok", 0,
         "two.tif: " + took},
        {"--page picks a PDF's page, silently",
         "$VELM encode --page 1 two.pdf x.velm 2>err && [ ! -s err ] && $VELM info x.velm | drain grep -q ' 120x80,' && echo ok", 0, ""},
        {"--page past the PDF's pages counts from 0", "$VELM encode --page 2 two.pdf x.velm", 1,
         "has no page 2 (it has 2 pages, 0 to 1); --page counts from 0"},
        {"--page on a PBM", "$VELM encode --page 1 a.pbm x.velm", 2, "a.pbm: only a TIFF or PDF has pages to pick; this is pbm"},
        {"join takes every page without a word",
         "$VELM join all.pdf two.pdf two.tif && pdfinfo all.pdf | drain grep -q '^Pages: *4' && echo ok", 0, "", "took page"},
        {"--all-pages likewise", "$VELM encode --all-pages two.pdf p.velm | wc -l | drain grep -qx 2 && echo ok", 0, "", "took page"},
        {"convert --to pdf likewise",
         "$VELM convert --to pdf -o out two.tif && pdfinfo out/two.pdf | drain grep -q '^Pages: *2' && echo ok", 0, "", "took page"},
        {"convert -q leaves only failures", "$VELM convert -q --to velm -o q two.tif 2>err && [ ! -s err ] && echo ok", 0, ""},
        {"convert without -q says it", "$VELM convert --to velm -o v two.tif && echo ok", 0, took});
}

TEST_F(Messages, FormatsNotReadAndOutputNamesAreSaidPlainly) {
    // Shared by the JPEG row and the unknown-format row, so that both refusals must list the same
    // readable formats in the same order.
    const std::string reads = "PBM, PGM, PPM, PAM, PNG, TIFF, scanned-page PDF";
    // The JPEG, GIF and BMP inputs are only a few leading bytes with no picture behind them, so
    // the format has to be named from its signature. The refused join keeps its status in s before
    // looking for out.tif: were the file there, the test would end the script with 1 instead of
    // the expected 2. That row must stay before the one that really writes out.tif.
    TABLE(
        {"JPEG", "printf '\\377\\330\\377\\340\\0\\020JFIF\\0' > p.jpg; $VELM encode p.jpg x.velm", 1,
         "p.jpg: is a JPEG image, which velm does not read (it reads " + reads},
        {"GIF", "printf 'GIF89a\\001\\0\\001\\0' > p.gif; $VELM encode p.gif x.velm", 1, "p.gif: is a GIF image"},
        {"BMP", "printf 'BM\\066\\0\\0\\0' > p.bmp; $VELM encode p.bmp x.velm", 1, "p.bmp: is a BMP image"},
        {"anything else", "echo hello > p.txt; $VELM encode p.txt x.velm", 1, "p.txt: unknown input format (velm reads " + reads},
        {"join refuses an extension naming another format", "$VELM join --to pdf out.tif a.pbm; s=$?; [ ! -e out.tif ] && exit $s",
         2, "out.tif: the name says tiff, but join writes pdf"},
        {"join infers --to from the name",
         "$VELM join out.tif a.pbm b.pbm && tiffinfo out.tif 2>/dev/null | grep -c 'Image Width' | drain grep -qx 2 && echo ok", 0, ""},
        {"join without a format in the name or --to", "$VELM join out.dat a.pbm", 2, "out.dat: unknown output format"},
        {"decode names PDF among its outputs", "$VELM encode a.pbm a.velm && $VELM decode a.velm a.xyz", 2, ".pdf"},
        {"sample to a pipe writes PBM", "$VELM sample - --width 33 --height 9 | drain pnmfile | drain grep -q 'PBM raw, 33 by 9' && echo ok", 0, ""},
        {"sample to a name of no format", "$VELM sample x.xyz", 2, "x.xyz: unknown output format"},
        {"help names PDF and the luminance",
         "$VELM help decode | drain grep -q 'PDF' && $VELM help encode | tr -s ' \\n' ' ' | drain grep -q 'Rec. 601, (299 R + 587 G + 114 B) / 1000' && echo ok", 0, ""},
        {"help lines fit 79 columns", "for c in '' info encode decode check convert join sample; do $VELM help $c; done"
                                      " | awk 'length > 79 { bad = 1; print } END { exit bad }' && echo ok", 0, ""});
}

// The summary separates three outcomes that are not conversions: skipped, already in the target
// format, and failed. An input already in the target format leaves the status at 0, while a folder
// with no images gives status 2.
TEST_F(Messages, ConvertWalksFoldersAndSaysWhatIsAlreadyDone) {
    // The first row puts the output folder inside the input folder, so a walk that entered it
    // could meet its own results. The sorted find output must be exactly a.velm and sub/b.velm,
    // which rules out a file from .hidden or notes.txt as well as a flattened path. Two images
    // found give "converted 2".
    TABLE(
        {"a folder's images, not its hidden entries nor the output folder, each at its path within the folder",
         "mkdir -p in/sub in/.hidden; cp a.pbm in/; cp b.pbm in/sub/; cp a.pbm in/.hidden/; echo x > in/notes.txt;"
         " $VELM convert --to velm -o in/out in && [ \"$(cd in/out && find . -type f | sort)\" = $'./a.velm\\n./sub/b.velm' ] && echo ok", 0,
         "converted 2, skipped 0, failed 0"},
        {"an empty folder", "mkdir -p empty; $VELM convert --to velm empty", 2, "no image files in empty"},
        {"an input already in the target format is not 'skipped'",
         "$VELM encode a.pbm a.velm && $VELM convert --to velm a.velm && echo ok", 0, "skipped 0, already velm 1, failed 0"});
}

// What the walk cannot read is a failure of the run, named with its cause,
// never passed over: a folder without read permission (run as an ordinary
// user, as root reads every folder), a link that loops.
TEST_F(Messages, ConvertCountsWhatTheWalkCannotReadAsFailed) {
    // Root passes over permission bits, so under root the tool is started as user and group 65534
    // without extra groups; otherwise the prefix is empty and the command runs as it is. The shell
    // expands $VELM before setpriv starts, so the variable need not be exported.
    const std::string user = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    // The first row opens u and u/in to everyone so that the changed user can create out there,
    // and sets locked back to 755 afterwards so that TearDown can delete it. Its expected text
    // spans several lines, fixing the order of error, totals and list of failures. loop.pbm points
    // at itself, so opening it can never end at a file; x.pbm points at a missing name and is left
    // out of the counts.
    TABLE(
        {"an unreadable subfolder",
         "mkdir -p u/in/locked && cp a.pbm u/in/ && cp b.pbm u/in/locked/ && chmod 777 u u/in && chmod 0 u/in/locked && "
         "cd u && " + user + "$VELM convert --to velm -o out in; s=$?; chmod 755 in/locked; [ -e out/a.velm ] && "
         "[ ! -e out/locked ] && exit $s",
         1, "velm: in/locked: cannot read the folder: Permission denied\nconverted 1, skipped 0, failed 1\n"
            "  failed: in/locked\n"},
        {"a link that loops, named as an image",
         "mkdir -p l && cp a.pbm l/ && ln -s loop.pbm l/loop.pbm && $VELM convert --to velm -o lo l; s=$?; "
         "[ -e lo/a.velm ] && exit $s",
         1, "velm: l/loop.pbm: cannot read it: Too many levels of symbolic links"},
        {"a link to nothing is no image, as before", "mkdir -p n && cp a.pbm n/ && ln -s gone.pbm n/x.pbm && "
         "$VELM convert --to velm -o no n && echo ok", 0, "converted 1, skipped 0, failed 0"},
        {"a link to a folder is not walked: one back up ends", "mkdir -p b/sub && cp a.pbm b/sub/ && ln -s .. b/sub/up && "
         "$VELM convert --to velm -o bo b && [ -e bo/sub/a.velm ] && echo ok", 0, "converted 1, skipped 0, failed 0"});
}

// join takes its output first; given the output last, as tiffcp and
// pdfunite take it, it must not replace the first input. No file is
// replaced without --force; -o names the output apart.
TEST_F(Messages, JoinNeverReplacesAFileUnasked) {
    // Stands before the exit, so the tool's status is passed on only if two.tif is still byte for
    // byte its copy. A changed file ends the script with cmp's 1, not the expected 2.
    const std::string kept = "cmp two.tif keep.tif && ";
    // In the first row two.tif stands where an input-first user would put it, yet join takes the
    // first name as its output and finds it already there. With -o that order plays no part, so
    // the message leaves it out. The --force row turns the two-page two.pdf into one of three
    // pages, which shows it was replaced and not added to. /dev/null also exists, but writing into
    // a device replaces no file.
    TABLE(
        {"output-last arguments leave the first input as it was",
         "cp two.tif keep.tif && cp two.tif page2.tif && $VELM join two.tif page2.tif a.pbm; s=$?; " + kept + "exit $s",
         2, "velm join: two.tif exists; join writes its first name (OUT IN...); use --force to replace it"},
        {"-o: an existing output is refused, said without the order",
         "cp two.pdf keep.pdf && $VELM join -o two.pdf a.pbm; s=$?; cmp two.pdf keep.pdf && exit $s", 2,
         "velm join: two.pdf exists; use --force to replace it"},
        {"--force replaces it",
         "$VELM join --force two.pdf a.pbm b.pbm a.pbm && pdfinfo two.pdf | drain grep -q '^Pages: *3' && echo ok", 0, ""},
        {"-o takes every name as an input",
         "$VELM join -o o.tif a.pbm b.pbm && tiffinfo o.tif 2>/dev/null | grep -c 'Image Width' | drain grep -qx 2 && echo ok", 0,
         ""},
        {"a device is written into, as cp does", "$VELM join --to pdf /dev/null a.pbm && echo ok", 0, ""},
        {"no names at all", "$VELM join", 2, "the output document is needed: OUT IN..., or -o OUT IN..."});
}

// convert takes any input the tool reads to any output it writes: each
// checked with another program's reader.
TEST_F(Messages, ConvertGoesBetweenEveryPairOfFormats) {
    // One page (a.pbm's) in each format read, TIFF and PDF with a second page.
    ASSERT_EQ(sh("mkdir -p src && cp a.pbm src/p.pbm && $VELM encode a.pbm src/v.velm && $VELM decode src/v.velm "
                 "src/g.png && cp two.tif src/t.tif && cp two.pdf src/d.pdf").status, 0);
    // pnmfile stops reading after the header: a file, not a pipe, so that
    // the writer before it never meets a closed pipe (pipefail).
    const std::string size = " > page.pnm; pnmfile page.pnm > size; grep -q '301 by 203' size || exit 1; done";
    // Each target format with the shell check of its outputs. A loop names the four sources not
    // yet in that format: for pbm these are v, g, t and d, as p is a PBM already. The size string
    // closes the loop with its own "done", so a check using it must open one. The cmp calls
    // compare pixels beyond the size, and the counts of 2 show that TIFF and PDF outputs keep the
    // second page.
    const std::vector<std::pair<std::string, std::string>> outs = {
        {"pbm", "for f in v g t d; do cat o/$f.pbm" + size + "; cmp o/v.pbm a.pbm && cmp o/t.pbm a.pbm"},
        {"png", "for f in p v t d; do pngtopnm o/$f.png" + size + "; pngtopnm o/p.png > p.pnm && "
                "pngtopnm o/d.png | cmp - p.pnm"},
        {"tiff", "for f in p v g d; do tifftopnm o/$f.tif 2>/dev/null" + size + "; "
                 "[ \"$(tiffinfo o/d.tif 2>/dev/null | grep -c 'Image Width')\" = 2 ]"},
        {"pdf", "for f in p v g t; do pdfinfo o/$f.pdf >/dev/null || exit 1; done; pdfinfo o/t.pdf | drain grep -q '^Pages: *2'"},
        {"velm", "for f in p g t d; do $VELM info o/$f.velm | drain grep -q ' 301x203,' || exit 1; done"},
    };
    // Built in a vector and not in TABLE, as the first five rows are computed from outs.
    std::vector<Case> cases;
    // Removing o first keeps an earlier target's files from passing this check. src holds five
    // files, one of them already in the target format, so each run must report 4 converted and 1
    // already done, with two jobs at work.
    for (const auto& [to, check] : outs)
        cases.push_back({"to " + to, "rm -rf o; $VELM convert -j 2 --to " + to + " -o o src && " + check + " && echo ok", 0,
                         "converted 4, skipped 0, already " + to + " 1, failed 0"});
    // PNG holds one page here, so converting a two-page TIFF without --all-pages is a choice of
    // page and has to be reported.
    cases.push_back({"a multi-page input's first page, said", "rm -rf o; $VELM convert --to png -o o src/t.tif && echo ok",
                     0, "src/t.tif: took page 0 of its 2 pages (0 to 1)"});
    // With --all-pages the number is added even for the one-page v.velm, giving v-001.png. paste
    // joins the listing with commas so that one comparison covers the whole folder, with no file
    // too many. The size 120 by 80 proves that d-002.png is the second page, and err must not
    // speak of a page taken.
    cases.push_back({"--all-pages to PNG: a file a page",
                     "rm -rf o; $VELM convert --all-pages --to png -o o src/d.pdf src/v.velm 2>err && "
                     "[ \"$(ls o | paste -sd,)\" = d-001.png,d-002.png,v-001.png ] && "
                     "pngtopnm o/d-002.png > d2.pnm && pnmfile d2.pnm | drain grep -q '120 by 80' && ! grep -q 'took page' err && "
                     "echo ok",
                     0, ""});
    run(*this, cases);
}

// A file name holding terminal controls (a window title, a cleared screen)
// is quoted in every plain message, in $'...' as coreutils quotes it, and
// never reaches the terminal raw: errors, warnings, -v lines, summaries and
// reports on standard output alike.
TEST_F(Messages, ControlCharactersInNamesAreQuotedInEveryMessage) {
    // Each name starts with its own letter so that a glob such as t*.velm picks out just that file
    // and no script has to repeat the control bytes. The doubled backslashes reach bash as escapes
    // inside $'...', which turns them into the real bytes. The contents differ too: c is cut to
    // 200 bytes to be damaged, and x has bytes after its end to draw a warning.
    ASSERT_EQ(sh("$VELM encode a.pbm a.velm && cp a.velm $'t\\033]0;owned\\a.velm' && "
                 "head -c 200 a.velm > $'c\\033[2J.velm' && cp a.velm $'l\\nf.velm' && cp a.velm $'n\\302\\233.velm' && "
                 "mkdir -p $'d\\033' && cp a.pbm $'d\\033/p.pbm' && { cat a.velm; echo extra; } > $'x\\033.velm'").status, 0);
    // Nothing of the output but the names' quoted forms; no ESC, BEL, CSI or
    // line feed of a name anywhere.
    const std::string clean = " >out 2>err; s=$?; cat out err >all; ! grep -qaP '\\x1b|\\x07|\\xc2\\x9b|^f\\.velm' all && ";
    // The clean step stores the status in s, joins both streams into all and searches them for raw
    // control bytes, including a line starting with "f.velm", which a raw line feed in the l name
    // would produce. Each row then looks for the quoted form in the stream it belongs to: reports
    // in out, errors, warnings and -v lines in err. Without that second search, a message that
    // dropped the name altogether would pass.
    TABLE({"check's report", "$VELM check t*.velm c*.velm" + clean + "grep -qF \"t\\$'\\033']0;owned\\$'\\a'.velm: ok\" out && "
                             "grep -qF \"c\\$'\\033'[2J.velm: damaged\" out && echo ok; exit $s", 1, ""},
          {"info's lines", "$VELM info t*.velm l*.velm" + clean + "grep -qF \"t\\$'\\033']0;owned\\$'\\a'.velm: 301x203\" out && "
                           "grep -qF \"l\\$'\\n'f.velm: 301x203\" out && echo ok", 0, ""},
          {"a C1 control, UTF-8 encoded", "$VELM info n*.velm" + clean + "grep -qF \"n\\$'\\302\\233'.velm:\" out && echo ok", 0, ""},
          {"an error", "$VELM decode c*.velm o.pbm" + clean + "grep -qF \"velm: c\\$'\\033'[2J.velm: \" err && echo ok; exit $s",
           1, ""},
          {"a missing file", "$VELM info $'gone\\033[2J.velm'" + clean +
                             "grep -qF \"velm: gone\\$'\\033'[2J.velm: no such file\" err && echo ok; exit $s", 1, ""},
          {"a warning", "$VELM decode x*.velm o.pbm" + clean + "grep -qF \"velm: warning: x\\$'\\033'.velm: bytes follow\" err && echo ok",
           0, ""},
          {"convert's -v lines and its summary",
           "$VELM convert -v --to png -o cv $'d\\033' c*.velm" + clean + "grep -qF \"d\\$'\\033'/p.pbm -> cv/p.png\" err && "
           "grep -qxF \"  failed: c\\$'\\033'[2J.velm\" err && echo ok; exit $s", 1, ""},
          {"join's -v lines", "$VELM join -v j.pdf t*.velm" + clean + "grep -qF \"t\\$'\\033']0;owned\\$'\\a'.velm -> j.pdf\" err && echo ok",
           0, ""},
          {"a usage error", "$VELM convert --to velm $'\\033[2J'" + clean + "grep -qF \"\\$'\\033'[2J\" err && echo ok; exit $s", 1, ""});
}

TEST_F(Messages, LenientAndColoursAlikeForEveryFormat) {
    // The first row wants x.velm absent, so it must come before the rows that write it. A row of
    // 301 pixels takes 38 bytes, so 2000 bytes hold about 52 of the 203 rows. The comparison
    // covers bytes 101 to 1800 of both files, past the header and short of the cut, while pnmfile
    // shows the full height is kept. Short colours double each digit: #ffc becomes #ffffcc. The
    // JSON row needs a code to be present but leaves its value open.
    TABLE(
        {"a cut PBM fails with the row", "head -c 2000 a.pbm > cut.pbm; $VELM encode cut.pbm x.velm; s=$?; [ ! -e x.velm ] && exit $s",
         1, "cut.pbm: PBM data ends at row "},
        {"--lenient keeps the rows of a cut PBM",
         "head -c 2000 a.pbm > cut.pbm; $VELM encode --lenient cut.pbm x.velm && $VELM decode x.velm back.pbm &&"
         " cmp <(head -c 1800 a.pbm | tail -c 1700) <(head -c 1800 back.pbm | tail -c 1700) && pnmfile back.pbm | drain grep -q '301 by 203' && echo ok",
         0, "warning: PBM data ends at row "},
        {"a PBM stream of two images says it took the first",
         "cat a.pbm b.pbm > two.pbm; $VELM encode two.pbm x.velm && $VELM info x.velm | drain grep -q ' 301x203,' && echo ok", 0,
         "two.pbm: holds more than one image; took the first"},
        {"--lenient for a PDF output of a damaged stream",
         "$VELM encode a.pbm a.velm && head -c 300 a.velm > cut.velm && $VELM decode --lenient cut.velm cut.pdf &&"
         " pdfimages -list cut.pdf | drain grep -q ' 301 *203 ' && echo ok", 0, "warning: cut.velm: "},
        {"without it the PDF is refused, nothing written",
         "$VELM encode a.pbm a.velm && head -c 300 a.velm > cut.velm; $VELM decode cut.velm cut.pdf; s=$?; [ ! -e cut.pdf ] && exit $s",
         1, "cut.velm: "},
        {"#rgb as #rrggbb", "$VELM encode --colour0 '#ffc' --colour1 '#008' a.pbm x.velm && $VELM info x.velm | drain grep -q '#ffffcc/#000088' && echo ok",
         0, ""},
        {"a colour of another length", "$VELM encode --colour0 '#ffcc' a.pbm x.velm", 2, "not a colour: #ffcc"},
        {"info --json lists an unreadable file with its error",
         "$VELM encode a.pbm a.velm; $VELM info --json a.velm gone.velm > j; s=$?;"
         " /usr/bin/python3 -c \"import json; d=json.load(open('j')); assert d[0]['width']==301 and d[1]=={'file':'gone.velm','error':'no such file','code':d[1]['code']}\" && exit $s",
         1, "gone.velm: no such file"});
}

}  // namespace

namespace {

// check's report of one file: its line on standard output, nothing on
// standard error, the status.
Case checked(const std::string& what, const std::string& file, const std::string& line, int status,
             const std::string& options = "") {
    // The file is left unquoted so that "- <ok.velm" can bring its own redirection. The line goes
    // inside single quotes and so must not contain one. Any failed condition, be it text on
    // standard error, the wrong line or more than one line, exits with 99, a status no row
    // expects, so it cannot be mistaken for the tool's own 0 or 1.
    return {what,
            "$VELM check " + options + " " + file + " >out 2>err; s=$?; [ ! -s err ] && grep -qF -- '" + line +
                "' out && [ $(wc -l <out) = 1 ] || exit 99; [ $s = 0 ] && echo ok; exit $s",
            status, ""};
}

}  // namespace

// A bad file is a result of check and not an error of the run, so even a missing file is reported
// on standard output. One file that is not intact makes the overall status 1, and the files after
// it are still checked.
TEST_F(Messages, CheckReportsEveryFileOnStandardOutput) {
    // The two cuts fall on either side of the 28-byte header: 300 bytes keep the header and break
    // the coded data, 20 bytes break the header itself. not.velm is a PBM under the wrong
    // extension, so its content has to decide.
    ASSERT_EQ(sh("$VELM encode a.pbm ok.velm && head -c 300 ok.velm > cut.velm && head -c 20 ok.velm > head.velm"
                 " && cp a.pbm not.velm && mkdir dir.velm").status, 0);
    // 301 x 203 is 61103 pixels, well over the limit of 100, so an intact file is refused by its
    // declared size. The row for the whole report cuts each line down to name and verdict:
    // "not.velm: not velm: not a file..." becomes "not.velm:not velm" in sed, then
    // "not.velm:notvelm" once tr drops the spaces. Joined by commas, the lines also prove the
    // order of the arguments.
    TABLE(checked("intact", "ok.velm", "ok.velm: ok, 203 rows, ", 0),
          checked("damaged", "cut.velm", "cut.velm: damaged: coded data damaged or cut short at row ", 1),
          checked("another format", "not.velm", "not.velm: not velm: not a file of this format", 1),
          checked("a header cut short", "head.velm", "head.velm: unreadable: header cut short: 20 of 28 bytes", 1),
          checked("missing", "gone.velm", "gone.velm: unreadable: no such file", 1),
          checked("a folder", "dir.velm", "dir.velm: unreadable: is a directory", 1),
          checked("over the pixel limit", "ok.velm", "ok.velm: refused: declares 301x203 pixels", 1, "--max-pixels 100"),
          checked("standard input", "- <ok.velm", "standard input: ok, 203 rows", 0),
          {"the whole report goes where standard output goes, in order",
           "$VELM check ok.velm cut.velm not.velm head.velm gone.velm dir.velm >report 2>err; s=$?; [ ! -s err ] &&"
           " sed -E 's/^([^:]*): ([a-z ]+).*/\\1:\\2/' report | tr -d ' ' | paste -sd, | drain grep -qx"
           " 'ok.velm:ok,cut.velm:damaged,not.velm:notvelm,head.velm:unreadable,gone.velm:unreadable,dir.velm:unreadable'"
           " && [ $s = 1 ] && echo ok",
           0, ""},
          {"all intact is status 0", "cp ok.velm ok2.velm && $VELM check ok.velm ok2.velm >/dev/null && echo ok", 0, ""});
}

// Every object of info --json and check --json, whatever the file and its
// name, read by Python's strict JSON reader.
TEST_F(Messages, JsonOfInfoAndCheckHoldsForEveryFileAndName) {
    // The last name joins three difficulties for JSON: a byte that is not valid UTF-8, a line feed
    // and a double quote. The file is a plain copy of ok.velm, so only its name can cause trouble.
    ASSERT_EQ(sh("$VELM encode a.pbm ok.velm && head -c 300 ok.velm > cut.velm && cp a.pbm not.velm"
                 " && cp ok.velm \"$(printf 'bad\\377name\\n\"q.velm')\"").status, 0);
    // The program sits in single quotes for the shell, so it must contain none. Decoding is strict
    // and raises on an invalid byte; the bad byte must therefore appear as U+FFFD in "file", with
    // the true bytes listed in fileNameBytes. That field must be missing for ok.velm, whose name
    // needs no such help. The line STATUS is replaced before use.
    const std::string reader =
        " | /usr/bin/python3 -c '\n"
        "import json, sys\n"
        "objects = json.loads(sys.stdin.buffer.read().decode(\"utf-8\"))\n"
        "by = {o[\"file\"]: o for o in objects}\n"
        "bad = by[\"bad\\ufffdname\\n\\\"q.velm\"]\n"
        "assert bytes(bad[\"fileNameBytes\"]) == b\"bad\\xffname\\n\\\"q.velm\", bad\n"
        "assert \"fileNameBytes\" not in by[\"ok.velm\"]\n"
        "assert by[\"ok.velm\"][\"width\"] == 301 and by[\"ok.velm\"][\"height\"] == 203\n"
        "assert by[\"gone.velm\"][\"code\"] == \"VELM_ERR_OPEN_FAILED\" and by[\"gone.velm\"][\"error\"] == \"no such file\"\n"
        "assert by[\"not.velm\"][\"code\"] == \"VELM_ERR_NOT_RECOGNISED\"\n"
        "STATUS\n"
        "print(\"ok\")'";
    // Puts a command's own assertions in place of the STATUS line. They may be several lines
    // joined by line feeds, but must start at the margin, as Python reads indentation, and hold no
    // single quote.
    auto with = [&](const std::string& status) {
        // A copy, so that the marker is still in reader for the next call.
        std::string r = reader;
        // The 6 is the length of "STATUS". The marker has to be present, since replace throws if
        // find returns npos.
        r.replace(r.find("STATUS"), 6, status);
        return r;
    };
    // Both commands must end with 1 because some of the files are bad, and still write complete
    // JSON. They differ on standard error: info also reports the missing file there, check leaves
    // it empty. The statuses are compared as a list, which fixes their order, and the oddly named
    // copy counts as ok. The failing row equals rowsDecoded because rows count from 0: after 50
    // good rows, row 50 fails.
    TABLE({"info --json", "$VELM info --json ok.velm cut.velm not.velm gone.velm bad*.velm >j 2>err; [ $? = 1 ] && cat j" +
                              with("assert len(objects) == 5 and \"ratio\" in by[\"cut.velm\"]") +
                              " && grep -q 'velm: gone.velm: no such file' err",
           0, ""},
          {"check --json", "$VELM check --json ok.velm cut.velm not.velm gone.velm bad*.velm >j 2>err; [ $? = 1 ] && cat j" +
                               with("assert [o[\"status\"] for o in objects] == "
                                    "[\"ok\", \"damaged\", \"not velm\", \"unreadable\", \"ok\"], objects\n"
                                    "assert by[\"cut.velm\"][\"row\"] == by[\"cut.velm\"][\"rowsDecoded\"]\n"
                                    "assert by[\"ok.velm\"][\"rowsDecoded\"] == 203") +
                               " && [ ! -s err ]",
           0, ""},
          {"check --json says the status as the text does", "$VELM check --json cut.velm >/dev/null", 1, ""},
          {"the text report names the file as given", "$VELM check bad*.velm | drain grep -qa \"$(printf 'bad\\377name')\" && echo ok",
           0, ""});
}

TEST_F(Messages, OutputNamesOfNoFormatACommandWritesAreRefused) {
    ASSERT_EQ(sh("$VELM encode a.pbm a.velm").status, 0);
    // Refused with status 2, the name and what to do said, nothing written.
    auto refused = [](const std::string& what, const std::string& command, const std::string& out,
                      const std::string& said, const std::string& inputs = "") {
        // The inputs parameter follows the output name for join, which takes its output first:
        // "join", "o.txt" and "a.pbm" give "$VELM join o.txt a.pbm". If the output exists
        // afterwards, the script exits with 99 and not the expected 2, so the name must not be in
        // the folder beforehand.
        return Case{what, "$VELM " + command + " " + out + " " + inputs + "; s=$?; [ ! -e " + out + " ] || exit 99; exit $s",
                    2, said};
    };
    // The refused rows for o.jpg must stay above the row with --format velm, which really creates
    // o.jpg. The refusals come in two kinds: an extension that is unknown, and one that names a
    // format this command does not write. A name without an extension, a pipe and a device
    // contradict nothing and are accepted.
    TABLE(refused("encode to .jpg", "encode a.pbm", "o.jpg", "o.jpg: unknown output format (name it .velm, or use --format velm)"),
          refused("encode to .txt", "encode a.pbm", "o.txt", "o.txt: unknown output format"),
          refused("encode to .png, as before", "encode a.pbm", "o.png", "o.png: the name says png, but encode writes velm"),
          refused("encode to .pgm, a format no command writes", "encode a.pbm", "o.pgm", "o.pgm: the name says pgm"),
          refused("decode to .jpg", "decode a.velm", "o.jpg", "o.jpg: unknown output format (name it .pbm, .png, .tif or .pdf"),
          refused("decode to .ppm", "decode a.velm", "o.ppm", "the name says ppm, but decode writes PBM, PNG, TIFF or PDF"),
          refused("join to .txt", "join", "o.txt", "o.txt: unknown output format (name it .pdf or .tif", "a.pbm"),
          refused("sample to .jpg", "sample", "o.jpg", "o.jpg: unknown output format"),
          refused("an unknown --format", "encode --format jpeg a.pbm", "o.velm", "unknown output format 'jpeg' (encode writes velm)"),
          {"--format velm writes the format under a name that says no format",
           "$VELM encode --format velm a.pbm o.jpg && $VELM check o.jpg >/dev/null && echo ok", 0, ""},
          {"a name without an extension is the format's",
           "$VELM encode a.pbm plain && $VELM check plain >/dev/null && echo ok", 0, ""},
          {"a pipe takes it whatever its name",
           "$VELM encode a.pbm - | $VELM check - >/dev/null && $VELM encode a.pbm /dev/null && echo ok", 0, ""},
          // The reader takes all of it: pnmfile stops after the header, and a
          // writer still writing then rightly dies of the closed pipe.
          {"decode to a pipe writes PBM",
           "$VELM decode a.velm - | cat > piped && pnmfile piped | drain grep -q 'PBM raw, 301 by 203' && echo ok", 0, ""});
}

TEST_F(Messages, UsageErrorsNameTheCommandAndItsHelp) {
    // The command named, its help pointed at.
    auto usage = [](const std::string& command, const std::string& args, const std::string& said) {
        // The arguments are pasted in as shell text, so quotes in them work: --threshold '' passes
        // an empty value. Both ways to the help must be in the message, or the script exits with
        // 99. Standard error was caught in a file for that search, so it is written out again for
        // the expected text to be found.
        return Case{"velm " + command + " " + args,
                    "$VELM " + command + " " + args + " 2>err; s=$?; grep -qF 'velm " + command + " --help' err &&"
                    " grep -qF 'velm help " + command + "' err || exit 99; cat err >&2; exit $s",
                    2, "velm " + command + ": " + said};
    };
    // Values such as 12x, 0x10 and 1e3 are ones a lenient number parser would take in part or in
    // whole. 18446744073709551716 is 2 to the 64th plus 100 and would wrap to a harmless 100 in 64
    // bits; 9223372036854775808 is one above the largest signed value. Both must be refused with
    // their digits repeated as given. The row with 128 and page 0 shows that valid numbers still
    // pass.
    TABLE(usage("encode", "--threshold abc a.pbm x.velm", "--threshold: abc is not a number"),
          usage("convert", "--to velm --threshold 12x a.pbm", "--threshold: 12x is not a number"),
          usage("join", "--threshold '' x.pdf a.pbm", "--threshold: '' is not a number"),
          usage("encode", "--resolution 0x10 a.pbm x.velm", "--resolution: 0x10 is not a number"),
          usage("encode", "--page 1e3 two.tif x.velm", "--page: 1e3 is not a whole number"),
          usage("sample", "--width 1.5 x.pbm", "--width: 1.5 is not a whole number"),
          usage("convert", "-j many --to velm a.pbm", "--jobs: many is not a number"),
          usage("check", "--max-pixels lots a.velm", "--max-pixels: lots is not a number"),
          usage("check", "--max-pixels -1 a.pbm", "--max-pixels: -1 is negative; it must be 0 or more"),
          usage("decode", "--max-pixels", "--max-pixels needs a value"),
          usage("encode", "--threshold 256 a.pbm x.velm", "--threshold: must be 0 to 255, not 256"),
          usage("encode", "--bogus a.pbm x.velm", "unknown option '--bogus'"),
          // An option another command has, its value taken for IN: the
          // option blamed, not the argument left over.
          usage("decode", "--threshold 3 a.velm a.pbm", "unknown option '--threshold'"),
          usage("decode", "--bogus=1 a.velm", "unknown option '--bogus'"),
          usage("encode", "a.pbm x.velm extra", "unexpected argument 'extra'"),
          usage("check", "--max-pixels 18446744073709551716 a.velm",
                "--max-pixels: must be 0 to 9223372036854775807, not 18446744073709551716"),
          usage("check", "--max-pixels 9223372036854775808 a.velm",
                "--max-pixels: must be 0 to 9223372036854775807, not 9223372036854775808"),
          usage("convert", "-j 2000 --to velm a.pbm", "--jobs: must be 0 to 1024, not 2000"),
          usage("decode", "a.velm", "OUT is required"),
          usage("check", "", "FILE is required"),
          usage("encode", "a.pbm x.jpg", "x.jpg: unknown output format"),
          usage("encode", "--colour0 mauve a.pbm x.velm", "not a colour: mauve"),
          usage("join", "-q -v x.pdf a.pbm", "--quiet excludes --verbose"),
          usage("convert", "--to velm -", "convert takes files, not standard input"),
          usage("sample", "--kind noise x.pbm", "unknown sample kind: noise"),
          usage("decode", "--pdf-codec jpeg a.pbm x.pdf", "unknown PDF codec: jpeg (g4 or jbig2)"),
          usage("decode", "--pdf-codec jbig2 two.pdf x.tif", "--pdf-codec is stored only in a conversion to PDF; this one writes tiff"),
          usage("join", "--pdf-codec g4 x.tif a.pbm", "--pdf-codec is stored only in a conversion to PDF; this one writes tiff"),
          usage("convert", "--to png --pdf-codec jbig2 a.pbm", "--pdf-codec is stored only in a conversion to PDF; this one writes png"),
          {"a number still reads as one", "$VELM encode --threshold 128 --page 0 two.tif x.velm 2>/dev/null && echo ok", 0, ""},
          {"an unknown command points at velm --help", "$VELM frobnicate", 2, "velm --help"});
}

// The progress line, on a terminal (script(1) gives the commands one), of
// join and encode --all-pages as of convert; -q silences it, -v names each.
TEST_F(Messages, JoinAndAllPagesShowConvertsProgressAndTakeQuietAndVerbose) {
    // Without script there is no terminal to offer, so the whole test is skipped, including the
    // rows that do not need one.
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) (bsdutils)";
    // script runs the command on a terminal of its own, passes on its exit status (-e) and keeps
    // no record, as that goes to /dev/null. The progress line is redrawn after a carriage return;
    // turning those into line feeds makes each state a line grep can match. The command stands in
    // double quotes and so must contain none.
    auto tty = [](const std::string& command) { return "script -qec \"$VELM " + command + "\" /dev/null | tr '\\r' '\\n'"; };
    // The pattern 1/2 is a state in the middle of the run, so the line has to be drawn before the
    // end; convert gets -j 1 to finish its files one at a time. The terminal ends lines with CR
    // LF, which tr turns into two line feeds, so the -q rows drop the blank lines. In the -v row
    // for pages, 2>&1 comes before >/dev/null: standard error goes to the pipe and the names on
    // standard output are discarded.
    TABLE({"join shows files done", tty("join t.pdf a.pbm b.pbm") + " | drain grep -qa '] 1/2 files, .* rows/s, .* left' && echo ok", 0, ""},
          {"convert shows the same line", tty("convert --to velm -o c a.pbm b.pbm -j 1") + " | drain grep -qa '] 1/2 files, .* rows/s' && echo ok", 0, ""},
          {"encode --all-pages shows pages done",
           tty("encode --all-pages two.tif p.velm") + " | drain grep -qa '] 1/2 pages, .* rows/s' && echo ok", 0, ""},
          {"join -q shows nothing", "[ -z \"$(" + tty("join -q q.pdf a.pbm b.pbm") + " | tr -d '\\n')\" ] && echo ok", 0, ""},
          {"encode --all-pages -q prints only the names",
           "[ \"$(" + tty("encode -q --all-pages two.tif q.velm") + " | grep -v '^$' | paste -sd,)\" = 'q-001.velm,q-002.velm' ] && echo ok",
           0, ""},
          {"join -v names each input", "$VELM join -v v.pdf a.pbm b.pbm 2>&1 | paste -sd, | drain grep -qx 'a.pbm -> v.pdf,b.pbm -> v.pdf' && echo ok",
           0, ""},
          {"encode --all-pages -v names each page",
           "$VELM encode -v --all-pages two.tif v.velm 2>&1 >/dev/null | paste -sd, | drain grep -qx 'two.tif -> v-001.velm,two.tif -> v-002.velm'"
           " && echo ok",
           0, ""},
          {"no line where standard error is no terminal", "$VELM join n.pdf a.pbm b.pbm 2>err && [ ! -s err ] && echo ok", 0, ""});
}
