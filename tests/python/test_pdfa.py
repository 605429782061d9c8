# PDF/A-2: every door that writes PDF makes an archive that keeps each rule
# of the standard a document of scanned pages can break (one row each in
# tests/raster/pdfa_rules.py, read with pikepdf), whose page images are the
# very streams of the plain PDF, and whose information (title, author,
# subject, keywords) says the same in the document information and the XMP.
import importlib.util
import subprocess

import pytest

import velm
from conftest import SOURCE_DIR, need_tools, run_tool

pikepdf = pytest.importorskip("pikepdf", reason="python3-pikepdf reads the archives (scripts/test installs it)")

_spec = importlib.util.spec_from_file_location("pdfa_rules", SOURCE_DIR / "tests" / "raster" / "pdfa_rules.py")
pdfa_rules = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(pdfa_rules)

# Text that XML and PDF strings need care with: markup, quotes, a control
# character (which XML 1.0 cannot hold: both places say U+FFFD), non-ASCII.
TRICKY = 'Brief <a & b> "q" \x07 Grüße'


def broken(archive, plain):
    return [rule for rule, ok in pdfa_rules.rules(archive, plain) if not ok]


@pytest.fixture
def pages(tool, tmp_path):
    """Two pages of the format: black on white, and yellow on dark blue."""
    run_tool(tool, "sample", "--width", 300, "--height", 200, tmp_path / "a.pbm")
    run_tool(tool, "encode", tmp_path / "a.pbm", tmp_path / "a.velm")
    run_tool(tool, "encode", "--colour0", "#000050", "--colour1", "#ffff00", tmp_path / "a.pbm", tmp_path / "b.velm")
    return tmp_path


# Each door as it writes an archive and the same document plainly: the
# command's arguments, the plain ones being these without the archive's.
DOORS = {
    "decode": lambda d, out, extra: ["decode", *extra, d / "a.velm", out],
    "join": lambda d, out, extra: ["join", "--force", *extra, out, d / "a.velm", d / "b.velm"],
    "join jbig2": lambda d, out, extra: ["join", "--force", "--pdf-codec", "jbig2", *extra, out, d / "a.velm",
                                         d / "b.velm"],
}


@pytest.mark.parametrize("door", sorted(DOORS))
def test_the_tool_writes_an_archive_that_keeps_every_rule(tool, pages, door):
    archive, plain = pages / "archive.pdf", pages / "plain.pdf"
    run_tool(tool, *DOORS[door](pages, archive, ["--pdfa", "--title", TRICKY, "--author", "Ann <Author>",
                                                 "--subject", "Letters", "--keywords", "scan, 1987"]))
    run_tool(tool, *DOORS[door](pages, plain, ["--title", TRICKY, "--author", "Ann <Author>",
                                               "--subject", "Letters", "--keywords", "scan, 1987"]))
    assert broken(archive, plain) == []
    # The checker tells an archive from a plain document.
    assert "6.6.4 the claim: pdfaid:part 2, conformance B or U" in broken(plain, plain)


def test_convert_writes_archives_titled_each_by_its_input(tool, pages):
    run_tool(tool, "convert", "--to", "pdf", "--pdfa", "--author", "Ann", "-o", pages / "a", pages / "a.velm",
             pages / "b.velm")
    run_tool(tool, "convert", "--to", "pdf", "-o", pages / "p", pages / "a.velm", pages / "b.velm")
    for name in ("a", "b"):
        assert broken(pages / "a" / f"{name}.pdf", pages / "p" / f"{name}.pdf") == []
        with pikepdf.open(pages / "a" / f"{name}.pdf") as pdf:
            assert str(pdf.docinfo["/Title"]) == name and str(pdf.docinfo["/Author"]) == "Ann"


def test_python_writes_the_same_archive(tool, pages):
    velm.convert(pages / "a.velm", pages / "py.pdf", pdfa=True, title=TRICKY, author="Ann", keywords="k")
    velm.convert(pages / "a.velm", pages / "plain.pdf", title=TRICKY, author="Ann", keywords="k")
    assert broken(pages / "py.pdf", pages / "plain.pdf") == []
    with pikepdf.open(pages / "py.pdf") as pdf:
        said = pdfa_rules.xmp_values(pdf.Root.Metadata.read_bytes())
        assert said["dc:title"] == TRICKY.replace("\x07", "\ufffd")
        assert said["pdfaid:conformance"] == "U"


def test_the_information_reads_back_in_poppler(tool, pages):
    need_tools("pdfinfo")
    run_tool(tool, "decode", "--pdfa", "--title", TRICKY, "--author", "Ann", "--subject", "Letters",
             "--keywords", "scan, 1987", pages / "a.velm", pages / "a.pdf")
    info = subprocess.run(["pdfinfo", pages / "a.pdf"], capture_output=True, text=True, check=True).stdout
    fields = dict(line.split(":", 1) for line in info.splitlines() if ":" in line)
    assert fields["Title"].strip() == TRICKY.replace("\x07", "\ufffd")
    assert (fields["Author"].strip(), fields["Subject"].strip(), fields["Keywords"].strip()) == (
        "Ann", "Letters", "scan, 1987")
    assert fields["Metadata Stream"].strip() == "yes"


def test_an_archive_reads_back_to_the_same_files(tool, pages):
    run_tool(tool, "join", "--pdfa", pages / "j.pdf", pages / "a.velm", pages / "b.velm")
    run_tool(tool, "encode", "--all-pages", pages / "j.pdf", pages / "back.velm")
    assert (pages / "back-001.velm").read_bytes() == (pages / "a.velm").read_bytes()
    assert (pages / "back-002.velm").read_bytes() == (pages / "b.velm").read_bytes()


def test_an_archive_with_a_text_layer_keeps_every_rule(tool, pages):
    # Recognised text under the image: the font embedded, every code drawn
    # as a glyph that is not .notdef and read back as a character (level U).
    need_tools("pdftotext")
    done = subprocess.run([tool, "decode", "--ocr", "eng", "--pdfa", pages / "a.velm", pages / "t.pdf"],
                          capture_output=True, text=True)
    if done.returncode != 0 and "text recognition" in done.stderr and "wheel" in done.stderr:
        pytest.skip("this build carries no text recognition")
    assert done.returncode == 0, done.stderr
    run_tool(tool, "decode", "--ocr", "eng", pages / "a.velm", pages / "plain.pdf")
    assert broken(pages / "t.pdf", pages / "plain.pdf") == []
    with pikepdf.open(pages / "t.pdf") as pdf:
        assert "/Font" in pdf.pages[0].Resources
    text = subprocess.run(["pdftotext", pages / "t.pdf", "-"], capture_output=True, text=True, check=True).stdout
    plain = subprocess.run(["pdftotext", pages / "plain.pdf", "-"], capture_output=True, text=True, check=True).stdout
    assert text == plain and text.strip()
