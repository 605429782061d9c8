# velm.convert: whole files in this process, byte for byte what the tool's
# convert writes for the same options, and its failures as velm.Error.
import errno
import os
import threading
import subprocess
import warnings

import numpy as np
import pytest
from PIL import Image

import velm
from conftest import need_tools, pbm_bits, run_tool


@pytest.fixture(scope="module")
def inputs(tool, tmp_path_factory):
    d = tmp_path_factory.mktemp("inputs")
    run_tool(tool, "sample", d / "page.pbm", "--width", "301", "--height", "97", "--seed", "3")
    run_tool(tool, "sample", d / "page.png", "--width", "130", "--height", "50", "--kind", "dither")
    run_tool(tool, "sample", d / "page.tif", "--width", "64", "--height", "33")
    run_tool(tool, "encode", d / "page.pbm", d / "page.velm")
    grey = np.tile(np.arange(256, dtype=np.uint8), (8, 1))
    Image.fromarray(grey, "L").save(d / "grey.png")
    # White marks on a clear ground: one colour on white paper.
    alpha = np.where(np.arange(24) % 3 == 0, 255, 0).astype(np.uint8)
    Image.fromarray(np.dstack([np.full((8, 24), 255, np.uint8), np.tile(alpha, (8, 1))]), "LA").save(d / "clear-text.png")
    return d


def tool_output(tool, tmp_path, src, to, *options):
    out = tmp_path / "tool"
    run_tool(tool, "convert", "-q", "--to", to, "-o", out, *options, src)
    return next(out.iterdir()).read_bytes()


# (input, to, velm.convert's options, the tool's options)
CASES = [
    ("page.pbm", "velm", {}, []),
    ("page.png", "velm", {}, []),
    ("page.tif", "velm", {}, []),
    ("page.pbm", "velm", {"resolution": 300, "orientation": 4}, ["--resolution", "300", "--orientation", "4"]),
    ("page.pbm", "velm", {"xres": 300, "yres": 150}, ["--xres", "300", "--yres", "150"]),
    ("page.pbm", "velm", {"colour0": "#ffc", "colour1": (0, 0, 128)}, ["--colour0", "#ffffcc", "--colour1", "#000080"]),
    ("grey.png", "velm", {"threshold": 128}, ["--threshold", "128"]),
    ("page.velm", "pbm", {}, []),
    ("page.velm", "png", {}, []),
    ("page.velm", "tiff", {}, []),
]


@pytest.mark.parametrize("name,to,options,tool_options", CASES, ids=[f"{c[0]}-{c[1]}-{len(c[2])}" for c in CASES])
def test_outputs_are_the_tools(tool, inputs, tmp_path, name, to, options, tool_options):
    dst = tmp_path / ("out" + velm.conversion.FORMATS[to])
    velm.convert(inputs / name, dst, **options)  # to= from the extension
    assert dst.read_bytes() == tool_output(tool, tmp_path, inputs / name, to, *tool_options)
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(["tool", dst.name])


def test_pixels_come_back_as_an_independent_reader_sees_them(inputs, tmp_path):
    velm.convert(inputs / "page.pbm", tmp_path / "a.velm")
    velm.convert(tmp_path / "a.velm", tmp_path / "b.png", to="png")
    with Image.open(tmp_path / "b.png") as im:
        back = (np.asarray(im.convert("L")) < 128).astype(np.uint8)
    assert np.array_equal(back, pbm_bits(inputs / "page.pbm"))


def test_a_pdf_reads_back_as_the_page_it_was_made_from(inputs, tmp_path):
    velm.convert(inputs / "page.velm", tmp_path / "a.pdf", title="A page")
    assert (tmp_path / "a.pdf").read_bytes().startswith(b"%PDF-")
    velm.convert(tmp_path / "a.pdf", tmp_path / "b.velm")
    velm.convert(tmp_path / "b.velm", tmp_path / "b.pbm")
    assert np.array_equal(pbm_bits(tmp_path / "b.pbm"), pbm_bits(inputs / "page.pbm"))


def test_a_pdf_in_jbig2_is_the_tools_and_jbig2dec_gives_the_page_back(tool, inputs, tmp_path, monkeypatch):
    import subprocess
    need_tools("pdfimages", "jbig2dec")
    # With SOURCE_DATE_EPOCH a PDF is the same bytes from run to run.
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")
    velm.convert(inputs / "page.velm", tmp_path / "a.pdf", pdf_codec="jbig2")
    assert (tmp_path / "a.pdf").read_bytes() == tool_output(tool, tmp_path, inputs / "page.velm", "pdf",
                                                             "--pdf-codec", "jbig2")
    listed = subprocess.run(["pdfimages", "-list", str(tmp_path / "a.pdf")], check=True, capture_output=True,
                            text=True).stdout
    assert " jbig2 " in listed, listed
    subprocess.run(["pdfimages", "-all", str(tmp_path / "a.pdf"), str(tmp_path / "img")], check=True)
    subprocess.run(["jbig2dec", "-e", "-t", "pbm", "-o", str(tmp_path / "back.pbm"), str(tmp_path / "img-000.jb2e")],
                   check=True)
    assert np.array_equal(pbm_bits(tmp_path / "back.pbm"), pbm_bits(inputs / "page.pbm"))


# (input made by the test, options, code name, words in the message)
FAILURES = [
    ("missing.png", {}, "VELM_ERR_OPEN_FAILED", "no such file"),
    ("page.pbm", {"colour0": "#12"}, "VELM_ERR_INVALID_ARGUMENT", "not a colour: #12"),
    ("page.pbm", {"to": "gif"}, "VELM_ERR_INVALID_ARGUMENT", None),
    ("page.pbm", {"page": 2}, "VELM_ERR_INVALID_ARGUMENT", "only a TIFF or PDF has pages to pick; this is pbm"),
    ("page.velm", {"to": "velm"}, "VELM_ERR_READ_FAILED", "already in this format"),
    ("grey.png", {}, "VELM_ERR_NOT_BILEVEL", "grey.png: not a bilevel PNG"),
    ("grey.png", {}, "VELM_ERR_NOT_BILEVEL", "); convert it with threshold="),
    ("page.pbm", {"max_pixels": 100}, "VELM_ERR_PIXEL_LIMIT", "page.pbm"),
    ("page.pbm", {"pdf_codec": "jbig2"}, "VELM_ERR_INVALID_ARGUMENT", "pdf_codec is stored only in a conversion to PDF; this one writes velm"),
    ("page.pbm", {"pdf_codec": "jpeg"}, "VELM_ERR_INVALID_ARGUMENT", "unknown PDF codec: jpeg (g4 or jbig2)"),
    ("clear-text.png", {}, "VELM_ERR_READ_FAILED",
     "clear-text.png: its marks are only in its transparency; on white paper it shows one colour"),
]


@pytest.mark.parametrize("name,options,code_name,words", FAILURES, ids=[f"{f[0]}-{f[2]}" for f in FAILURES])
def test_failures_name_the_file_and_leave_nothing(inputs, tmp_path, name, options, code_name, words):
    with pytest.raises(ValueError if options.get("to") == "gif" else velm.Error) as caught:
        velm.convert(inputs / name, tmp_path / "out.velm", **options)
    if isinstance(caught.value, velm.Error):
        assert caught.value.code_name == code_name, caught.value
        if words:
            assert words in str(caught.value)
    assert list(tmp_path.iterdir()) == []


def test_an_input_that_cannot_be_opened_fails_as_read_fails_on_it(inputs, tmp_path):
    # The same code, errno and exception class from convert as from read.
    (tmp_path / "folder.pbm").mkdir()
    for name, cls, number in (("missing.pbm", FileNotFoundError, errno.ENOENT),
                              ("folder.pbm", IsADirectoryError, errno.EISDIR)):
        for call in (lambda: velm.convert(tmp_path / name, tmp_path / "out.velm"), lambda: velm.read(tmp_path / name)):
            with pytest.raises(cls) as caught:
                call()
            e = caught.value
            assert isinstance(e, velm.Error) and e.errno == number, e
            assert e.code_name == "VELM_ERR_OPEN_FAILED" and e.filename == str(tmp_path / name)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["folder.pbm"]


def test_pipes_by_name_are_read_once_as_the_tool_reads_them(tool, inputs, tmp_path):
    # A FIFO with its writer, and a pipe's /dev/fd name: one read, front to
    # back, and the same bytes as from the file; junk refused at its first
    # bytes (its writer then sees the pipe close).
    data = (inputs / "page.pbm").read_bytes()
    fifo = tmp_path / "fifo.pbm"
    os.mkfifo(fifo)
    writer = threading.Thread(target=fifo.write_bytes, args=(data,))
    writer.start()
    velm.convert(fifo, tmp_path / "a.velm")
    writer.join()
    r, w = os.pipe()
    writer = threading.Thread(target=lambda: (os.write(w, data), os.close(w)))
    writer.start()
    try:
        velm.convert(f"/dev/fd/{r}", tmp_path / "b.velm")
    finally:
        writer.join()
        os.close(r)
    expected = tool_output(tool, tmp_path, inputs / "page.pbm", "velm")
    assert (tmp_path / "a.velm").read_bytes() == expected == (tmp_path / "b.velm").read_bytes()
    # The library's own reads of a name take a pipe the same way.
    page = (inputs / "page.velm").read_bytes()
    for call in (velm.info, velm.check, lambda name: velm.read(name).info):
        writer = threading.Thread(target=fifo.write_bytes, args=(page,))
        fifo.unlink()
        os.mkfifo(fifo)
        writer.start()
        got = call(fifo)
        writer.join()
        assert (got.width, got.height, got.file_size) == (301, 97, len(page))
    def junk():
        try:
            fifo.write_bytes(b"junk" * 100000)
        except BrokenPipeError:
            pass  # the reader is gone once it has seen the first bytes

    fifo.unlink()
    os.mkfifo(fifo)
    writer = threading.Thread(target=junk)
    writer.start()
    with pytest.raises(velm.Error) as caught:
        velm.check(fifo)
    writer.join()
    assert caught.value.code_name == "VELM_ERR_NOT_RECOGNISED" and str(caught.value) == f"{fifo}: not a file of this format"


def test_an_output_without_a_format_in_its_name_is_refused(inputs, tmp_path):
    with pytest.raises(velm.Error) as caught:
        velm.convert(inputs / "page.velm", tmp_path / "out.dat")
    assert caught.value.code_name == "VELM_ERR_INVALID_ARGUMENT" and "out.dat: unknown output format" in str(caught.value)


def test_lenient_keeps_the_rows_of_a_cut_png_and_warns(tool, inputs, tmp_path):
    data = (inputs / "page.png").read_bytes()
    cut = tmp_path / "cut.png"
    cut.write_bytes(data[: len(data) * 2 // 3])
    with pytest.raises(velm.Error):
        velm.convert(cut, tmp_path / "strict.velm")
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        velm.convert(cut, tmp_path / "kept.velm", lenient=True)
    assert [w.category for w in said] == [velm.ConversionWarning]
    assert "cut.png" in str(said[0].message)
    assert velm.info(tmp_path / "kept.velm").height == 50


# A damaged file of the format, leniently, to every output: the same warning
# in the same words, the rows before the damage kept and the rest blank, as
# independent readers see them (Pillow for PBM, PNG and TIFF; poppler's
# pdfimages for the PDF's page).
DAMAGED = [
    ("cut", lambda data: data[: len(data) // 2], "coded data damaged or cut short at row "),
    ("bits after the code", None, "non-zero bits after the end of the code after row 59; all rows kept"),
]


def pdf_page_bits(path, tmp_path):
    import subprocess
    need_tools("pdfimages")
    subprocess.run(["pdfimages", "-tiff", str(path), str(tmp_path / "img")], check=True)
    with Image.open(tmp_path / "img-000.tif") as im:
        # The page is a stencil of ink (bit 1) over the colour of bit 0.
        return (np.asarray(im.convert("1")) == 0).astype(np.uint8)


@pytest.mark.parametrize("case", DAMAGED, ids=[c[0] for c in DAMAGED])
def test_lenient_keeps_the_rows_before_damage_alike_in_every_output(tool, inputs, tmp_path, case):
    name, cut, words = case
    if cut:
        run_tool(tool, "sample", tmp_path / "page.pbm", "--width", "300", "--height", "200", "--seed", "5")
        run_tool(tool, "encode", tmp_path / "page.pbm", tmp_path / "page.velm")
        damaged = tmp_path / "damaged.velm"
        damaged.write_bytes(cut((tmp_path / "page.velm").read_bytes()))
        whole = pbm_bits(tmp_path / "page.pbm")
    else:
        from conftest import SOURCE_DIR
        damaged = SOURCE_DIR / "tests" / "cases" / "tail.velm"
        run_tool(tool, "decode", "--lenient", damaged, tmp_path / "whole.pbm")
        whole = pbm_bits(tmp_path / "whole.pbm")
    said = {}
    for to, ext in (("pbm", ".pbm"), ("png", ".png"), ("tiff", ".tif"), ("pdf", ".pdf")):
        out = tmp_path / f"kept{ext}"
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            velm.convert(damaged, out, lenient=True)
        said[to] = [str(w.message) for w in caught if issubclass(w.category, velm.ConversionWarning)]
        if to == "pdf":
            bits = pdf_page_bits(out, tmp_path)
        else:
            with Image.open(out) as im:
                bits = (np.asarray(im.convert("1")) == 0).astype(np.uint8)
        assert bits.shape == whole.shape, to
        kept = int(said[to][0].rsplit("rows from ", 1)[1].split()[0]) if "rows from" in said[to][0] else whole.shape[0]
        assert np.array_equal(bits[:kept], whole[:kept]), to
        assert not bits[kept:].any(), to
    assert len({tuple(s) for s in said.values()}) == 1, said
    assert len(said["pbm"]) == 1 and words in said["pbm"][0] and str(damaged) in said["pbm"][0], said


# Run in a child under a file size limit (the writes fail as on a full disk,
# with EFBIG): every output format through velm.convert and through the
# batch's task, and velm.write, fail naming the output and the cause, and
# leave nothing.
FILE_SIZE_LIMIT_CHILD = r"""
import os, sys
import velm, velm.batch
src, out = sys.argv[1], sys.argv[2]
for to, ext in [("velm", ".velm"), ("pbm", ".pbm"), ("png", ".png"), ("tiff", ".tif"), ("pdf", ".pdf")]:
    source = src + (".pbm" if to == "velm" else ".velm")
    dst = os.path.join(out, "o" + ext)
    try:
        velm.convert(source, dst)
        print(to, "written")
    except velm.Error as e:
        print(to, e.code_name, dst in str(e) and "File too large" in str(e), sorted(os.listdir(out)))
    task = velm.batch.convert_one(source, dst, to, False, {})
    print(to, task.status, "File too large" in (task.message or ""), sorted(os.listdir(out)))
import numpy as np
dst = os.path.join(out, "array.velm")
try:
    velm.write(dst, np.random.default_rng(1).integers(0, 2, (800, 1000), dtype=np.uint8))
    print("write written")
except velm.Error as e:
    print("write", e.code_name, dst in str(e) and "File too large" in str(e), sorted(os.listdir(out)))
"""


def test_a_failed_write_fails_every_format_and_leaves_nothing(tool, tmp_path):
    import resource
    import signal
    import subprocess
    import sys
    run_tool(tool, "sample", tmp_path / "page.pbm", "--width", "2500", "--height", "3300")
    run_tool(tool, "encode", tmp_path / "page.pbm", tmp_path / "page.velm")
    out = tmp_path / "out"
    out.mkdir()

    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (60 * 1024, 60 * 1024))

    child = subprocess.run([sys.executable, "-c", FILE_SIZE_LIMIT_CHILD, str(tmp_path / "page"), str(out)],
                           preexec_fn=limit, capture_output=True, text=True, env=os.environ, timeout=120)
    assert child.returncode == 0, child.stderr
    lines = child.stdout.splitlines()
    assert len(lines) == 11, child.stdout
    assert "write VELM_ERR_WRITE_FAILED True []" in lines, child.stdout
    for to in ("velm", "pbm", "png", "tiff", "pdf"):
        assert f"{to} VELM_ERR_WRITE_FAILED True []" in lines, child.stdout
        assert f"{to} failed True []" in lines, child.stdout


# Arguments Python refuses as Python does: a path with a NUL (which the
# system would see cut short) is a ValueError wherever a path is taken, an
# option of the wrong type a TypeError, text UTF-8 cannot hold a ValueError
# (UnicodeEncodeError); none converts anything.
WRONG = [
    ("input with a NUL", lambda d, o: velm.convert(str(d / "page.velm") + "\0junk", o), ValueError),
    ("output with a NUL", lambda d, o: velm.convert(d / "page.velm", str(o) + "\0.png"), ValueError),
    ("ocr_data with a NUL", lambda d, o: velm.convert(d / "page.velm", o.with_suffix(".pdf"), ocr="eng",
                                                      ocr_data=str(d) + "\0x"), ValueError),
    ("a plan's input with a NUL", lambda d, o: velm.batch.Plan([str(d / "page.velm") + "\0junk"], "pbm"), ValueError),
    ("a plan's folder with a NUL", lambda d, o: velm.batch.Plan([d / "page.velm"], "pbm", out_dir=str(o) + "\0x"),
     ValueError),
    ("a title with a NUL", lambda d, o: velm.convert(d / "page.velm", o.with_suffix(".pdf"), title="a\0b"), ValueError),
    ("ocr=5", lambda d, o: velm.convert(d / "page.velm", o.with_suffix(".pdf"), ocr=5), TypeError),
    ("in_format=3", lambda d, o: velm.convert(d / "page.velm", o, in_format=3), TypeError),
    ("to=5", lambda d, o: velm.convert(d / "page.velm", o, to=5), TypeError),
    ("threshold='3'", lambda d, o: velm.convert(d / "page.png", o.with_suffix(".velm"), threshold="3"), TypeError),
    ("page=True", lambda d, o: velm.convert(d / "page.tif", o.with_suffix(".velm"), page=True), TypeError),
    ("a lone surrogate in the title", lambda d, o: velm.convert(d / "page.velm", o.with_suffix(".pdf"), title="\udc80"),
     UnicodeEncodeError),
]


@pytest.mark.parametrize("call, error", [pytest.param(c, e, id=n) for n, c, e in WRONG])
def test_arguments_python_refuses_raise_what_python_raises(inputs, tmp_path, call, error):
    import velm.batch  # noqa: F401
    out = tmp_path / "o" / "out.pbm"
    out.parent.mkdir()
    with pytest.raises(error) as caught:
        call(inputs, out)
    assert "Unable to cast" not in str(caught.value)
    assert list(out.parent.iterdir()) == []


@pytest.mark.parametrize("call, words", [
    (lambda d, o: velm.convert(d / "grey.png", o, threshold=2**64), "threshold must be 0 to 255, not 18446744073709551616"),
    (lambda d, o: velm.convert(d / "page.pbm", o, max_pixels=2**63),
     "max_pixels must be 0 to 9223372036854775807, not 9223372036854775808"),
    (lambda d, o: velm.convert(d / "page.pbm", o, max_pixels=-2**70),
     "max_pixels must be 0 to 9223372036854775807, not -1180591620717411303424"),
    (lambda d, o: velm.read(d / "page.velm", max_pixels=2**64),
     "max_pixels must be 0 to 9223372036854775807, not 18446744073709551616"),
    (lambda d, o: velm.write(o, np.zeros((1, 8)), xres=2**64), "resolution must be 1 to 2147483647, not 18446744073709551616"),
])
def test_a_number_past_64_bits_is_refused_naming_it_as_given(inputs, tmp_path, call, words):
    out = tmp_path / "out.velm"
    with pytest.raises(velm.InvalidArgument) as caught:
        call(inputs, out)
    assert words in str(caught.value)
    assert not out.exists()
# Any input to any output, as the tool converts it (the same bytes): TIFF to
# PNG, PDF to TIFF, PNG to PBM; a multi-page input's first page, saying so.
@pytest.mark.parametrize("name,to", [("page.tif", "png"), ("page.png", "pbm"), ("two.pdf", "tiff"), ("two.tif", "png")])
def test_any_input_goes_to_any_output_as_the_tool_converts_it(tool, inputs, tmp_path, name, to):
    src = inputs / name
    if not src.exists():
        run_tool(tool, "join", src, inputs / "page.pbm", inputs / "page.tif")
    dst = tmp_path / ("out" + velm.conversion.FORMATS[to])
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        velm.convert(src, dst)
    assert dst.read_bytes() == tool_output(tool, tmp_path, src, to)
    took = [str(w.message) for w in seen if "took page 0 of its 2 pages" in str(w.message)]
    assert len(took) == (1 if name == "two.tif" else 0)


def test_a_bottom_up_page_shows_in_png_and_pbm_as_pillow_and_tifftopnm_show_it(tmp_path):
    need_tools("tifftopnm")
    ink = np.zeros((30, 40), np.uint8)
    ink[2, :10] = 1  # a mark near the top of the stored rows
    Image.fromarray(((1 - ink) * 255).astype(np.uint8), "L").convert("1").save(tmp_path / "up.tif",
                                                                              tiffinfo={274: 4})
    with Image.open(tmp_path / "up.tif") as im:
        seen = (np.asarray(im.convert("L")) < 128).astype(np.uint8)
    assert seen[27, 0] == 1  # Pillow shows row 0 at the bottom
    velm.convert(tmp_path / "up.tif", tmp_path / "up.velm")
    assert velm.info(tmp_path / "up.velm").orientation == 4
    for ext in (".png", ".pbm"):
        velm.convert(tmp_path / "up.velm", tmp_path / ("up" + ext))
        velm.convert(tmp_path / "up.velm", tmp_path / ("kept" + ext), stored_rows=True)
        with Image.open(tmp_path / ("up" + ext)) as im:
            assert np.array_equal((np.asarray(im.convert("L")) < 128).astype(np.uint8), seen), ext
        with Image.open(tmp_path / ("kept" + ext)) as im:
            assert np.array_equal((np.asarray(im.convert("L")) < 128).astype(np.uint8), ink), ext
    shown = subprocess.run(["tifftopnm", tmp_path / "up.tif"], capture_output=True, check=True).stdout
    assert shown == (tmp_path / "up.pbm").read_bytes()
