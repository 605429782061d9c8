"""Searchable PDF: pages of known text, made here with a Debian font, turned
into PDF with --ocr, then read back by poppler, qpdf and velm itself.

Recognition changes between tesseract releases, so the words are checked
against floors, never as exact text."""
import base64
import collections
import json
import os
import re
import signal
import struct
import subprocess
import time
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


def test_mupdf_reads_the_same_words_as_poppler(documents, pages):
    """A second reader, with its own font and text extraction code, finds
    the very words poppler finds on every page."""
    _, searchable = documents
    for number in range(1, len(pages) + 1):
        mupdf = run("mutool", "draw", "-q", "-F", "txt", "-o", "-", searchable, number).stdout.split()
        poppler = words_of(searchable, number)
        assert recall(poppler, WORDS) >= FLOOR, (number, poppler)
        assert collections.Counter(mupdf) == collections.Counter(poppler), (number, mupdf, poppler)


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


@pytest.mark.parametrize("args, status, message, absent", [
    # A language with no data: what is installed, and Debian's package only
    # where Debian has one.
    (["--ocr", "xyz"], 2, ['no OCR data for language "xyz" in ', "installed: eng", "tesseract-ocr-LANG"],
     "tesseract-ocr-xyz"),
    (["--ocr", "ENG"], 2, ['no OCR data for language "ENG"', "did you mean eng?"], "apt install"),
    (["--ocr", "eng+qqq_abc"], 2, ['no OCR data for language "qqq_abc"'], "tesseract-ocr-qqq"),
    (["--ocr", "script/Latin"], 2, ["apt install tesseract-ocr-script-latn"], None),
    (["--ocr", "script/Lati"], 2, ['"script/Lati"', "tesseract-ocr-script-NAME"], "script-lati"),
    (["--ocr", "eng", "--ocr-data", "EMPTY"], 2, ['no OCR data for language "eng" in EMPTY', "none installed"], None),
    # Lists that are not one.
    (["--ocr", "../eng"], 2, ["not a list of OCR languages"], None),
    (["--ocr", ""], 2, ["no OCR language given"], None),
    (["--ocr", "eng+"], 2, ['an empty OCR language name in "eng+"'], None),
    (["--ocr", "osd"], 2, ["osd is the OCR engine's data for finding a page's orientation, not a language"], None),
    (["--ocr", "eng+osd"], 2, ["not a language to recognise"], None),
    (["--ocr-dpi", "300"], 2, ["--ocr"], None),
    (["--ocr", "eng", "--ocr-dpi", "0"], 2, ["--ocr-dpi"], None),
    (["--ocr", "eng", "--ocr-timeout", "0"], 2, ["--ocr-timeout"], None),
])
def test_what_cannot_be_recognised_is_refused_before_any_output(pages, tmp_path, args, status, message, absent):
    empty = tmp_path / "empty"
    empty.mkdir()
    args = [str(empty) if a == "EMPTY" else a for a in args]
    message = [m.replace("EMPTY", str(empty)) for m in message]
    out = tmp_path / "out.pdf"
    for command in (["join", *args, out, pages[0]], ["decode", *args, pages[0], out],
                    ["convert", "--to", "pdf", *args, "-o", tmp_path / "c", pages[0]]):
        result = velm(*command, check=False)
        assert result.returncode == status, (command, result.stderr)
        for m in message:
            assert m in result.stderr, (command, m, result.stderr)
        assert absent is None or absent not in result.stderr, (command, result.stderr)
        assert len(result.stderr.splitlines()) <= 2, result.stderr
        assert not out.exists() and not (tmp_path / "c").exists()


def traineddata(entries):
    """A language data file as the engine reads one: the count of its
    components (24), each one's offset (-1 where it is absent), then theirs."""
    count = 24
    head = 4 + 8 * count
    offsets, body = [-1] * count, b""
    for index in sorted(entries):
        offsets[index] = head + len(body)
        body += entries[index]
    return struct.pack("<i", count) + b"".join(struct.pack("<q", o) for o in offsets) + body


# The engine's components: 17 the LSTM network, 21 its character set, 23 the
# version string.
DAMAGED_DATA = {
    # A network the engine cannot read: it aborts (an assertion) as it loads.
    "network": (traineddata({17: b"\x05\0\0\0garbage" * 8, 21: b"999999\n", 23: b"4.00"}),
                "damaged: the OCR engine was killed by SIGABRT"),
    # A character set that says 999999 characters and holds none.
    "charset": (traineddata({21: b"999999\n", 23: b"4.00"}), "damaged: the OCR engine cannot read it"),
    # The offset table past the file's end, and a count of components
    # that no table holds.
    "offsets": (traineddata({1: b"x"})[:4 + 8] + struct.pack("<q", 1 << 62) + b"\xff" * 8 * 22,
                "damaged: the OCR engine cannot read it"),
    "count": (struct.pack("<i", 1 << 30) + bytes(64), "damaged: the OCR engine cannot read it"),
    "empty": (b"", "damaged: the OCR engine cannot read it"),
}


@pytest.fixture(scope="module")
def damaged(tmp_path_factory):
    d = tmp_path_factory.mktemp("tessdata")
    for name, (data, _) in DAMAGED_DATA.items():
        (d / f"{name}.traineddata").write_bytes(data)
    # Cut short: the first 3000 bytes of the real data.
    real = Path("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata")
    if real.exists():
        (d / "cut.traineddata").write_bytes(real.read_bytes()[:3000])
        (d / "eng.traineddata").symlink_to(real)
    os.mkfifo(d / "fifo.traineddata")
    (d / "folder.traineddata").mkdir()
    (d / "link.traineddata").symlink_to(d / "fifo.traineddata")
    return d


@pytest.mark.parametrize("language, message", [
    *[(name, expected) for name, (_, expected) in DAMAGED_DATA.items()],
    ("cut", "damaged: the OCR engine cannot read it"),
    ("fifo", "not a regular file (a FIFO)"),
    ("link", "not a regular file (a FIFO)"),
    ("folder", "not a regular file (a folder)"),
])
def test_damaged_or_odd_data_is_named_and_takes_nothing_down(pages, damaged, tmp_path, language, message):
    """The engine runs in a helper: data that makes it abort ends the
    helper only, and the message names the file and how."""
    if not (damaged / "eng.traineddata").exists():
        pytest.skip("no eng.traineddata at Debian's place to cut and to go beside")
    out = tmp_path / "out.pdf"
    file = damaged / f"{language}.traineddata"
    for command in (["decode", "--ocr", language, "--ocr-data", damaged, pages[0], out],
                    ["join", "--ocr", f"eng+{language}", "--ocr-data", damaged, "-j", "2", out, pages[0], pages[1]]):
        result = subprocess.run([TOOL, *map(str, command)], capture_output=True, text=True, timeout=60)
        assert result.returncode == 1, (command, result.stderr)
        assert f"{file}: {message}" in result.stderr, (command, result.stderr)
        assert "_M_" not in result.stderr and "no OCR data" not in result.stderr, result.stderr
        assert not out.exists()


@pytest.mark.skipif(not os.environ.get("VELM_PYTHONPATH"), reason="this build has no Python package")
def test_python_survives_data_that_makes_the_engine_abort(pages, damaged, tmp_path):
    script = f"""
import velm, sys
for attempt in range(2):
    try:
        velm.convert(sys.argv[1], sys.argv[2], ocr="network", ocr_data=sys.argv[3])
    except velm.Error as e:
        print(e.code_name, e)
velm.convert(sys.argv[1], sys.argv[2], ocr="eng")
print("alive")
"""
    result = subprocess.run([sys.executable, "-c", script, pages[0], tmp_path / "out.pdf", damaged],
                            capture_output=True, text=True, env={**os.environ, "PYTHONPATH": os.environ["VELM_PYTHONPATH"]},
                            timeout=120)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[-1] == "alive" and len(lines) == 3, result.stdout
    assert all("killed by SIGABRT" in line for line in lines[:2]), result.stdout
    assert recall(words_of(tmp_path / "out.pdf", 1), WORDS) >= FLOOR


@pytest.mark.skipif(not os.environ.get("VELM_PYTHONPATH"), reason="this build has no Python package")
def test_a_forked_child_recognises_with_a_helper_of_its_own(pages, tmp_path):
    """multiprocessing's fork: the child must not talk to its parent's
    helper, whose socket it shares."""
    script = f"""
import os, sys, velm
velm.convert(sys.argv[1], sys.argv[2] + "/parent1.pdf", ocr="eng")
children = []
for n in range(2):
    pid = os.fork()
    if pid == 0:
        velm.convert(sys.argv[1], sys.argv[2] + f"/child{{n}}.pdf", ocr="eng")
        os._exit(0)
    children.append(pid)
velm.convert(sys.argv[1], sys.argv[2] + "/parent2.pdf", ocr="eng")
sys.exit(any(os.waitpid(pid, 0)[1] for pid in children))
"""
    subprocess.run([sys.executable, "-c", script, pages[0], tmp_path], check=True, timeout=120,
                   env={**os.environ, "PYTHONPATH": os.environ["VELM_PYTHONPATH"]})
    for name in ("parent1", "parent2", "child0", "child1"):
        assert recall(words_of(tmp_path / f"{name}.pdf", 1), WORDS) >= FLOOR, name


def test_a_page_the_engine_refuses_is_kept_without_text(pages, tmp_path):
    """A strip wider than the engine's 32767 pixels among pages it reads:
    every page kept, the strip without text and named in a warning."""
    strip = tmp_path / "strip.velm"
    Image.new("1", (40000, 1500), 1).save(tmp_path / "strip.png", dpi=(300, 300))
    velm("encode", tmp_path / "strip.png", strip)
    plain, searchable = tmp_path / "plain.pdf", tmp_path / "searchable.pdf"
    velm("join", plain, pages[0], strip, pages[1])
    for jobs in ("1", "3"):
        searchable.unlink(missing_ok=True)
        result = velm("join", "--ocr", "eng", "-j", jobs, searchable, pages[0], strip, pages[1])
        assert f"warning: {strip}: kept without text: the OCR engine takes pages of at most 32767 pixels" \
            in result.stderr, result.stderr
        assert "1 of 3 pages kept without text" in result.stderr, result.stderr
        assert image_streams(searchable) == image_streams(plain)
        assert recall(words_of(searchable, 1), WORDS) >= FLOOR and recall(words_of(searchable, 3), WORDS) >= FLOOR
        assert words_of(searchable, 2) == []


@pytest.mark.skipif(not os.environ.get("VELM_PYTHONPATH"), reason="this build has no Python package")
def test_python_and_the_batch_take_a_time_limit_too(pages, tmp_path):
    env = {**os.environ, "PYTHONPATH": os.environ["VELM_PYTHONPATH"]}
    script = """
import sys, warnings, velm
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    velm.convert(sys.argv[1], sys.argv[2], ocr="eng", ocr_timeout=0.001)
print(len(caught), caught[0].message if caught else "")
for bad in (0, -1, True, "5"):
    try:
        velm.convert(sys.argv[1], sys.argv[2] + ".none.pdf", ocr="eng", ocr_timeout=bad)
    except (TypeError, ValueError) as e:
        print("TypeError" if isinstance(e, TypeError) else "ValueError")
"""
    result = subprocess.run([sys.executable, "-c", script, pages[1], tmp_path / "late.pdf"], env=env,
                            capture_output=True, text=True, check=True, timeout=120)
    lines = result.stdout.splitlines()
    assert lines[0].startswith("1 ") and "kept without text: recognition took more than 0.001 s" in lines[0], lines
    assert lines[1:] == ["ValueError", "ValueError", "TypeError", "TypeError"], lines
    assert words_of(tmp_path / "late.pdf", 1) == [] and not (tmp_path / "late.pdf.none.pdf").exists()
    batch = [sys.executable, "-m", "velm.batch", "--to", "pdf", "--workers", "2"]
    late = subprocess.run([*batch, "--ocr", "eng", "--ocr-timeout", "0.001", "-o", tmp_path / "out", pages[0],
                           pages[1]], env=env, capture_output=True, text=True, timeout=120)
    assert late.returncode == 0 and late.stderr.count("kept without text") == 2, late.stderr
    refused = subprocess.run([*batch, "--ocr", "eng", "--ocr-timeout", "0", "-o", tmp_path / "none", pages[0]],
                             env=env, capture_output=True, text=True)
    assert refused.returncode == 2 and "--ocr-timeout" in refused.stderr, refused.stderr


def test_a_page_past_the_time_limit_is_kept_without_text(pages, tmp_path):
    result = velm("decode", "--ocr", "eng", "--ocr-timeout", "0.001", pages[1], tmp_path / "late.pdf")
    assert "kept without text: recognition took more than 0.001 s" in result.stderr, result.stderr
    assert words_of(tmp_path / "late.pdf", 1) == []
    # The next page has a helper of its own again.
    result = velm("convert", "--to", "pdf", "--ocr", "eng", "--ocr-timeout", "0.001", "-j", "1", "-o", tmp_path / "c",
                  pages[0], pages[1])
    assert result.stderr.count(": kept without text: recognition took more than") == 2, result.stderr
    assert "2 pages kept without text" in result.stderr, result.stderr


@pytest.mark.parametrize("command", [["join", "--ocr", "eng", "OUT.tif", "IN"],
                                     ["decode", "--ocr", "eng", "IN", "OUT.png"],
                                     ["convert", "--to", "tiff", "--ocr", "eng", "IN"]])
def test_text_goes_only_into_pdf(pages, tmp_path, command):
    command = [str(tmp_path / c.lower()) if c.startswith("OUT.") else str(pages[0]) if c == "IN" else c for c in command]
    result = velm(*command, check=False)
    assert result.returncode == 2 and "PDF" in result.stderr, result.stderr


XHTML = "{http://www.w3.org/1999/xhtml}"
ALTO = "{http://www.loc.gov/standards/alto/ns-v3#}"


def texts_beside(sidecar, hocr, alto):
    """Each page's words as the three files beside a PDF give them, checked
    as documents of their kind on the way: hOCR an XHTML document whose
    words carry their confidences, ALTO XML with its main elements and a
    confidence on every word; in both, one ID an element."""
    import xml.etree.ElementTree as ET
    plain = [page.split() for page in sidecar.read_text(encoding="utf-8").split("\f")]
    html = ET.parse(hocr).getroot()
    assert html.tag == XHTML + "html" and html.find(XHTML + "head") is not None
    ids = [e.get("id") for e in html.iter() if e.get("id")]
    assert len(ids) == len(set(ids)), "an id names two elements"
    hocr_pages = []
    for page in html.iter(XHTML + "div"):
        if page.get("class") != "ocr_page":
            continue
        words = [w for w in page.iter(XHTML + "span") if w.get("class") == "ocrx_word"]
        assert all(re.search(r"bbox \d+ \d+ \d+ \d+; x_wconf \d+", w.get("title")) for w in words)
        hocr_pages.append(["".join(w.itertext()) for w in words])
    root = ET.parse(alto).getroot()
    assert root.tag == ALTO + "alto"
    assert root.find(ALTO + "Description/" + ALTO + "MeasurementUnit").text == "pixel"
    layout = root.find(ALTO + "Layout")
    ids = [e.get("ID") for e in root.iter() if e.get("ID")]
    assert len(ids) == len(set(ids)), "an ID names two elements"
    alto_pages = []
    for page in layout.findall(ALTO + "Page"):
        assert page.find(ALTO + "PrintSpace") is not None
        strings = list(page.iter(ALTO + "String"))
        assert all(0 <= float(w.get("WC")) <= 1 for w in strings)
        alto_pages.append([w.get("CONTENT") for w in strings])
    return plain, hocr_pages, alto_pages


@pytest.mark.parametrize("command", [["join", "--ocr", "eng", "-j", "2", "OUT", "IN", "IN2", "IN"],
                                     ["join", "--ocr", "eng", "-j", "1", "OUT", "IN", "IN2"],
                                     ["decode", "--ocr", "eng", "IN", "OUT"]])
def test_the_text_beside_the_pdf_is_the_pdfs_own(pages, tmp_path, command):
    """--sidecar, --hocr and --alto from the one recognition: the same words
    as the PDF's text layer, page by page in order (pages recognised on
    several threads too), its images as they are without them."""
    out = tmp_path / "out.pdf"
    files = {name: tmp_path / f"text.{name}" for name in ("sidecar", "hocr", "alto")}
    args = [str(out) if c == "OUT" else str(pages[0]) if c == "IN" else str(pages[1]) if c == "IN2" else c
            for c in command]
    velm(args[0], *[a for name, f in files.items() for a in (f"--{name}", f)], *args[1:])
    count = sum(1 for c in command if c.startswith("IN"))
    plain, hocr, alto = texts_beside(files["sidecar"], files["hocr"], files["alto"])
    assert len(plain) == len(hocr) == len(alto) == count
    for number in range(1, count + 1):
        layer = words_of(out, number)
        assert recall(layer, WORDS) >= FLOOR, (number, layer)
        assert plain[number - 1] == hocr[number - 1] == alto[number - 1] == layer, number
    velm(*[str(tmp_path / "plain.pdf") if a == str(out) else a for a in args])
    assert image_streams(out) == image_streams(tmp_path / "plain.pdf")


def test_a_page_without_text_has_an_empty_page_beside_it(pages, tmp_path):
    files = {name: tmp_path / f"late.{name}" for name in ("sidecar", "hocr", "alto")}
    velm("decode", "--ocr", "eng", "--ocr-timeout", "0.001", *[a for n, f in files.items() for a in (f"--{n}", f)],
         pages[1], tmp_path / "late.pdf")
    assert texts_beside(files["sidecar"], files["hocr"], files["alto"]) == ([[]], [[]], [[]])
    # A page that keeps its own text is not recognised: an empty page in
    # each, the pages after it in their places, whatever -j.
    velm("decode", "--ocr", "eng", pages[0], tmp_path / "searchable.pdf")
    for jobs in ("1", "2"):
        velm("join", "--ocr", "eng", "--skip-text", "-j", jobs, "--force",
             *[a for n, f in files.items() for a in (f"--{n}", f)],
             tmp_path / "kept.pdf", pages[1], tmp_path / "searchable.pdf", pages[0])
        plain, hocr, alto = texts_beside(files["sidecar"], files["hocr"], files["alto"])
        assert plain == hocr == alto, jobs
        assert plain[1] == [] and plain[0] == words_of(tmp_path / "kept.pdf", 1) and recall(plain[2], WORDS) >= FLOOR


@pytest.mark.parametrize("args, message", [
    (["decode", "--sidecar", "OUT.txt", "IN", "OUT.pdf"], "--sidecar goes only with --ocr"),
    (["decode", "--ocr", "eng", "--hocr", "OUT.pdf", "IN", "OUT.pdf"], "--hocr OUT.pdf: the PDF's own name"),
    (["decode", "--ocr", "eng", "--hocr", "OUT.x", "--alto", "OUT.x", "IN", "OUT.pdf"], "also given to --hocr"),
    (["convert", "--to", "pdf", "--ocr", "eng", "--alto", "OUT.xml", "-o", "OUT", "IN"], "a batch makes a document"),
    (["join", "--ocr", "eng", "--sidecar", "EXISTS", "OUT.pdf", "IN"], "EXISTS exists; use --force"),
])
def test_text_files_are_refused_where_they_do_not_fit(pages, tmp_path, args, message):
    (tmp_path / "exists").write_text("kept")
    named = {"IN": str(pages[0]), "EXISTS": str(tmp_path / "exists")}
    args = [named.get(a, str(tmp_path / a.lower()) if a.startswith("OUT") else a) for a in args]
    message = message.replace("OUT.pdf", str(tmp_path / "out.pdf")).replace("EXISTS", str(tmp_path / "exists"))
    result = velm(*args, check=False)
    assert result.returncode == 2 and message in result.stderr, result.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["exists"] and (tmp_path / "exists").read_text() == "kept"


def test_a_failed_document_leaves_no_text_beside_it(pages, tmp_path):
    (tmp_path / "bad.velm").write_bytes(b"not a page")
    files = [tmp_path / "t.txt", tmp_path / "t.hocr", tmp_path / "t.xml"]
    result = velm("join", "--ocr", "eng", "--sidecar", files[0], "--hocr", files[1], "--alto", files[2],
                  tmp_path / "out.pdf", pages[0], tmp_path / "bad.velm", check=False)
    assert result.returncode == 1 and "bad.velm" in result.stderr, result.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bad.velm"]


@pytest.mark.skipif(not os.environ.get("VELM_PYTHONPATH"), reason="this build has no Python package")
def test_python_writes_the_text_beside_and_the_batch_refuses_it(pages, tmp_path):
    env = {**os.environ, "PYTHONPATH": os.environ["VELM_PYTHONPATH"]}
    script = """
import sys, pathlib, velm
d = pathlib.Path(sys.argv[2])
velm.convert(sys.argv[1], d / "p.pdf", ocr="eng", sidecar=d / "p.txt", hocr=d / "p.hocr", alto=d / "p.xml")
try:
    velm.convert(sys.argv[1], d / "q.pdf", sidecar=d / "q.txt")
except ValueError as e:
    print(e)
"""
    result = subprocess.run([sys.executable, "-c", script, pages[0], tmp_path], env=env, capture_output=True,
                            text=True, check=True, timeout=120)
    assert "sidecar goes only with ocr" in result.stdout, result.stdout
    plain, hocr, alto = texts_beside(tmp_path / "p.txt", tmp_path / "p.hocr", tmp_path / "p.xml")
    assert plain == hocr == alto == [words_of(tmp_path / "p.pdf", 1)]
    assert not (tmp_path / "q.pdf").exists() and not (tmp_path / "q.txt").exists()
    refused = subprocess.run([sys.executable, "-m", "velm.batch", "--to", "pdf", "--ocr", "eng", "--sidecar",
                              tmp_path / "b.txt", "-o", tmp_path / "b", pages[0]], env=env, capture_output=True,
                             text=True)
    assert refused.returncode == 2 and "a batch makes a document" in refused.stderr, refused.stderr
    assert not (tmp_path / "b").exists() and not (tmp_path / "b.txt").exists()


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
    assert result.stdout.startswith("VELM_ERR_INVALID_ARGUMENT"), result.stdout
    assert 'no OCR data for language "xyz"' in result.stdout and "tesseract-ocr-xyz" not in result.stdout, result.stdout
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
    assert refused.returncode == 2 and 'no OCR data for language "xyz"' in refused.stderr, refused.stderr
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


@pytest.fixture(scope="module")
def big_page(tmp_path_factory):
    """One large page of text, which the engine reads for seconds after its
    rows are read."""
    d = tmp_path_factory.mktemp("big")
    width, height = 4800, 6400
    image = Image.new("L", (width, height), 255)
    draw = ImageDraw.Draw(image)
    font = ImageFont.truetype(FONT, 40)
    for i in range(height // 60 - 2):
        draw.text((100, 60 + i * 60), " ".join(LINES * 3)[:200], font=font, fill=0)
    image.point(lambda v: 0 if v < 128 else 255).convert("1").save(d / "big.png", dpi=(400, 400))
    velm("encode", d / "big.png", d / "big.velm")
    return d / "big.velm"


def recognising(big_page, out):
    """The tool at work on the page, once its helper has started."""
    process = subprocess.Popen([TOOL, "decode", "--ocr", "eng", big_page, out], stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not helpers_of(process.pid):
        time.sleep(0.05)
    assert helpers_of(process.pid), "no OCR helper started"
    time.sleep(1.5)
    return process


def test_an_interrupt_during_a_long_recognition_says_how_far_it_got(big_page, tmp_path):
    """Ctrl-C (SIGINT) while the engine reads the page says so, and leaves
    nothing."""
    out = tmp_path / "big.pdf"
    process = recognising(big_page, out)
    process.send_signal(signal.SIGINT)
    _, err = process.communicate(timeout=60)
    assert process.returncode == -signal.SIGINT, err
    assert "velm: interrupted at 0/1 files, reading the text of 1 page" in err, err
    assert list(tmp_path.iterdir()) == []


def test_a_helper_that_dies_on_a_page_is_an_error_that_says_how(big_page, tmp_path):
    """As the system's out-of-memory killer ends it (a signal no handler,
    a sanitizer's included, can take)."""
    out = tmp_path / "big.pdf"
    process = recognising(big_page, out)
    for helper in helpers_of(process.pid):
        os.kill(helper, signal.SIGKILL)
    _, err = process.communicate(timeout=60)
    assert process.returncode == 1, err
    assert "big.velm: the OCR engine was killed by SIGKILL (Killed) on the page (its data: " in err, err
    assert "eng.traineddata)" in err, err
    assert list(tmp_path.iterdir()) == []


def helpers_of(pid):
    found = []
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid and "velm-ocr-helper" in stat.with_name("cmdline").read_bytes().decode(errors="replace"):
            found.append(int(stat.parent.name))
    return found


def drawn_page(path, dpi, lines, top, angle=0.0, squash=1, points=14):
    """A page of `lines` at `dpi`, the first line's top `top` pixels down,
    turned by `angle` degrees (counter-clockwise) about its centre, as a file
    of the format; with each word's ink box (left, top, right, bottom, in
    pixels of the page as it shows) and its line's number. A page squashed
    by 2 keeps every second row and says half the resolution down the page,
    as a fax does."""
    width, height = int(6 * dpi), int(2.5 * dpi)
    font = ImageFont.truetype(FONT, round(points * dpi / 72))
    step = round(points * 11 / 7 * dpi / 72)
    image = Image.new("L", (width, height), 255)
    draw = ImageDraw.Draw(image)
    boxes = []
    for i, line in enumerate(lines):
        x, y = dpi // 3, top + i * step
        for word in line.split():
            alone = Image.new("L", (width, height), 255)
            ImageDraw.Draw(alone).text((x, y), word, font=font, fill=0)
            draw.text((x, y), word, font=font, fill=0)
            if angle:
                alone = alone.rotate(angle, resample=Image.Resampling.NEAREST, fillcolor=255)
            l, t, r, b = alone.point(lambda v: 255 if v < 128 else 0).getbbox()
            boxes.append((word, i, (l, t / squash, r, b / squash)))
            x += font.getlength(word + " ")
    if angle:
        image = image.rotate(angle, resample=Image.Resampling.NEAREST, fillcolor=255)
    bilevel = image.point(lambda v: 0 if v < 128 else 255).convert("1")
    if squash > 1:
        bilevel = bilevel.resize((width, height // squash), Image.Resampling.NEAREST)
    png = path.with_suffix(".png")
    bilevel.save(png, dpi=(dpi, dpi // squash))
    velm("encode", png, path)
    return path, boxes


def placement(pdf, dpi, boxes):
    """Of the words poppler finds, in pixels: the share whose box overlaps a
    word drawn on another line than its own, and the share whose box covers
    90 % of its word's ink."""
    xml = run("pdftotext", "-bbox", pdf, "-").stdout
    found = [(m[4], [float(v) * dpi / 72 for v in m[:4]]) for m in
             re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', xml)]

    def meet(a, b):
        return max(0.0, min(a[2], b[2]) - max(a[0], b[0])) * max(0.0, min(a[3], b[3]) - max(a[1], b[1]))

    overlapping = covering = 0
    for text, box in found:
        mine = max(boxes, key=lambda d: meet(box, d[2]))
        overlapping += any(line != mine[1] and meet(box, ink) > 0 for _, line, ink in boxes)
        ink = mine[2]
        covering += meet(box, ink) >= 0.9 * (ink[2] - ink[0]) * (ink[3] - ink[1])
    return len(found), overlapping / max(len(found), 1), covering / max(len(found), 1)


@pytest.mark.parametrize("angle", [0, 1, -1.5, 2])
def test_word_boxes_hug_their_words_on_skewed_lines(tmp_path, angle):
    """On a page turned a degree or two the words sit on their line's
    sloping baseline, sized from what lies above it: their boxes cover the
    ink of the word and stay clear of the lines above and below."""
    page, boxes = drawn_page(tmp_path / "skew.velm", 300, LINES, 100, angle)
    velm("join", tmp_path / "plain.pdf", page)
    velm("join", "--ocr", "eng", tmp_path / "text.pdf", page)
    assert image_streams(tmp_path / "text.pdf") == image_streams(tmp_path / "plain.pdf")
    count, overlapping, covering = placement(tmp_path / "text.pdf", 300, boxes)
    print(f"skew {angle}: {count} words, {overlapping:.1%} overlap another line, {covering:.1%} cover their ink")
    assert count >= FLOOR * len(WORDS)
    assert overlapping <= 0.05, overlapping
    assert covering >= 0.9, covering


def test_a_line_on_the_bottom_edge_keeps_its_text(tmp_path):
    """A line whose ink reaches the page's last row: every glyph's origin
    inside the page, so that readers keep its words."""
    dpi = 300
    page, boxes = drawn_page(tmp_path / "low.velm", dpi, LINES, 0)
    # Cut the page just under the last line's lowest ink.
    lowest = max(b[3] for _, line, b in boxes if line == len(LINES) - 1)
    png = page.with_suffix(".png")
    Image.open(png).crop((0, 0, int(6 * dpi), int(lowest))).save(png, dpi=(dpi, dpi))
    velm("encode", png, page)
    velm("join", "--ocr", "eng", tmp_path / "low.pdf", page)
    last = LINES[-1].split()
    found = words_of(tmp_path / "low.pdf", 1)
    print(f"bottom edge: {recall(found, last):.0%} of the last line's words")
    assert recall(found, last) >= FLOOR, found
    # Every glyph's origin strictly inside the page (pdf.js drops a glyph on
    # the edge, MuPDF and poppler one that rounds past it): the text's
    # positions, read from the content qpdf decodes.
    height = int(lowest) * 72 / dpi
    content = subprocess.run(["qpdf", "--qdf", "--object-streams=disable", tmp_path / "low.pdf", "-"],
                             capture_output=True, check=True).stdout.decode("latin-1")
    text = content[content.index("BT"):content.index("ET")]
    y, origins = 0.0, []
    for step in re.findall(r"(-?[\d.]+) (-?[\d.]+) Td", text):
        y += float(step[1])
        origins.append(y)
    assert len(origins) >= len(found) and all(0 < o < height for o in origins), (origins, height)


def test_a_fax_is_recognised_with_square_pixels(tmp_path):
    """A 200 x 100 dpi fax of small print (six points, eight rows high),
    which the engine reads hardly at all squashed: it sees the page with its
    rows doubled, and the words come back where they show on the page as it
    is, over the very image."""
    page, boxes = drawn_page(tmp_path / "fax.velm", 200, LINES, 60, squash=2, points=5.8)
    velm("join", tmp_path / "plain.pdf", page)
    velm("join", "--ocr", "eng", "--hocr", tmp_path / "fax.hocr", "--alto", tmp_path / "fax.xml", tmp_path / "fax.pdf",
         page)
    # The text beside it in the page's own rows too: each word's box on its
    # ink as drawn (a row's rounding aside), the page as high as it is.
    import xml.etree.ElementTree as ET
    drawn = {w: b for w, _, b in boxes}
    rows = int(2.5 * 200) // 2
    hocr = [w for w in ET.parse(tmp_path / "fax.hocr").getroot().iter(XHTML + "span") if w.get("class") == "ocrx_word"]
    alto = ET.parse(tmp_path / "fax.xml").getroot()
    assert f"bbox 0 0 {int(6 * 200)} {rows};" in ET.tostring(ET.parse(tmp_path / "fax.hocr").getroot(), "unicode")
    assert {p.get("HEIGHT") for p in alto.iter(ALTO + "Page")} == {str(rows)}
    placed = [("".join(w.itertext()), *map(int, re.search(r"bbox \d+ (\d+) \d+ (\d+)", w.get("title")).groups()))
              for w in hocr]
    placed += [(w.get("CONTENT"), int(w.get("VPOS")), int(w.get("VPOS")) + int(w.get("HEIGHT")))
               for w in alto.iter(ALTO + "String")]
    matched = [(top, bottom, drawn[word]) for word, top, bottom in placed if word in drawn]
    assert len(matched) >= len(placed) * 0.6, placed
    assert all(abs(top - b[1]) <= 2 and abs(bottom - b[3]) <= 2 for top, bottom, b in matched), matched
    assert image_streams(tmp_path / "fax.pdf") == image_streams(tmp_path / "plain.pdf")
    found = words_of(tmp_path / "fax.pdf", 1)
    print(f"fax: {recall(found, WORDS):.1%} of the words")
    assert recall(found, WORDS) >= 0.6, found
    # poppler's points in pixels at 200 dpi: two a row of the page.
    count, overlapping, covering = placement(tmp_path / "fax.pdf", 200,
                                             [(w, l, (b[0], b[1] * 2, b[2], b[3] * 2)) for w, l, b in boxes])
    print(f"fax: {overlapping:.1%} overlap another line, {covering:.1%} cover their ink")
    # A row of these words is an eighth of them: a box a row short of its ink
    # covers less than 90 % of it.
    assert overlapping <= 0.05 and covering >= 0.75, (overlapping, covering)


def page_rotate(pdf):
    listing = json.loads(run("qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf", pdf).stdout)
    page = listing["qpdf"][1]["obj:" + listing["pages"][0]["object"]]["value"]
    return page.get("/Rotate", 0)


@pytest.mark.parametrize("turn", [90, 180, 270])
def test_a_turned_page_is_turned_upright_by_its_rotate_and_read(tmp_path, turn):
    upright = text_page(tmp_path / "upright.velm", 300)
    # Drawn turned anticlockwise, so that it reads upright turned `turn` clockwise.
    shown = Image.open(upright.with_suffix(".png"))
    sideways = tmp_path / "sideways.png"
    shown.rotate(turn, expand=True).save(sideways, dpi=(300, 300))
    page = tmp_path / "sideways.velm"
    velm("encode", sideways, page)
    plain, before, after = tmp_path / "plain.pdf", tmp_path / "before.pdf", tmp_path / "after.pdf"
    velm("decode", page, plain)
    velm("decode", "--ocr", "eng", page, before)
    velm("decode", "--ocr", "eng", "--rotate-pages", page, after)
    found_before, found_after = recall(words_of(before, 1), WORDS), recall(words_of(after, 1), WORDS)
    print(f"turned {turn}: words found {found_before:.0%} -> {found_after:.0%}")
    assert found_after >= FLOOR
    assert page_rotate(after) == turn and page_rotate(plain) == 0
    assert image_streams(after) == image_streams(plain)
    # The words lie where the upright page's do, as the reader shows the page.
    velm("decode", "--ocr", "eng", upright, tmp_path / "upright.pdf")
    a, b = word_boxes(tmp_path / "upright.pdf", 1), word_boxes(after, 1)
    for word in ("Every", "archive", "boxes"):
        assert word in a and word in b, (word, a.keys(), b.keys())
        assert all(abs(p - q) < 2 for p, q in zip(a[word], b[word])), (word, a[word], b[word])
    # Read back, the page is as it now shows: upright.
    velm("encode", "--all-pages", after, tmp_path / "back.velm")
    back = sorted(tmp_path.glob("back*.velm"))
    assert len(back) == 1
    velm("decode", back[0], tmp_path / "back.png")
    assert Image.open(tmp_path / "back.png").convert("1").tobytes() == shown.convert("1").tobytes()


def test_an_upright_page_is_left_as_it_is(tmp_path):
    page = text_page(tmp_path / "upright.velm", 300)
    plain, after = tmp_path / "plain.pdf", tmp_path / "after.pdf"
    velm("decode", page, plain)
    velm("decode", "--ocr", "eng", "--rotate-pages", page, after)
    assert page_rotate(after) == 0
    assert image_streams(after) == image_streams(plain)
    assert recall(words_of(after, 1), WORDS) >= FLOOR


def test_rotate_pages_needs_ocr(tmp_path):
    page = text_page(tmp_path / "upright.velm", 200)
    result = velm("decode", "--rotate-pages", page, tmp_path / "out.pdf", check=False)
    assert result.returncode == 2 and "--rotate-pages" in result.stderr and "--ocr" in result.stderr
    assert not (tmp_path / "out.pdf").exists()


def turned_page(directory, turn):
    """LINES drawn turned anticlockwise by `turn`, so that the page reads
    upright once turned `turn` clockwise."""
    upright = text_page(directory / f"upright{turn}.velm", 200)
    sideways = directory / f"sideways{turn}.png"
    Image.open(upright.with_suffix(".png")).rotate(turn, expand=True).save(sideways, dpi=(200, 200))
    velm("encode", sideways, directory / f"sideways{turn}.velm")
    return directory / f"sideways{turn}.velm"


def page_rotates(pdf):
    listing = json.loads(run("qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf", pdf).stdout)
    return [listing["qpdf"][1]["obj:" + p["object"]]["value"].get("/Rotate", 0) for p in listing["pages"]]


def test_pages_recognised_on_several_threads_are_turned_each_as_it_needs(tmp_path):
    turns = [0, 90, 180, 270]
    pages = [turned_page(tmp_path, t) for t in turns]
    joined = tmp_path / "joined.pdf"
    velm("join", "--ocr", "eng", "--rotate-pages", "-j", "2", joined, *pages)
    assert page_rotates(joined) == turns
    for i in range(1, 5):
        assert recall(words_of(joined, i), WORDS) >= FLOOR, i


@pytest.mark.skipif(not os.environ.get("VELM_PYTHONPATH"), reason="this build has no Python package")
def test_python_and_the_batch_turn_pages_too(tmp_path):
    pages = [turned_page(tmp_path, t) for t in (0, 90, 180, 270)]
    env = {**os.environ, "PYTHONPATH": os.environ["VELM_PYTHONPATH"]}
    script = "import sys, velm; velm.convert(sys.argv[1], sys.argv[2], ocr='eng', rotate_pages=True)"
    subprocess.run([sys.executable, "-c", script, pages[1], tmp_path / "python.pdf"], env=env, check=True, timeout=120)
    assert page_rotates(tmp_path / "python.pdf") == [90]
    batch = subprocess.run([sys.executable, "-m", "velm.batch", "--to", "pdf", "--workers", "2", "--ocr", "eng",
                            "--rotate-pages", "-o", tmp_path / "out", pages[2], pages[3]], env=env,
                           capture_output=True, text=True, timeout=120)
    assert batch.returncode == 0, batch.stderr
    assert [page_rotates(tmp_path / "out" / f"sideways{t}.pdf") for t in (180, 270)] == [[180], [270]]
    refused = subprocess.run([sys.executable, "-m", "velm.batch", "--to", "pdf", "--rotate-pages", "-o",
                              tmp_path / "none", pages[0]], env=env, capture_output=True, text=True)
    assert refused.returncode == 2 and "--rotate-pages" in refused.stderr, refused.stderr


def test_without_orientation_data_turning_is_refused_before_any_output(tmp_path):
    data = tmp_path / "data"
    data.mkdir()
    (data / "eng.traineddata").symlink_to("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata")
    page = text_page(tmp_path / "page.velm", 200)
    out = tmp_path / "out.pdf"
    result = velm("decode", "--ocr", "eng", "--ocr-data", data, "--rotate-pages", page, out, check=False)
    assert result.returncode == 1 and "osd.traineddata" in result.stderr and "tesseract-ocr-osd" in result.stderr
    assert not out.exists()


def test_a_vertical_line_is_written_word_by_word_along_it(tmp_path):
    """A credit line up the page's edge beside ordinary lines: its words come
    out as words, each box along the line where its ink is. (A line down the
    page, tops to the right, the engine reads as nonsense, as its own command
    does.)"""
    angle = 90
    dpi = 200
    image = Image.new("L", (6 * dpi, 5 * dpi), 255)
    draw = ImageDraw.Draw(image)
    font = ImageFont.truetype(FONT, round(14 * dpi / 72))
    for i, line in enumerate(LINES):
        draw.text((dpi // 3, dpi // 3 + i * round(22 * dpi / 72)), line, font=font, fill=0)
    credit = "Photograph by Anna Clerk for the archive"
    strip = Image.new("L", (880, 60), 255)
    ImageDraw.Draw(strip).text((5, 5), credit, font=ImageFont.truetype(FONT, 36), fill=0)
    strip = strip.rotate(angle, expand=True)
    left, top = 6 * dpi - 100, 40
    image.paste(strip, (left, top))
    png = tmp_path / "vertical.png"
    image.point(lambda v: 0 if v < 128 else 255).convert("1").save(png, dpi=(dpi, dpi))
    page, pdf = tmp_path / "vertical.velm", tmp_path / "vertical.pdf"
    velm("encode", png, page)
    velm("decode", "--ocr", "eng", page, pdf)
    words = words_of(pdf, 1)
    assert recall(words, credit.split()) >= 0.8, words
    assert recall(words, WORDS) >= FLOOR
    boxes = word_boxes(pdf, 1)
    to_points = 72 / dpi
    for word in ("Photograph", "Anna", "Clerk"):
        x0, y0, x1, y1 = boxes[word]
        assert y1 - y0 > 2 * (x1 - x0), (word, boxes[word])
        assert left * to_points - 2 <= x0 and x1 <= (left + 60) * to_points + 2, (word, boxes[word])
        assert top * to_points - 2 <= y0 and y1 <= (top + 880) * to_points + 2, (word, boxes[word])


def test_the_time_limit_holds_for_finding_the_orientation_too(tmp_path):
    page = turned_page(tmp_path, 90)
    out = tmp_path / "late.pdf"
    result = velm("decode", "--ocr", "eng", "--rotate-pages", "--ocr-timeout", "0.001", page, out)
    assert "kept without text" in result.stderr and "0.001 s" in result.stderr, result.stderr
    assert words_of(out, 1) == [] and page_rotates(out) == [0]
