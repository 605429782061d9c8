# Damaged and hostile inputs raise velm.Error with a code, and nothing is
# left behind.
import io
import os
import struct

import numpy as np
import pytest

import velm
from conftest import SOURCE_DIR, text_like


@pytest.fixture(scope="module")
def good():
    return velm.write(None, text_like(120, 300, 21))


def cut(data, n):
    return memoryview(data)[:n]


def flipped(data, at):
    b = bytearray(data)
    b[at] ^= 0xFF
    return b


def test_cut_files_raise_with_the_row(good):
    for n in (0, 3, 20, 28, 29, len(good) // 3, len(good) // 2):
        with pytest.raises(velm.Error) as caught:
            velm.read(cut(good, n))
        e = caught.value
        assert isinstance(e, OSError)
        assert e.code <= 0 and e.code_name.startswith("VELM_ERR_")
        assert e.path == "<bytes>" and str(e).startswith("<bytes>: ")
        if n >= len(good) // 3:
            assert e.code_name == "VELM_ERR_READ_FAILED" and e.row is not None and 0 <= e.row < 120
        with pytest.raises(velm.Error):
            list(velm.rows(cut(good, n)))


def test_bytes_are_a_path_and_contents_come_as_a_buffer(good, tmp_path, monkeypatch):
    # One meaning for bytes, as Pillow's Image.open has it: a file name, in
    # the file system's bytes. Contents come as a buffer (memoryview,
    # bytearray) or a file object, so that a page that is not the format
    # says so and a missing file says so; bytes holding a file of the
    # format are refused with the way to pass them.
    monkeypatch.chdir(tmp_path)
    page = b"<html>404 Not Found</html>"
    for call in (velm.info, velm.read, velm.check, velm.rows):
        with pytest.raises(FileNotFoundError) as caught:
            call(page)
        assert caught.value.path == os.fsdecode(page) and "no such file" in str(caught.value).lower()
        for contents in (memoryview(page), bytearray(page), io.BytesIO(page)):
            with pytest.raises(velm.Error) as caught:
                call(contents)
            assert caught.value.code_name == "VELM_ERR_NOT_RECOGNISED" and not isinstance(caught.value, FileNotFoundError)
        for n in (1, 4, 10, len(good)):
            with pytest.raises(TypeError, match=r"bytes are a file name.*memoryview\(data\) or io\.BytesIO\(data\)"):
                call(good[:n])
    for name in (b"ZQWx.velm", b"ZQ-", good[:3] + b"\xff", b"<html>404"):
        (tmp_path / os.fsdecode(name)).write_bytes(good)
        assert velm.read(name).pixels.shape == (120, 300)
    for contents in (memoryview(good), bytearray(good), io.BytesIO(good), np.frombuffer(good, np.uint8)):
        assert velm.read(contents).pixels.shape == (120, 300)


def test_flipped_header_bytes_raise(good):
    for at in (0, 1, 2, 3):
        with pytest.raises(velm.Error) as caught:
            velm.read(flipped(good, at))
        assert caught.value.code_name == "VELM_ERR_NOT_RECOGNISED"


def test_flipped_stream_bytes_never_give_a_wrong_shape(good):
    # The coded stream carries no check: a flip may decode to other pixels,
    # but the result is a whole image of the header's size or an error.
    for at in range(28, len(good), max(1, len(good) // 40)):
        try:
            pixels = velm.read(flipped(good, at)).pixels
        except velm.Error as e:
            assert e.code == -7 and e.row is not None
        else:
            assert pixels.shape == (120, 300)


def test_absurd_header_sizes(good):
    huge = bytearray(good)
    struct.pack_into("<HH", huge, 10, 0xFFFF, 0xFFFF)
    with pytest.raises(velm.Error) as caught:
        velm.read(huge, max_pixels=None)
    assert caught.value.code == -7
    # The default limit refuses the same header before anything is allocated.
    with pytest.raises(velm.Error) as caught:
        velm.read(huge)
    assert caught.value.code_name == "VELM_ERR_PIXEL_LIMIT"
    long_header = bytearray(b"ZQWa" + struct.pack("<IIHIIIIIH", 40, 1, 1, 0xFFFFFFFF, 0xFFFFFFFF, 200, 200, 0, 2) + bytes(8))
    about = velm.info(long_header + good[28:])
    assert (about.width, about.height) == (0xFFFFFFFF, 0xFFFFFFFF)
    # One message, the library's, for read and rows alike.
    with pytest.raises(velm.Error) as caught:
        velm.read(long_header + good[28:])
    assert caught.value.code_name == "VELM_ERR_PIXEL_LIMIT"
    assert "more than the limit of 1073741824" in str(caught.value)
    with pytest.raises(velm.Error) as streamed:
        velm.rows(long_header + good[28:])
    assert str(streamed.value) == str(caught.value)


def test_errors_name_the_file(tmp_path):
    missing = tmp_path / "nowhere" / "x.velm"
    with pytest.raises(velm.Error) as caught:
        velm.read(missing)
    assert caught.value.path == str(missing) and caught.value.code_name == "VELM_ERR_OPEN_FAILED"
    assert isinstance(caught.value, OSError)
    with pytest.raises(velm.Error) as caught:
        velm.write(missing, np.zeros((2, 2)))
    assert caught.value.code_name == "VELM_ERR_CREATE_FAILED"
    (tmp_path / "junk.velm").write_bytes(b"not an image")
    with pytest.raises(velm.Error) as caught:
        velm.info(open(tmp_path / "junk.velm", "rb"))
    assert caught.value.code_name == "VELM_ERR_NOT_RECOGNISED"
    assert caught.value.path == str(tmp_path / "junk.velm")
    assert sorted(os.listdir(tmp_path)) == ["junk.velm"]


def test_a_failed_write_leaves_no_file_and_keeps_the_old_one(tmp_path):
    target = tmp_path / "keep.velm"
    target.write_bytes(b"old")
    with pytest.raises(velm.Error):
        velm.write(target, np.zeros((1, 0x10000001), bool))  # too wide for the coder
    assert target.read_bytes() == b"old"
    assert os.listdir(tmp_path) == ["keep.velm"]


def test_errors_survive_pickling(good):
    import pickle
    try:
        velm.read(memoryview(good)[:len(good) // 2])
    except velm.Error as e:
        back = pickle.loads(pickle.dumps(e))
        assert (back.code, back.code_name, back.path, back.row, str(back)) == (e.code, e.code_name, e.path, e.row, str(e))
    else:
        pytest.fail("no error")


def test_text_mode_file_objects_are_refused(tmp_path):
    (tmp_path / "t.velm").write_bytes(b"x")
    with open(tmp_path / "t.velm", "r") as f, pytest.raises(TypeError):
        velm.read(f)


# The shared open failures (tests/cases/open_causes.tsv): each one raises
# the OSError of the system's cause of the open that failed, with errno,
# strerror and filename, and the subclass of its errno (FileNotFoundError,
# PermissionError, IsADirectoryError, NotADirectoryError) where there is
# one. Each case runs in a process of its own, as an ordinary user or with
# its descriptors used up where the table says.
_OPEN_CAUSES = [line.split("\t") for line in
                (SOURCE_DIR / "tests" / "cases" / "open_causes.tsv").read_text().splitlines()
                if line and not line.startswith("#")]
_OPEN_CAUSE_CHILD = r"""
import json, os, sys
import numpy as np
import velm
path, operation, mode = sys.argv[1:4]
velm.info("page.velm")  # the filter module loaded first, as a program would have it
if mode == "user":
    # Here, where the interpreter and the package have been read: they may
    # lie in a folder only root may enter, as the cases' folder may.
    os.setgroups([])
    os.setgid(65534)
    os.setuid(65534)
if mode == "fds":
    import resource
    resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))
    try:
        while True:
            os.open(os.devnull, os.O_RDONLY)
    except OSError:
        pass
calls = ([lambda: velm.info(path), lambda: velm.read(path), lambda: list(velm.rows(path))] if operation == "read"
         else [lambda: velm.write(path, np.ones((1, 8), dtype=bool))])
said = []
for call in calls:
    try:
        call()
        said.append(None)
    except OSError as e:
        said.append([[c.__name__ for c in type(e).__mro__], e.errno, e.strerror, e.filename, e.cause])
print(json.dumps(said))
"""


@pytest.mark.parametrize("path,operation,mode,errno_name,cause", _OPEN_CAUSES,
                         ids=[f"{c[0][:24]}-{c[1]}-{c[2]}" for c in _OPEN_CAUSES])
def test_open_failures_give_the_systems_cause(tmp_path_factory, path, operation, mode, errno_name, cause):
    import errno as errnos
    import json
    import subprocess
    import sys
    if mode == "user" and os.geteuid() != 0:
        pytest.skip("the files are the runner's: another user is needed to be refused")
    folder = tmp_path_factory.mktemp("open-causes")
    subprocess.run(["sh", str(SOURCE_DIR / "tests" / "cases" / "open_causes.sh"), str(folder)], check=True)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    run = subprocess.run([sys.executable, "-c", _OPEN_CAUSE_CHILD, path, operation, mode], cwd=folder, env=env,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    number = getattr(errnos, errno_name)
    subclass = {errnos.ENOENT: "FileNotFoundError", errnos.EACCES: "PermissionError",
                errnos.EISDIR: "IsADirectoryError", errnos.ENOTDIR: "NotADirectoryError"}.get(number, "OSError")
    for said in json.loads(run.stdout):
        assert said is not None, "no failure"
        classes, got, strerror, filename, words = said
        assert (got, strerror, filename, words) == (number, os.strerror(number), path, cause)
        assert "Error" in classes and subclass in classes
