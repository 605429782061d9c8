// What the tool says and does, alike for every format: which page it took
// (and only where one page was chosen), PDF beside TIFF for --page and
// --lenient, formats it does not read, outputs whose name says another
// format, folders, inputs already in the target format, colours. Outputs are
// checked with netpbm's, libtiff's and poppler's tools.
#include "external_tools.h"
#include "shell_run.h"
#include "temp_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using velm::test::Outcome;

namespace {

class Messages : public ::testing::Test {
public:
    std::string dir;

    void SetUp() override {
        ASSERT_TRUE(velm::test::haveTools({"pnmfile", "pdfinfo", "pdfimages", "tiffinfo"}));
        dir = velm::test::tempPath("messages");
        fs::create_directories(dir);
        // Two pages of different sizes, a two-page PDF and TIFF of them.
        ASSERT_EQ(sh("$VELM sample --width 301 --height 203 a.pbm && $VELM sample --width 120 --height 80 --seed 2 b.pbm"
                     " && $VELM join two.pdf a.pbm b.pbm && $VELM join two.tif a.pbm b.pbm").status, 0);
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }
    // Runs a bash script in the test's folder, the tool as $VELM.
    Outcome sh(const std::string& script) {
        std::ofstream(dir + "/.script") << "set -o pipefail\nVELM='" VELM_TOOL "'\n" << script << "\n";
        const Outcome r = velm::test::runIn(dir, "bash .script");
        fs::remove(dir + "/.script");
        return r;
    }
};

struct Case {
    std::string what;
    std::string script;  // bash; a passing case ends in "echo ok"
    int status;
    std::string err;     // found in stderr ("" for anything)
    std::string notErr = {};  // never in stderr ("" for no such check)
};

void run(Messages& t, Outcome (Messages::*sh)(const std::string&), const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const Outcome r = (t.*sh)(c.script);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << "\nstderr: " << r.err;
        if (!c.notErr.empty()) {
            EXPECT_EQ(r.err.find(c.notErr), std::string::npos) << c.what << "\nstderr: " << r.err;
        }
        if (c.status == 0) {
            EXPECT_NE(r.out.find("ok"), std::string::npos) << c.what << "\n" << r.out << r.err;
        }
    }
}

#define TABLE(...) run(*this, &Messages::sh, {__VA_ARGS__})

TEST_F(Messages, PagesOfPdfAsOfTiffAndSaidOnlyWhereOneWasChosen) {
    const std::string took = "took page 0 of its 2 pages (--page 0 to 1 for another)";
    TABLE(
        {"a PDF taken whole says which page", "$VELM encode two.pdf x.velm && $VELM info x.velm | grep -q ' 301x203,' && echo ok",
         0, "two.pdf: " + took},
        {"a TIFF likewise", "$VELM encode two.tif x.velm && $VELM info x.velm | grep -q ' 301x203,' && echo ok", 0,
         "two.tif: " + took},
        {"--page picks a PDF's page, silently",
         "$VELM encode --page 1 two.pdf x.velm 2>err && [ ! -s err ] && $VELM info x.velm | grep -q ' 120x80,' && echo ok", 0, ""},
        {"--page past the PDF's pages counts from 0", "$VELM encode --page 2 two.pdf x.velm", 1,
         "has no page 2 (it has 2 pages, 0 to 1; --page counts from 0)"},
        {"--page on a PBM", "$VELM encode --page 1 a.pbm x.velm", 2, "--page picks a page of a TIFF or PDF"},
        {"join takes every page without a word",
         "$VELM join all.pdf two.pdf two.tif && pdfinfo all.pdf | grep -q '^Pages: *4' && echo ok", 0, "", "took page"},
        {"--all-pages likewise", "$VELM encode --all-pages two.pdf p.velm | wc -l | grep -qx 2 && echo ok", 0, "", "took page"},
        {"convert --to pdf likewise",
         "$VELM convert --to pdf -o out two.tif && pdfinfo out/two.pdf | grep -q '^Pages: *2' && echo ok", 0, "", "took page"},
        {"convert -q leaves only failures", "$VELM convert -q --to velm -o q two.tif 2>err && [ ! -s err ] && echo ok", 0, ""},
        {"convert without -q says it", "$VELM convert --to velm -o v two.tif && echo ok", 0, took});
}

TEST_F(Messages, FormatsNotReadAndOutputNamesAreSaidPlainly) {
    const std::string reads = "PBM, PGM, PPM, PAM, PNG, TIFF, scanned-page PDF";
    TABLE(
        {"JPEG", "printf '\\377\\330\\377\\340\\0\\020JFIF\\0' > p.jpg; $VELM encode p.jpg x.velm", 1,
         "p.jpg: is a JPEG image, which velm does not read (it reads " + reads},
        {"GIF", "printf 'GIF89a\\001\\0\\001\\0' > p.gif; $VELM encode p.gif x.velm", 1, "p.gif: is a GIF image"},
        {"BMP", "printf 'BM\\066\\0\\0\\0' > p.bmp; $VELM encode p.bmp x.velm", 1, "p.bmp: is a BMP image"},
        {"anything else", "echo hello > p.txt; $VELM encode p.txt x.velm", 1, "p.txt: unknown input format (velm reads " + reads},
        {"join refuses an extension naming another format", "$VELM join --to pdf out.tif a.pbm; s=$?; [ ! -e out.tif ] && exit $s",
         2, "out.tif: the name says tiff, but join writes pdf"},
        {"join infers --to from the name",
         "$VELM join out.tif a.pbm b.pbm && tiffinfo out.tif 2>/dev/null | grep -c 'Image Width' | grep -qx 2 && echo ok", 0, ""},
        {"join without a format in the name or --to", "$VELM join out.dat a.pbm", 2, "out.dat: unknown output format"},
        {"decode names PDF among its outputs", "$VELM encode a.pbm a.velm && $VELM decode a.velm a.xyz", 2, ".pdf"},
        {"sample to a pipe writes PBM", "$VELM sample - --width 33 --height 9 | pnmfile | grep -q 'PBM raw, 33 by 9' && echo ok", 0, ""},
        {"sample to a name of no format", "$VELM sample x.xyz", 2, "x.xyz: unknown output format"},
        {"help names PDF and the luminance",
         "$VELM help decode | grep -q 'PDF' && $VELM help encode | tr -s ' \\n' ' ' | grep -q 'Rec. 601, (299 R + 587 G + 114 B) / 1000' && echo ok", 0, ""},
        {"help lines fit 79 columns", "for c in '' info encode decode check convert join sample; do $VELM help $c; done"
                                      " | awk 'length > 79 { bad = 1; print } END { exit bad }' && echo ok", 0, ""});
}

TEST_F(Messages, ConvertWalksFoldersAndSaysWhatIsAlreadyDone) {
    TABLE(
        {"a folder's images, not its hidden entries nor the output folder, each at its path within the folder",
         "mkdir -p in/sub in/.hidden; cp a.pbm in/; cp b.pbm in/sub/; cp a.pbm in/.hidden/; echo x > in/notes.txt;"
         " $VELM convert --to velm -o in/out in && [ \"$(cd in/out && find . -type f | sort)\" = $'./a.velm\\n./sub/b.velm' ] && echo ok", 0,
         "converted 2, skipped 0, failed 0"},
        {"an empty folder", "mkdir -p empty; $VELM convert --to velm empty", 2, "no image files in empty"},
        {"an input already in the target format is not 'skipped'",
         "$VELM encode a.pbm a.velm && $VELM convert --to velm a.velm && echo ok", 0, "skipped 0, already velm 1, failed 0"});
}

TEST_F(Messages, LenientAndColoursAlikeForEveryFormat) {
    TABLE(
        {"a cut PBM fails with the row", "head -c 2000 a.pbm > cut.pbm; $VELM encode cut.pbm x.velm; s=$?; [ ! -e x.velm ] && exit $s",
         1, "cut.pbm: PBM data ends at row "},
        {"--lenient keeps the rows of a cut PBM",
         "head -c 2000 a.pbm > cut.pbm; $VELM encode --lenient cut.pbm x.velm && $VELM decode x.velm back.pbm &&"
         " cmp <(head -c 1800 a.pbm | tail -c 1700) <(head -c 1800 back.pbm | tail -c 1700) && pnmfile back.pbm | grep -q '301 by 203' && echo ok",
         0, "warning: PBM data ends at row "},
        {"a PBM stream of two images says it took the first",
         "cat a.pbm b.pbm > two.pbm; $VELM encode two.pbm x.velm && $VELM info x.velm | grep -q ' 301x203,' && echo ok", 0,
         "two.pbm: holds more than one image; took the first"},
        {"--lenient for a PDF output of a damaged stream",
         "$VELM encode a.pbm a.velm && head -c 300 a.velm > cut.velm && $VELM decode --lenient cut.velm cut.pdf &&"
         " pdfimages -list cut.pdf | grep -q ' 301 *203 ' && echo ok", 0, "warning: cut.velm: "},
        {"without it the PDF is refused, nothing written",
         "$VELM encode a.pbm a.velm && head -c 300 a.velm > cut.velm; $VELM decode cut.velm cut.pdf; s=$?; [ ! -e cut.pdf ] && exit $s",
         1, "cut.velm: "},
        {"#rgb as #rrggbb", "$VELM encode --colour0 '#ffc' --colour1 '#008' a.pbm x.velm && $VELM info x.velm | grep -q '#ffffcc/#000088' && echo ok",
         0, ""},
        {"a colour of another length", "$VELM encode --colour0 '#ffcc' a.pbm x.velm", 2, "not a colour: #ffcc"},
        {"info --json lists an unreadable file with its error",
         "$VELM encode a.pbm a.velm; $VELM info --json a.velm gone.velm > j; s=$?;"
         " /usr/bin/python3 -c \"import json; d=json.load(open('j')); assert d[0]['width']==301 and d[1]=={'file':'gone.velm','error':'no such file','code':d[1]['code']}\" && exit $s",
         1, "gone.velm: no such file"});
}

}  // namespace
