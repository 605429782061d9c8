"""Searchable PDF: pages of known text, made here with a Debian font, turned
into PDF with --ocr, then read back by poppler, qpdf and velm itself.

Recognition changes between tesseract releases, so the words are checked
against floors, never as exact text."""
import base64
import collections
import json
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest
from PIL import Image, ImageDraw, ImageFont

TOOL = os.environ.get("VELM_TOOL", "velm")
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
LINES = [
    "Every page kept in this archive",
    "can be found again by its words",
    "when the text lies under the image",
    "Seven quiet clerks judge twelve boxes",
]
WORDS = " ".join(LINES).split()
# Of the words drawn, the share the text layer must give back.
FLOOR = 0.9


def run(*args, check=True):
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError(f"{args}: exit {result.returncode}: {result.stderr}")
    return result


def velm(*args, **kw):
    return run(TOOL, *args, **kw)


def text_page(path, dpi, bottom_up=False):
    """A page of LINES at `dpi` as a file of the format; stored bottom-up
    (orientation 4) it shows the same upright page."""
    width, height = int(6 * dpi), int(2.5 * dpi)
    image = Image.new("L", (width, height), 255)
    draw = ImageDraw.Draw(image)
    font = ImageFont.truetype(FONT, round(14 * dpi / 72))
    for i, line in enumerate(LINES):
        draw.text((dpi // 3, dpi // 3 + i * round(22 * dpi / 72)), line, font=font, fill=0)
    bilevel = image.point(lambda v: 0 if v < 128 else 255).convert("1")
    if bottom_up:
        bilevel = bilevel.transpose(Image.Transpose.FLIP_TOP_BOTTOM)
    png = path.with_suffix(".png")
    bilevel.save(png, dpi=(dpi, dpi))
    velm("encode", *(["--orientation", "4"] if bottom_up else []), png, path)
    return path


def words_of(pdf, page):
    return run("pdftotext", "-raw", "-f", page, "-l", page, pdf, "-").stdout.split()


def recall(found, expected):
    common = collections.Counter(found) & collections.Counter(expected)
    return sum(common.values()) / len(expected)


def image_streams(pdf):
    """Every page's image stream as stored (its dictionary and its bytes, not
    decoded), in page order."""
    listing = json.loads(run("qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf", "--decode-level=none",
                             "--json-stream-data=inline", pdf).stdout)
    objects = listing["qpdf"][1]
    streams = []
    for page in listing["pages"]:
        resources = objects["obj:" + page["object"]]["value"]["/Resources"]
        for ref in resources["/XObject"].values():
            stream = objects["obj:" + ref]["stream"]
            streams.append((base64.b64decode(stream["data"]),
                            {k: v for k, v in stream["dict"].items() if k != "/Length"}))
    return streams


@pytest.fixture(scope="module")
def pages(tmp_path_factory):
    d = tmp_path_factory.mktemp("pages")
    return [text_page(d / "a200.velm", 200), text_page(d / "b300.velm", 300),
            text_page(d / "c200-bottom-up.velm", 200, bottom_up=True),
            text_page(d / "d300-bottom-up.velm", 300, bottom_up=True)]


@pytest.fixture(scope="module")
def documents(pages, tmp_path_factory):
    d = tmp_path_factory.mktemp("pdf")
    plain, searchable = d / "plain.pdf", d / "searchable.pdf"
    velm("join", plain, *pages)
    velm("join", "--ocr", "eng", "-j", "2", searchable, *pages)
    return plain, searchable


def test_every_page_holds_its_words(documents, pages):
    _, searchable = documents
    for number in range(1, len(pages) + 1):
        found = words_of(searchable, number)
        assert recall(found, WORDS) >= FLOOR, (number, found)


def test_the_images_and_the_pages_are_unchanged(documents, pages, tmp_path):
    plain, searchable = documents
    run("qpdf", "--check", searchable)
    assert image_streams(searchable) == image_streams(plain)
    assert len(image_streams(plain)) == len(pages)
    # The project's own reader gives back the very files.
    velm("encode", "--all-pages", searchable, tmp_path / "back.velm")
    for i, page in enumerate(pages, 1):
        assert (tmp_path / f"back-{i:03d}.velm").read_bytes() == page.read_bytes(), page.name
    # Drawn by poppler, the text layer shows nothing.
    for name, pdf in (("plain", plain), ("searchable", searchable)):
        run("pdftoppm", "-r", "40", "-gray", pdf, tmp_path / name)
    for i in range(1, len(pages) + 1):
        assert (tmp_path / f"plain-{i}.pgm").read_bytes() == (tmp_path / f"searchable-{i}.pgm").read_bytes()


@pytest.fixture(scope="module")
def jbig2_documents(pages, tmp_path_factory):
    d = tmp_path_factory.mktemp("jbig2")
    plain, searchable = d / "plain.pdf", d / "searchable.pdf"
    velm("join", "--pdf-codec", "jbig2", plain, *pages)
    velm("join", "--pdf-codec", "jbig2", "--ocr", "eng", "-j", "2", searchable, *pages)
    return plain, searchable


def test_jbig2_pages_hold_their_words_over_the_same_images(jbig2_documents, documents, pages, tmp_path):
    """With --pdf-codec jbig2 the text layer is the same, under images that
    are the plain JBIG2 document's, and poppler draws the pages as it draws
    the G4 ones."""
    plain, searchable = jbig2_documents
    run("qpdf", "--check", searchable)
    streams = image_streams(searchable)
    assert streams == image_streams(plain)
    assert len(streams) == len(pages)
    assert all(d["/Filter"] == "/JBIG2Decode" and "/DecodeParms" not in d for _, d in streams), streams[0][1]
    for number in range(1, len(pages) + 1):
        assert recall(words_of(searchable, number), WORDS) >= FLOOR, number
    for name, pdf in (("g4", documents[0]), ("jbig2", searchable)):
        drawn = run("pdftoppm", "-r", "40", "-gray", pdf, tmp_path / name)
        assert drawn.stderr == "", drawn.stderr
    for i in range(1, len(pages) + 1):
        assert (tmp_path / f"g4-{i}.pgm").read_bytes() == (tmp_path / f"jbig2-{i}.pgm").read_bytes()


def test_jbig2_pages_read_back_as_the_very_files(jbig2_documents, pages, tmp_path):
    _, searchable = jbig2_documents
    back = velm("encode", "--all-pages", searchable, tmp_path / "back.velm", check=False)
    if back.returncode != 0 and "not in CCITT code" in back.stderr:
        pytest.skip("this reader takes CCITT images only")
    assert back.returncode == 0, back.stderr
    for i, page in enumerate(pages, 1):
        assert (tmp_path / f"back-{i:03d}.velm").read_bytes() == page.read_bytes(), page.name


def word_boxes(pdf, page):
    xml = run("pdftotext", "-bbox", "-f", page, "-l", page, pdf, "-").stdout
    return {m[4]: tuple(float(v) for v in m[:4]) for m in
            re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', xml)}


def test_words_lie_where_they_show(documents):
    """A page stored bottom-up shows upright; its words lie where the upright
    page's do, in the top half where they were drawn."""
    _, searchable = documents
    for upright, turned in ((1, 3), (2, 4)):
        a, b = word_boxes(searchable, upright), word_boxes(searchable, turned)
        for word in ("Every", "archive", "boxes"):
            assert word in a and word in b, (word, a.keys(), b.keys())
            assert all(abs(p - q) < 2 for p, q in zip(a[word], b[word])), (word, a[word], b[word])
        # First line near the top: a third of an inch down, the page 2.5 inches tall.
        assert a["Every"][1] < 0.3 * 72 * 2.5


def test_decode_and_convert_write_text_too(pages, tmp_path):
    velm("decode", "--ocr", "eng", pages[0], tmp_path / "one.pdf")
    assert recall(words_of(tmp_path / "one.pdf", 1), WORDS) >= FLOOR
    velm("convert", "--to", "pdf", "--ocr", "eng", "-j", "2", "-o", tmp_path / "out", pages[1], pages[2])
    for page in pages[1:3]:
        assert recall(words_of(tmp_path / "out" / (page.stem + ".pdf"), 1), WORDS) >= FLOOR


def test_the_resolution_can_be_given(tmp_path):
    """A page that says 20 dpi, drawn at 300, recognised at the resolution
    given in place of its own."""
    page = text_page(tmp_path / "p.velm", 300)
    wrong = tmp_path / "wrong.velm"
    velm("encode", "--resolution", "20", page.with_suffix(".png"), wrong)
    velm("decode", "--ocr", "eng", "--ocr-dpi", "300", wrong, tmp_path / "mended.pdf")
    assert recall(words_of(tmp_path / "mended.pdf", 1), WORDS) >= FLOOR


@pytest.mark.parametrize("args, status, message", [
    (["--ocr", "xyz"], 1, "no OCR data for language \"xyz\" (Debian: apt install tesseract-ocr-xyz)"),
    (["--ocr", "eng+qqq_abc"], 1, "apt install tesseract-ocr-qqq-abc"),
    (["--ocr", "../eng"], 2, "not a list of OCR languages"),
    (["--ocr", "eng", "--ocr-data", "EMPTY"], 1, "no OCR data for language \"eng\" in EMPTY"),
    (["--ocr-dpi", "300"], 2, "--ocr"),
    (["--ocr", "eng", "--ocr-dpi", "0"], 2, "--ocr-dpi"),
])
def test_what_cannot_be_recognised_is_refused_before_any_output(pages, tmp_path, args, status, message):
    empty = tmp_path / "empty"
    empty.mkdir()
    args = [str(empty) if a == "EMPTY" else a for a in args]
    message = message.replace("EMPTY", str(empty))
    out = tmp_path / "out.pdf"
    for command in (["join", *args, out, pages[0]], ["decode", *args, pages[0], out],
                    ["convert", "--to", "pdf", *args, "-o", tmp_path / "c", pages[0]]):
        result = velm(*command, check=False)
        assert result.returncode == status, (command, result.stderr)
        assert message in result.stderr, (command, result.stderr)
        assert not out.exists() and not (tmp_path / "c").exists()


@pytest.mark.parametrize("command", [["join", "--ocr", "eng", "OUT.tif", "IN"],
                                     ["decode", "--ocr", "eng", "IN", "OUT.png"],
                                     ["convert", "--to", "tiff", "--ocr", "eng", "IN"]])
def test_text_goes_only_into_pdf(pages, tmp_path, command):
    command = [str(tmp_path / c.lower()) if c.startswith("OUT.") else str(pages[0]) if c == "IN" else c for c in command]
    result = velm(*command, check=False)
    assert result.returncode == 2 and "PDF" in result.stderr, result.stderr


@pytest.mark.skipif(not os.environ.get("VELM_PYTHONPATH"), reason="this build has no Python package")
def test_python_writes_text_and_says_what_is_missing(pages, tmp_path):
    """velm.convert(ocr=...) as --ocr; a missing language raised before
    anything is written."""
    script = f"""
import velm, sys
velm.convert(sys.argv[1], sys.argv[2], ocr="eng")
try:
    velm.convert(sys.argv[1], sys.argv[3], ocr="xyz")
except velm.Error as e:
    print(e.code_name, e)
"""
    text, missing = tmp_path / "text.pdf", tmp_path / "missing.pdf"
    result = subprocess.run([sys.executable, "-c", script, pages[0], text, missing], capture_output=True, text=True,
                            env={**os.environ, "PYTHONPATH": os.environ["VELM_PYTHONPATH"]}, check=True)
    assert recall(words_of(text, 1), WORDS) >= FLOOR
    assert result.stdout.startswith("VELM_ERR_NO_OCR") and "tesseract-ocr-xyz" in result.stdout, result.stdout
    assert not missing.exists()


@pytest.mark.skipif(not os.environ.get("VELM_PYTHONPATH"), reason="this build has no Python package")
def test_the_batch_writes_text_and_checks_before_it_starts(pages, tmp_path):
    env = {**os.environ, "PYTHONPATH": os.environ["VELM_PYTHONPATH"]}
    batch = [sys.executable, "-m", "velm.batch", "--to", "pdf", "--workers", "2", "-q"]
    subprocess.run([*batch, "--ocr", "eng", "-o", tmp_path / "out", pages[0], pages[1]], env=env, check=True,
                   capture_output=True)
    for page in pages[:2]:
        assert recall(words_of(tmp_path / "out" / (page.stem + ".pdf"), 1), WORDS) >= FLOOR
    refused = subprocess.run([*batch, "--ocr", "xyz", "-o", tmp_path / "none", pages[0]], env=env,
                             capture_output=True, text=True)
    assert refused.returncode == 1 and "apt install tesseract-ocr-xyz" in refused.stderr, refused.stderr
    assert not (tmp_path / "none").exists()


CORPUS = os.environ.get("VELM_CORPUS_DIR")


@pytest.mark.skipif(not CORPUS, reason="real pages: set VELM_CORPUS_DIR")
@pytest.mark.parametrize("name", ["ccitt1", "ccitt4", "feyn"])
def test_real_pages_hold_what_tesseract_reads(name, tmp_path):
    """On scanned pages, against tesseract's own command line at the same
    resolution."""
    source = Path(CORPUS) / f"{name}.pbm"
    page = tmp_path / f"{name}.velm"
    velm("encode", source, page)
    dpi = re.search(r"(\d+)x\d+ dpi", velm("info", page).stdout).group(1)
    velm("join", "--ocr", "eng", tmp_path / "out.pdf", page)
    theirs = run("tesseract", "--dpi", dpi, source, "-").stdout.split()
    assert recall(words_of(tmp_path / "out.pdf", 1), theirs) >= 0.97
