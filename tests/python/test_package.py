# The velm package: round trips, sources and targets, what the tool writes.
import io
import os
import threading
from pathlib import Path

import numpy as np
import pytest

import velm
from conftest import sample_pages, pbm_bits, run_tool, text_like


@pytest.mark.parametrize("sample_page", sample_pages(), indirect=True)
def test_sample_pages_round_trip_as_the_tool_encodes_them(sample_page, tool, tmp_path):
    page = sample_page
    bits = pbm_bits(page)
    encoded = velm.write(None, bits)
    run_tool(tool, "encode", page, tmp_path / "tool.velm")
    assert encoded == (tmp_path / "tool.velm").read_bytes()
    decoded = velm.read(memoryview(encoded))
    assert decoded.pixels.dtype == np.uint8 and decoded.pixels.shape == bits.shape
    assert np.array_equal(decoded.pixels, bits)
    assert decoded.palette == (velm.WHITE, velm.BLACK)


def test_generated_pages_round_trip(generated, tmp_path):
    path = tmp_path / "g.velm"
    velm.write(path, generated, xres=300, yres=150)
    decoded = velm.read(path)
    assert decoded.pixels.shape == generated.shape
    assert np.array_equal(decoded.pixels, generated)
    about = velm.info(path)
    assert (about.width, about.height, about.dpi) == (generated.shape[1], generated.shape[0], (300, 150))
    assert about.header_kind == ("long" if generated.shape[1] > 65535 else "short")
    assert about.file_size == path.stat().st_size
    assert about.file_size == about.stream_size + (44 if about.header_kind == "long" else 28)
    rows = list(velm.rows(path))
    assert len(rows) == generated.shape[0]
    if rows:
        assert np.array_equal(np.stack(rows), generated)


def test_generated_page_bytes_equal_the_tools_encode(tool, tmp_path):
    run_tool(tool, "sample", tmp_path / "s.pbm", "--width", 1000, "--height", 700, "--seed", 9)
    run_tool(tool, "encode", tmp_path / "s.pbm", tmp_path / "s.velm")
    assert velm.write(None, pbm_bits(tmp_path / "s.pbm")) == (tmp_path / "s.velm").read_bytes()


def test_every_kind_of_source(tmp_path):
    page = text_like(30, 50, 11)
    path = tmp_path / "src.velm"
    velm.write(path, page)
    data = path.read_bytes()
    shifted = io.BytesIO(b"junk before the image" + data)
    shifted.seek(len(b"junk before the image"))
    sources = {
        "str": str(path), "bytes path": os.fsencode(path), "PathLike": path,
        "file": open(path, "rb"), "file not at 0": shifted,
        "bytearray": bytearray(data), "memoryview": memoryview(data), "numpy": np.frombuffer(data, np.uint8),
    }
    for name, src in sources.items():
        if hasattr(src, "seek"):
            start = src.tell()
            assert velm.info(src).size == (50, 30), name
            src.seek(start)
            assert np.array_equal(velm.read(src).pixels, page), name
            src.seek(start)
            assert np.array_equal(np.stack(list(velm.rows(src))), page), name
        else:
            assert velm.info(src).size == (50, 30), name
            assert np.array_equal(velm.read(src).pixels, page), name
            with velm.rows(src) as rows:
                assert np.array_equal(np.stack(list(rows)), page), name
    sources["file"].close()


def test_every_kind_of_target(tmp_path):
    page = text_like(20, 90, 12)
    expected = velm.write(None, page, xres=250, colours=((0, 0, 80), (255, 255, 0)))
    velm.write(str(tmp_path / "a.velm"), page, xres=250, colours=((0, 0, 80), (255, 255, 0)))
    velm.write(os.fsencode(tmp_path / "b.velm"), page, xres=250, colours=((0, 0, 80), (255, 255, 0)))
    buffer = io.BytesIO(b"head")
    buffer.seek(4)
    velm.write(buffer, page, xres=250, colours=((0, 0, 80), (255, 255, 0)))
    assert (tmp_path / "a.velm").read_bytes() == expected
    assert (tmp_path / "b.velm").read_bytes() == expected
    assert buffer.getvalue() == b"head" + expected
    decoded = velm.read(memoryview(expected))
    assert decoded.palette == ((0, 0, 80), (255, 255, 0)) and decoded.info.dpi == (250, 250)
    assert sorted(os.listdir(tmp_path)) == ["a.velm", "b.velm"]


def test_write_takes_bool_and_any_nonzero_as_ink():
    page = text_like(10, 20, 13)
    as_bytes = velm.write(None, page)
    assert velm.write(None, page.astype(bool)) == as_bytes
    assert velm.write(None, page.astype(np.int32) * 7) == as_bytes
    assert velm.write(None, page.T.copy().T) == as_bytes  # not C-contiguous
    with pytest.raises(ValueError):
        velm.write(None, np.zeros((2, 3, 4)))
    with pytest.raises(ValueError, match="0-255"):
        velm.write(None, page, colours=((256, 0, 0), (0, 0, 0)))


def test_threads_convert_in_parallel():
    pages = [text_like(300, 900, s) for s in range(8)]
    results = [None] * len(pages)

    def work(i):
        results[i] = velm.read(memoryview(velm.write(None, pages[i]))).pixels

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(pages))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for page, back in zip(pages, results):
        assert np.array_equal(page, back)


def test_help_shows_the_api():
    doc = velm.__doc__
    for name in ("info(", "read(", "write(", "rows(", "velm.Error", "Pillow"):
        assert name in doc
    for f in (velm.info, velm.read, velm.write, velm.rows):
        assert f.__doc__ and f.__annotations__
    assert (Path(velm.__file__).parent / "py.typed").exists()


def test_rows_stopped_early_release_the_reader(tmp_path):
    page = text_like(500, 64, 14)
    data = velm.write(None, page)
    with velm.rows(memoryview(data)) as rows:
        assert np.array_equal(next(rows), page[0])
        assert np.array_equal(next(rows), page[1])
    with pytest.raises(ValueError):
        next(rows)
    abandoned = velm.rows(memoryview(data))
    next(abandoned)
    del abandoned  # closed by the collector, its decode thread stopped
    assert rows.info.height == 500
