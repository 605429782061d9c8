# What a caller can hand the package that it did not mean, or that means
# harm: views that are not plain bytes, names of the library's memory files,
# names that are not UTF-8, arguments of the wrong type or range, and files
# that are not there. Each is read right or refused cleanly, and the answer
# is the library's (the tool's) answer.
import errno
import os
import pickle
import struct
import subprocess
import sys
import threading

import numpy as np
import pytest

import velm
from conftest import run_tool, text_like


@pytest.fixture(scope="module")
def page():
    return text_like(40, 90, 51)


@pytest.fixture(scope="module")
def data(page):
    return velm.write(None, page)


# --- buffers -----------------------------------------------------------------

def test_views_with_strides_read_what_they_show(data, page):
    # Each view shows the file's bytes, but not as one block from its start.
    doubled = np.repeat(np.frombuffer(data, np.uint8), 2)
    backwards = np.frombuffer(data[::-1], np.uint8)
    padded = np.zeros((len(data), 3), np.uint8)
    padded[:, 0] = np.frombuffer(data, np.uint8)
    views = {
        "every second byte": memoryview(doubled)[::2],
        "negative stride": memoryview(backwards)[::-1],
        "numpy negative stride": backwards[::-1],
        "a column of a 2-D array": padded[:, 0],
    }
    for name, view in views.items():
        assert np.array_equal(velm.read(view).pixels, page), name
        assert velm.info(view).size == (90, 40), name
        with velm.rows(view) as rows:
            assert np.array_equal(np.stack(list(rows)), page), name


def test_a_negative_stride_is_never_read_past_its_buffer(data):
    # A view whose first byte is the last of its buffer: read as a block
    # from there, it would run past the end.
    tail = np.frombuffer(b"\0" * 4096 + data[::-1], np.uint8)[4096:]
    assert np.array_equal(velm.read(memoryview(tail)[::-1]).pixels, velm.read(memoryview(data)).pixels)
    with pytest.raises(velm.Error) as caught:
        velm.read(memoryview(np.frombuffer(data[:20][::-1], np.uint8))[::-1])
    assert caught.value.code_name == "VELM_ERR_BAD_HEADER"


def test_buffers_of_other_item_sizes_are_their_bytes(data, page):
    padded = data + bytes(-len(data) % 4)
    words = np.frombuffer(padded, np.uint32)
    assert np.array_equal(velm.read(memoryview(words)).pixels, page)
    assert np.array_equal(velm.read(bytearray(data)).pixels, page)


# --- memory files ------------------------------------------------------------

def test_memory_file_names_cannot_be_reached_by_a_path(data):
    # While another thread's source is held in memory, guesses at its name
    # reach no file.
    started, stop = threading.Event(), threading.Event()

    def hold():
        with velm.rows(memoryview(data)) as rows:
            next(rows)
            started.set()
            stop.wait(30)

    t = threading.Thread(target=hold)
    t.start()
    try:
        assert started.wait(30)
        for n in range(0, 50):
            for guess in (f"//velm-memory/{n}", f"//velm-memory/{n:024x}", os.fsencode(f"//velm-memory/{n}")):
                with pytest.raises(velm.Error) as caught:
                    velm.read(guess)
                assert caught.value.code_name in ("VELM_ERR_OPEN_FAILED", "VELM_ERR_NOT_RECOGNISED")
    finally:
        stop.set()
        t.join()


def test_memory_file_names_stay_out_of_errors(data):
    with pytest.raises(velm.Error) as caught:
        velm.read(memoryview(data)[:len(data) // 2])
    assert "velm-memory" not in str(caught.value)
    assert caught.value.path == "<bytes>"


# --- names -------------------------------------------------------------------

def test_names_that_are_not_utf8_work_in_every_form(tmp_path, data, page):
    raw = os.fsencode(tmp_path) + b"/caf\xe9-\xff.velm"  # Latin-1, not UTF-8
    escaped = os.fsdecode(raw)                           # str with surrogate escapes
    from pathlib import Path
    for name in (raw, escaped, Path(escaped)):
        velm.write(name, page)
        assert os.path.exists(raw)
        assert np.array_equal(velm.read(name).pixels, page), name
        assert velm.info(name).size == (90, 40), name
        with velm.rows(name) as rows:
            assert np.array_equal(np.stack(list(rows)), page), name
        velm.check(name)
        os.remove(raw)
    with pytest.raises(velm.Error) as caught:
        velm.read(escaped)
    assert caught.value.path == escaped and isinstance(caught.value, FileNotFoundError)


def test_names_with_a_nul_byte_are_refused(tmp_path):
    with pytest.raises(ValueError):
        velm.read(str(tmp_path / "a\0b.velm"))
    with pytest.raises(ValueError):
        velm.write(str(tmp_path / "a\0b.velm"), np.zeros((2, 2)))
    assert os.listdir(tmp_path) == []


def test_a_missing_file_is_file_not_found_with_errno(tmp_path):
    missing = tmp_path / "missing.velm"
    for call in (velm.read, velm.info, velm.rows, velm.check):
        with pytest.raises(FileNotFoundError) as caught:
            call(missing)
        e = caught.value
        assert isinstance(e, velm.Error) and e.errno == errno.ENOENT
        assert e.filename == str(missing) and e.code_name == "VELM_ERR_OPEN_FAILED"
        assert str(e).startswith(str(missing))
    with pytest.raises(FileNotFoundError) as caught:
        velm.write(tmp_path / "no" / "folder.velm", np.zeros((2, 2)))
    assert caught.value.errno == errno.ENOENT and caught.value.code_name == "VELM_ERR_CREATE_FAILED"
    back = pickle.loads(pickle.dumps(caught.value))
    assert type(back) is type(caught.value) and back.errno == errno.ENOENT


# --- arguments ---------------------------------------------------------------

@pytest.mark.parametrize("kwargs, error, words", [
    ({"xres": 0}, ValueError, "x resolution must be 1 to 65535, not 0"),
    ({"xres": -1}, ValueError, "x resolution must be 1 to 65535"),
    ({"xres": 65536}, ValueError, "x resolution must be 1 to 65535"),
    ({"xres": 70000}, ValueError, "x resolution must be 1 to 65535, not 70000"),
    ({"xres": 2**31}, ValueError, "x resolution must be 1 to 2147483647, not 2147483648"),
    ({"xres": -2**70}, ValueError, "x resolution must be 1 to 2147483647"),
    ({"yres": 0}, ValueError, "y resolution must be 1 to 65535"),
    ({"orientation": 0}, ValueError, "orientation must be 1 to 8, not 0"),
    ({"orientation": 9}, ValueError, "orientation must be 1 to 8, not 9"),
    ({"xres": 300.7}, TypeError, "xres must be an integer, not float"),
    ({"xres": "300"}, TypeError, "xres must be an integer, not str"),
    ({"orientation": None}, TypeError, "orientation must be an integer"),
    ({"colours": "#ffffff"}, TypeError, "colours must be two (r, g, b) triples"),
    ({"colours": ("#ffffff", "#000000")}, TypeError, "colours must be two (r, g, b) triples"),
    ({"colours": ((255, 255, 255),)}, TypeError, "colours must be two"),
    ({"colours": ((255, 255, 255.5), (0, 0, 0))}, TypeError, "colours must be an integer"),
    ({"colours": ((256, 0, 0), (0, 0, 0))}, ValueError, "0-255"),
    ({"colours": ((-1, 0, 0), (0, 0, 0))}, ValueError, "0-255"),
])
def test_write_refuses_what_the_tool_refuses(kwargs, error, words, tmp_path):
    with pytest.raises(error) as caught:
        velm.write(tmp_path / "x.velm", np.zeros((3, 3)), **kwargs)
    assert words in str(caught.value)
    assert os.listdir(tmp_path) == []


def test_write_ranges_are_the_hosts(tmp_path):
    # The bounds the package checks are the host's, read through the module.
    from velm import _velm
    assert (_velm.MIN_RESOLUTION, _velm.MAX_RESOLUTION) == (1, 65535)
    assert (_velm.MIN_ORIENTATION, _velm.MAX_ORIENTATION) == (1, 8)
    page = np.zeros((2, 9))
    velm.write(None, page, xres=_velm.MAX_RESOLUTION, orientation=_velm.MAX_ORIENTATION)
    (tmp_path / "in.pbm").write_bytes(b"P4\n9 2\n" + bytes(4))
    for kwargs in ({"yres": _velm.MIN_RESOLUTION - 1}, {"orientation": _velm.MIN_ORIENTATION - 1}):
        with pytest.raises(ValueError):
            velm.write(None, page, **kwargs)
    for kwargs in ({"xres": _velm.MAX_RESOLUTION + 1}, {"yres": _velm.MAX_RESOLUTION + 1},
                   {"orientation": _velm.MAX_ORIENTATION + 1}):
        with pytest.raises(ValueError):
            velm.write(None, page, **kwargs)
        with pytest.raises(velm.Error) as caught:
            velm.convert(tmp_path / "in.pbm", tmp_path / "out.velm", **kwargs)
        assert caught.value.code_name == "VELM_ERR_INVALID_ARGUMENT"
    assert sorted(os.listdir(tmp_path)) == ["in.pbm"]


def test_write_takes_the_ranges_ends_and_numpy_integers(tool, tmp_path):
    page = text_like(6, 20, 52)
    for xres, yres, orientation in ((1, 1, 1), (65535, 65535, 8), (np.int64(300), np.uint16(150), np.int8(4))):
        about = velm.info(memoryview(velm.write(None, page, xres=xres, yres=yres, orientation=orientation,
                                     colours=np.array([[250, 250, 250], [0, 0, 90]], np.uint8))))
        # 2 to 8 (TIFF's codes) are all stored as "other", as the tool does.
        assert (about.xres, about.yres, about.orientation) == (xres, yres, 1 if orientation == 1 else 4)
        assert about.colours == ((250, 250, 250), (0, 0, 90))
    # The tool refuses the same out-of-range values.
    run_tool(tool, "sample", tmp_path / "s.pbm", "--width", 20, "--height", 6)
    for option, value in (("--xres", 70000), ("--orientation", 9), ("--xres", 0)):
        p = subprocess.run([tool, "encode", option, str(value), tmp_path / "s.pbm", tmp_path / "s.velm"],
                           capture_output=True)
        assert p.returncode != 0, (option, value)


def test_limits_are_checked_as_arguments(data):
    for call in (velm.read, velm.rows, velm.check):
        with pytest.raises(TypeError, match="max_pixels must be an integer"):
            call(data, max_pixels=1.5)
        with pytest.raises(ValueError, match="max_pixels"):
            call(data, max_pixels=-1)


def test_write_refuses_pillow_images():
    from PIL import Image
    im = Image.new("1", (8, 4), 1)
    with pytest.raises(TypeError, match="Pillow image"):
        velm.write(None, im)


def test_wrong_types_of_source_and_target_are_type_errors():
    for bad in (12, 1.5, None, object()):
        with pytest.raises(TypeError, match="read: expected a path"):
            velm.read(bad)
    with pytest.raises(TypeError, match="write: expected a path"):
        velm.write(12, np.zeros((2, 2)))


# --- the pixel limit, the library's --------------------------------------------

def big_header(width, height):
    # A long header that declares the size, over a few bytes of data.
    return bytearray(b"ZQWa" + struct.pack("<IIHIIIIIH", 40, 1, 1, width, height, 200, 200, 0, 2) +
                     bytes([255, 255, 255, 0, 0, 0, 0, 0]) + bytes(16))


def test_one_limit_for_read_rows_and_check():
    over = big_header(40000, 40000)
    messages = set()
    for call in (velm.read, velm.rows, velm.check):
        with pytest.raises(velm.Error) as caught:
            call(over)
        assert caught.value.code_name == "VELM_ERR_PIXEL_LIMIT"
        messages.add(str(caught.value))
    # The library's words, with the package's way to lift it, not the tool's.
    assert messages == {"<bytes>: declares 40000x40000 pixels (1600000000), more than the limit of 1073741824"
                        " (max_pixels=None lifts it)"}
    # A call's own limit, up or down, is the one the library applies.
    small = velm.write(None, np.zeros((10, 10)))
    with pytest.raises(velm.Error) as caught:
        velm.rows(memoryview(small), max_pixels=99)
    assert "more than the limit of 99" in str(caught.value)
    assert velm.read(memoryview(small), max_pixels=100).pixels.shape == (10, 10)
    with pytest.raises(velm.Error) as caught:  # within the limit raised: now the data is what fails
        velm.read(over, max_pixels=None)
    assert caught.value.code_name == "VELM_ERR_READ_FAILED"
    # describe tells the size of any header; it reads no pixels.
    assert velm.info(over).size == (40000, 40000)


def test_no_memory_is_taken_for_a_header_over_the_limit():
    # 4 GB would be asked for at once if the array came before the check.
    import resource
    over = big_header(0xFFFFFFFF, 0xFFFFFFFF)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    for _ in range(3):
        with pytest.raises(velm.Error):
            velm.read(over, max_pixels=1 << 34)
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before < 100_000  # KiB


# --- check ---------------------------------------------------------------------

def test_check_reports_the_hosts_cause_and_row(tool, tmp_path, data):
    assert velm.check(memoryview(data)).size == (90, 40)
    damaged = bytearray(data)
    damaged[len(data) // 2] ^= 0xFF
    (tmp_path / "d.velm").write_bytes(bytes(damaged))
    with pytest.raises(velm.Error) as caught:
        velm.check(tmp_path / "d.velm")
    e = caught.value
    assert e.code_name == "VELM_ERR_READ_FAILED" and e.row is not None
    p = subprocess.run([tool, "check", tmp_path / "d.velm"], capture_output=True, text=True)
    assert p.returncode != 0
    assert f"{e.cause} at row {e.row}" in p.stdout + p.stderr
    # A read of the same file fails in the same words.
    with pytest.raises(velm.Error) as read:
        velm.read(tmp_path / "d.velm")
    assert (read.value.cause, read.value.row) == (e.cause, e.row)
    with pytest.raises(velm.Error) as caught:
        velm.check(memoryview(data + b"\1\2\3"))
    assert caught.value.code_name == "VELM_ERR_TRAILING_BYTES"
