# The Pillow plugin: open, load, save, and what it refuses.
import io
import os
import subprocess
import sys
import warnings

import numpy as np
import pytest
from PIL import Image

import velm
from conftest import SOURCE_DIR, need_tools, sample_pages, pbm_bits, text_like


def as_mode_1(bits):
    return Image.fromarray((bits == 0).astype(np.uint8) * 255).convert("1")


def test_open_save_open_keeps_pixels_size_and_dpi(tmp_path):
    bits = text_like(90, 131, 31)
    path = tmp_path / "a.velm"
    velm.write(path, bits, xres=300, yres=240)
    with Image.open(path) as im:
        assert (im.format, im.mode, im.size, im.info["dpi"]) == ("VELM", "1", (131, 90), (300, 240))
        assert np.array_equal(np.asarray(im) == 0, bits.astype(bool))
        im.save(tmp_path / "b.velm")
        buffer = io.BytesIO()
        im.save(buffer, format="VELM")
    assert (tmp_path / "b.velm").read_bytes() == path.read_bytes() == buffer.getvalue()
    with Image.open(io.BytesIO(buffer.getvalue())) as again:
        assert again.size == (131, 90) and again.info["dpi"] == (300, 240)
        assert np.array_equal(np.asarray(again) == 0, bits.astype(bool))


@pytest.mark.parametrize("sample_page", sample_pages(), indirect=True)
def test_sample_pages_through_pillow(sample_page, tmp_path):
    page = sample_page
    with Image.open(page) as pbm:
        pbm.convert("1").save(tmp_path / "p.velm", dpi=(200, 200))
    with Image.open(tmp_path / "p.velm") as im:
        assert np.array_equal((np.asarray(im) == 0).astype(np.uint8), pbm_bits(page))


def test_colours_other_than_black_and_white_open_as_a_two_entry_palette(tmp_path):
    bits = text_like(20, 30, 32)
    colours = ((250, 240, 200), (0, 0, 128))
    data = velm.write(None, bits, colours=colours)
    with Image.open(io.BytesIO(data)) as im:
        assert im.mode == "P"
        assert im.getpalette()[:6] == [250, 240, 200, 0, 0, 128]
        assert np.array_equal(np.asarray(im), bits)
        out = io.BytesIO()
        im.save(out, format="VELM")
    back = velm.read(memoryview(out.getvalue()))
    assert back.palette == colours and np.array_equal(back.pixels, bits)
    # Black on white the other way round is still mode "1".
    with Image.open(io.BytesIO(velm.write(None, bits, colours=(velm.BLACK, velm.WHITE)))) as im:
        assert im.mode == "1" and np.array_equal(np.asarray(im), bits.astype(bool))


def test_two_grey_levels_save_and_more_are_refused(tmp_path):
    grey = np.where(text_like(16, 24, 33) == 1, 40, 220).astype(np.uint8)
    out = io.BytesIO()
    Image.fromarray(grey, "L").save(out, format="VELM")
    back = velm.read(memoryview(out.getvalue()))
    assert back.palette == ((220, 220, 220), (40, 40, 40))
    assert np.array_equal(back.pixels, (grey == 40).astype(np.uint8))
    many = Image.fromarray(np.arange(16 * 24, dtype=np.uint8).reshape(16, 24), "L")
    with pytest.raises(ValueError, match="convert"):
        many.save(io.BytesIO(), format="VELM")
    three = Image.fromarray(np.array([[[0, 0, 0], [9, 9, 9], [255, 255, 255]]], np.uint8), "RGB")
    with pytest.raises(ValueError, match=r"third colour at 2,0\); convert"):
        three.save(io.BytesIO(), format="VELM")
    # White marks on a clear ground show one colour on white: refused, as
    # the tool refuses the PNG of them, not saved blank.
    clear = np.zeros((4, 6, 4), np.uint8)
    clear[..., :3] = 255
    clear[1, 1:5, 3] = 255
    with pytest.raises(ValueError, match="mode RGBA image as VELM: its marks are only in its transparency"):
        Image.fromarray(clear, "RGBA").save(io.BytesIO(), format="VELM")
    two_whites = Image.fromarray((clear[..., 3] // 255).astype(np.uint8), "P")
    two_whites.putpalette([255, 255, 255] * 2)
    two_whites.info["transparency"] = 0
    with pytest.raises(ValueError, match="its marks are only in its transparency"):
        two_whites.save(io.BytesIO(), format="VELM")
    for refused, error in ((three, ValueError), (Image.new("CMYK", (4, 4)), OSError)):
        target = tmp_path / "refused.velm"
        with pytest.raises(error):
            refused.save(target)
        assert not target.exists() and os.listdir(tmp_path) == []


def test_open_reads_only_the_header_and_load_raises_on_damage():
    data = velm.write(None, text_like(200, 300, 34))
    with Image.open(io.BytesIO(data[:len(data) // 2])) as im:  # the header alone is whole
        assert im.size == (300, 200)
        with pytest.raises(velm.Error) as caught:
            im.load()
    assert caught.value.code_name == "VELM_ERR_READ_FAILED"

    class Counting(io.BytesIO):
        taken = 0

        def read(self, n=-1):
            chunk = super().read(n)
            Counting.taken += len(chunk)
            return chunk

    f = Counting(data)
    with Image.open(f) as im:
        assert Counting.taken < 100
        im.load()
    assert Counting.taken >= len(data)


def test_max_image_pixels_is_respected(monkeypatch):
    data = velm.write(None, np.zeros((100, 100), np.uint8))
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 1000)
    with pytest.raises(Image.DecompressionBombError):
        Image.open(io.BytesIO(data))
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 6000)
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        Image.open(io.BytesIO(data)).close()
    assert any(issubclass(w.category, Image.DecompressionBombWarning) for w in seen)


def test_other_files_fall_through_to_their_plugins():
    png = io.BytesIO()
    Image.new("L", (5, 3), 128).save(png, format="PNG")
    with Image.open(io.BytesIO(png.getvalue())) as im:
        assert im.format == "PNG" and im.size == (5, 3)
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(io.BytesIO(b"ZQWA, cut"))  # too short for a header


def test_registered_by_extension(tmp_path):
    assert Image.registered_extensions()[".velm"] == "VELM"
    as_mode_1(text_like(8, 8, 35)).save(tmp_path / "x.velm")
    assert velm.info(tmp_path / "x.velm").size == (8, 8)


def longer_long_header(short_file: bytes, extra: int) -> bytes:
    """The same page behind a long header whose size field makes it
    longer than its fields (the bytes between are skipped)."""
    import struct
    width, height = struct.unpack_from("<HH", short_file, 10)
    header = b"ZQWa" + struct.pack("<IIHIIIIIH", 40 + extra, 1, 1, width, height, 300, 300, 0, 2) + \
        bytes([255, 255, 255, 0, 0, 0, 0, 0])
    return header + b"\x5a" * extra + short_file[28:]


@pytest.mark.parametrize("extra", [1, 16, 5000])
def test_a_longer_long_header_reads_alike_everywhere(extra, tool, tmp_path):
    bits = text_like(30, 70, 36)
    data = longer_long_header(velm.write(None, bits), extra)
    path = tmp_path / "longer.velm"
    path.write_bytes(data)
    subprocess.run([tool, "check", path], check=True, capture_output=True)
    assert velm.check(memoryview(data)).header_kind == "long"
    assert np.array_equal(velm.read(memoryview(data)).pixels, bits)
    assert np.array_equal(np.stack(list(velm.rows(path))), bits)

    class Plain(io.RawIOBase):  # a file object that is neither a path nor an io.BytesIO
        def __init__(self, b):
            self._b = io.BytesIO(b)

        def readable(self):
            return True

        def seekable(self):
            return True

        def readinto(self, buffer):
            return self._b.readinto(buffer)

        def seek(self, *a):
            return self._b.seek(*a)

        def tell(self):
            return self._b.tell()

    for source in (path, io.BytesIO(data), Plain(data)):
        with Image.open(source) as im:
            assert (im.format, im.size, im.info["dpi"]) == ("VELM", (70, 30), (300, 300))
            assert np.array_equal(np.asarray(im) == 0, bits.astype(bool))


@pytest.mark.parametrize("colours", [
    (velm.WHITE, velm.BLACK), (velm.BLACK, velm.WHITE),
    ((250, 240, 200), (0, 0, 128)), ((0, 0, 128), (250, 240, 200)), ((9, 9, 9), (9, 9, 9)),
])
def test_open_then_save_keeps_bits_and_palette(colours, tmp_path):
    bits = text_like(25, 61, 37)
    data = velm.write(None, bits, colours=colours, xres=300, yres=150)
    with Image.open(io.BytesIO(data)) as im:
        im.save(tmp_path / "again.velm")
        copy = im.copy()
    back = velm.read(tmp_path / "again.velm")
    assert back.palette == colours and np.array_equal(back.pixels, bits)
    assert (tmp_path / "again.velm").read_bytes() == data
    out = io.BytesIO()
    copy.save(out, format="VELM")
    assert out.getvalue() == data


def test_verify_reads_the_stream(tool, tmp_path):
    data = velm.write(None, text_like(200, 300, 38))
    with Image.open(io.BytesIO(data)) as im:
        im.verify()
    cut = data[:len(data) // 2]
    (tmp_path / "cut.velm").write_bytes(cut)
    with Image.open(tmp_path / "cut.velm") as im:
        with pytest.raises(velm.Error) as caught:
            im.verify()
    e = caught.value
    assert e.code_name == "VELM_ERR_READ_FAILED" and e.row is not None and e.path == str(tmp_path / "cut.velm")
    p = subprocess.run([tool, "check", tmp_path / "cut.velm"], capture_output=True, text=True)
    assert f"{e.cause} at row {e.row}" in p.stdout + p.stderr


def test_max_image_pixels_is_the_librarys_limit_on_load(monkeypatch):
    data = velm.write(None, np.zeros((100, 100), np.uint8))
    with Image.open(io.BytesIO(data)) as im:
        monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 4000)  # twice it, 8000, is below 10000
        with pytest.raises(velm.Error) as caught:
            im.load()
        assert caught.value.code_name == "VELM_ERR_PIXEL_LIMIT"
        assert "more than the limit of 8000" in str(caught.value)
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", None)
    with Image.open(io.BytesIO(data)) as im:
        im.load()


@pytest.mark.parametrize("dpi, error", [
    ((1e6, 1e6), ValueError), ((0, 200), ValueError), ((200, 70000), ValueError), (("x", "y"), TypeError),
])
def test_save_refuses_resolutions_the_tool_refuses(dpi, error, tmp_path):
    target = tmp_path / "dpi.velm"
    with pytest.raises(error):
        as_mode_1(text_like(8, 8, 39)).save(target, dpi=dpi)
    assert not target.exists()
    out = io.BytesIO()
    as_mode_1(text_like(8, 8, 39)).save(out, format="VELM", dpi=(299.9994, 1))
    assert velm.info(memoryview(out.getvalue())).dpi == (300, 1)


def test_extensions_are_the_desktops():
    # One list: the plugin's, and the MIME type's globs, which the desktop
    # loader's tests hold to its own.
    import re
    from conftest import SOURCE_DIR
    globs = re.findall(r'<glob pattern="\*(\.[a-z]+)"/>', (SOURCE_DIR / "desktop" / "velm.xml.in").read_text())
    registered = sorted(e for e, f in Image.registered_extensions().items() if f == "VELM")
    assert sorted(globs) == registered == [".velm", ".vlm"]


@pytest.mark.parametrize("light, dark", [
    ((250, 240, 200), (0, 0, 128)), ((0, 0, 128), (250, 240, 200)),
    # Equally light (299 R + 587 G + 114 B both 17641): the second entry is ink.
    ((0, 5, 129), (59, 0, 0)), ((59, 0, 0), (0, 5, 129)),
])
def test_a_two_colour_save_picks_ink_as_the_host_and_the_tool_do(light, dark, tmp_path):
    # Palette entries 2 and 5, so neither is taken as a bit value.
    bits = text_like(13, 40, 61)
    palette = [0] * 3 * 256
    palette[6:9], palette[15:18] = light, dark
    im = Image.fromarray(np.where(bits == 1, 5, 2).astype(np.uint8), "P")
    im.putpalette(palette)
    im.save(tmp_path / "saved.velm")
    im.save(tmp_path / "page.png")
    velm.convert(tmp_path / "page.png", tmp_path / "tool.velm")
    saved, tool = velm.read(tmp_path / "saved.velm"), velm.read(tmp_path / "tool.velm")
    ink = velm._velm.ink_bit(light, dark)
    assert saved.palette == ((light, dark) if ink == 1 else (dark, light))
    assert saved.palette == tool.palette and np.array_equal(saved.pixels, tool.pixels)


@pytest.mark.parametrize("mode, colour", [
    ("L", (200, 200, 200)), ("L", (60, 60, 60)), ("L", (0, 0, 0)), ("L", (255, 255, 255)),
    ("P", (200, 200, 200)), ("P", (60, 60, 60)), ("P", (0, 0, 128)), ("P", (255, 255, 0)),
])
def test_a_one_colour_save_stores_the_page_as_the_tool_does(mode, colour, tmp_path):
    # A light colour is paper and a dark one ink, in the plugin as in every
    # reader of other formats.
    if mode == "L":
        im = Image.new("L", (17, 5), colour[0])
    else:
        im = Image.new("P", (17, 5), 3)
        palette = [0] * 3 * 256
        palette[9:12] = colour
        im.putpalette(palette)
    im.save(tmp_path / "saved.velm")
    im.save(tmp_path / "page.png")
    velm.convert(tmp_path / "page.png", tmp_path / "tool.velm")
    saved, tool = velm.read(tmp_path / "saved.velm"), velm.read(tmp_path / "tool.velm")
    assert colour in saved.palette
    assert saved.palette == tool.palette and np.array_equal(saved.pixels, tool.pixels)


@pytest.mark.parametrize("transparency", [1, bytes([255, 0]), bytes([255, 128])])
def test_a_palette_with_transparency_saves_as_the_tool_stores_it(transparency, tmp_path):
    # A 1-bit palette PNG, red and blue, blue clear or half clear: alpha laid
    # on white in the plugin as in the tool, the same file from both.
    bits = text_like(11, 30, 28)
    im = Image.fromarray(bits.astype(np.uint8), "P")
    im.putpalette([255, 0, 0, 0, 0, 255])
    im.save(tmp_path / "page.png", transparency=transparency, bits=1)
    velm.convert(tmp_path / "page.png", tmp_path / "tool.velm")
    with Image.open(tmp_path / "page.png") as opened:
        opened.save(tmp_path / "saved.velm")
    tool = velm.read(tmp_path / "tool.velm")
    assert tool.palette[0] == (255, 0, 0)
    assert tool.palette[1] == velm._velm.over_white((0, 0, 255), 0 if transparency == 1 else transparency[1])
    assert (tmp_path / "saved.velm").read_bytes() == (tmp_path / "tool.velm").read_bytes()


def test_pillows_tiff_errors_still_reach_libtiffs_handler_after_velm_read_tiff(tmp_path, capfd):
    """libtiff's handlers are the process's, Pillow's TIFF plugin's too: velm
    keeps what libtiff says of its own files with their handles, so after
    velm has read and written TIFF, a damaged TIFF that Pillow decodes still
    gets libtiff's word of it on standard error, where its own handler puts
    it."""
    need_tools("pnmtotiff", "tiffcp", "pamcut")
    subprocess.run([sys.executable, str(SOURCE_DIR / "tests" / "raster" / "make_cut_ccitt.py"), str(tmp_path)],
                   check=True)
    velm.convert(str(tmp_path / "g4.tif"), str(tmp_path / "g4.velm"))
    velm.convert(str(tmp_path / "g4.velm"), str(tmp_path / "back.tif"))
    with pytest.raises(OSError):
        velm.convert(str(tmp_path / "cut-g4.tif"), str(tmp_path / "cut.velm"))
    capfd.readouterr()
    with Image.open(tmp_path / "cut-g4.tif") as im:
        try:
            im.load()
        except OSError:
            pass  # whether Pillow raises is its own; that libtiff spoke is the point
    assert "Bad code word at line 32" in capfd.readouterr().err
