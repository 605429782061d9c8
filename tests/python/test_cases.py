# The shared front-end cases (tests/cases/cases.tsv): the same result, cause
# and row through Python (read, rows, check, info) and the Pillow plugin as
# through the tool, the C interface and the desktop loader.
import io
import subprocess
import warnings

import numpy as np
import pytest
from PIL import Image

import velm
from conftest import SOURCE_DIR

CASES = SOURCE_DIR / "tests" / "cases"


def load_cases():
    cases = []
    for line in (CASES / "cases.tsv").read_text().splitlines():
        if line and not line.startswith("#"):
            file, operation, max_pixels, code, row, size, cause = line.split("\t")
            cases.append(pytest.param(file, operation, max_pixels, code, row, size, cause,
                                      id=f"{file}-{operation}-{max_pixels}"))
    return cases


def limit_of(max_pixels):
    if max_pixels == "filter":
        return velm.DEFAULT_MAX_PIXELS
    return int(max_pixels) or None


def expect(run, code, row, size, cause):
    """Runs the call and holds its answer to the case's."""
    if code == "VELM_OK":
        about = run()
        assert f"{about.width}x{about.height}" == size
        return
    with pytest.raises(velm.Error) as caught:
        run()
    e = caught.value
    assert e.code_name == code
    assert e.cause == cause
    assert e.row == (None if row == "-" else int(row))
    # The library's words, then the package's own hint where it has one.
    hint = " (max_pixels=None lifts it)" if code == "VELM_ERR_PIXEL_LIMIT" else ""
    assert str(e) == f"<bytes>: {cause}" + ("" if row == "-" else f" at row {row}") + hint


@pytest.mark.parametrize("file, operation, max_pixels, code, row, size, cause", load_cases())
def test_python_gives_the_cases_answer(file, operation, max_pixels, code, row, size, cause):
    data = memoryview((CASES / file).read_bytes())  # contents: bytes would be a path
    limit = limit_of(max_pixels)
    if operation == "describe":
        expect(lambda: velm.info(data), code, row, size, cause)
    elif operation == "check":
        expect(lambda: velm.check(data, max_pixels=limit), code, row, size, cause)
    else:
        expect(lambda: velm.read(data, max_pixels=limit).info, code, row, size, cause)

        def streamed():
            with velm.rows(data, max_pixels=limit) as rows:
                n = sum(1 for _ in rows)
                assert n == rows.info.height
                return rows.info
        expect(streamed, code, row, size, cause)


@pytest.mark.parametrize("file, operation, max_pixels, code, row, size, cause",
                         [c for c in load_cases() if c.values[1] == "read" and c.values[2] == "filter"])
def test_pillow_gives_the_cases_answer(file, operation, max_pixels, code, row, size, cause, monkeypatch):
    # Pillow refuses an image at twice MAX_IMAGE_PIXELS: set so that this
    # is the library's default limit.
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", velm.DEFAULT_MAX_PIXELS // 2)
    data = (CASES / file).read_bytes()
    path = CASES / file
    if code == "VELM_OK":
        with Image.open(path) as im:
            assert "%dx%d" % im.size == size
            im.load()
        return
    if code == "VELM_ERR_PIXEL_LIMIT":  # Pillow's own check at open, at the same size
        with pytest.raises(Image.DecompressionBombError):
            Image.open(io.BytesIO(data))
        return
    if code in ("VELM_ERR_BAD_HEADER", "VELM_ERR_NOT_RECOGNISED"):  # not opened as ours
        with pytest.raises(Image.UnidentifiedImageError):
            Image.open(io.BytesIO(data), formats=["VELM"])
        return
    for source in (path, io.BytesIO(data)):
        with Image.open(source) as im:
            with pytest.raises(velm.Error) as caught:
                im.load()
        e = caught.value
        assert (e.code_name, e.cause, e.row) == (code, cause, None if row == "-" else int(row))


@pytest.mark.parametrize("file, operation, max_pixels, code, row, size, cause",
                         [c for c in load_cases() if c.values[1] == "read" and c.values[2] == "filter"])
def test_a_lenient_read_keeps_what_decode_lenient_keeps(file, operation, max_pixels, code, row, size, cause, tool,
                                                        tmp_path):
    # Damaged coded data: the rows before it and paper after, with the
    # tool's warning; anything else as without lenient.
    path = CASES / file
    if code not in ("VELM_OK", "VELM_ERR_READ_FAILED"):
        with pytest.raises(velm.Error) as caught:
            velm.read(path, lenient=True)
        assert caught.value.code_name == code
        return
    p = subprocess.run([tool, "decode", "--lenient", path, tmp_path / "kept.pbm"], capture_output=True, text=True)
    about = velm.info(path)
    if not about.width or not about.height:
        # An empty page: its stream's damage warned, then refused as PBM
        # holds no empty image; read gives no rows with the same warning.
        assert p.returncode == 1 and "is an empty image" in p.stderr, p.stderr
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            assert velm.read(path, lenient=True).pixels.size == 0
        said = [str(w.message) for w in seen if issubclass(w.category, velm.ConversionWarning)]
        assert said == [p.stderr.splitlines()[0].removeprefix("velm: warning: ")]
        return
    assert p.returncode == 0, p.stderr
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        lenient = velm.read(path, lenient=True)
    said = [str(w.message) for w in seen if issubclass(w.category, velm.ConversionWarning)]
    assert said == ([] if code == "VELM_OK" else
                    [p.stderr.strip().removeprefix("velm: warning: ")])
    with Image.open(tmp_path / "kept.pbm") as pbm:
        assert np.array_equal(lenient.pixels, (np.asarray(pbm) == 0).astype(np.uint8))
    good = []
    try:
        good.extend(velm.rows(path))
    except velm.Error:
        pass
    assert np.array_equal(lenient.pixels[:len(good)], np.array(good, np.uint8).reshape(len(good), lenient.info.width))
    assert not lenient.pixels[len(good):].any()
