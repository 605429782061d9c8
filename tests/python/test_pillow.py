# The Pillow plugin: open, load, save, and what it refuses.
import io
import os
import warnings

import numpy as np
import pytest
from PIL import Image

import velm
from conftest import corpus_pages, pbm_bits, text_like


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


@pytest.mark.parametrize("page", corpus_pages()[:3], ids=lambda p: p.name)
def test_corpus_pages_through_pillow(page, tmp_path):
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
    back = velm.read(out.getvalue())
    assert back.palette == colours and np.array_equal(back.pixels, bits)
    # Black on white the other way round is still mode "1".
    with Image.open(io.BytesIO(velm.write(None, bits, colours=(velm.BLACK, velm.WHITE)))) as im:
        assert im.mode == "1" and np.array_equal(np.asarray(im), bits.astype(bool))


def test_two_grey_levels_save_and_more_are_refused(tmp_path):
    grey = np.where(text_like(16, 24, 33) == 1, 40, 220).astype(np.uint8)
    out = io.BytesIO()
    Image.fromarray(grey, "L").save(out, format="VELM")
    back = velm.read(out.getvalue())
    assert back.palette == ((220, 220, 220), (40, 40, 40))
    assert np.array_equal(back.pixels, (grey == 40).astype(np.uint8))
    many = Image.fromarray(np.arange(16 * 24, dtype=np.uint8).reshape(16, 24), "L")
    with pytest.raises(ValueError, match="convert"):
        many.save(io.BytesIO(), format="VELM")
    with pytest.raises(ValueError, match="convert"):
        Image.new("RGB", (4, 4)).save(io.BytesIO(), format="VELM")
    target = tmp_path / "refused.velm"
    with pytest.raises(ValueError):
        Image.new("RGB", (4, 4)).save(target)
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
