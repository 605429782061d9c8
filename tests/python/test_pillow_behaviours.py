# What Pillow's users count on from an image plugin, one row each, held to
# what Pillow's own plugins (PNG, PPM, TIFF) do in the same situation and to
# what the tool makes of the same file. scripts/test-python runs the suite
# under Debian's Pillow and under a current release.
import copy
import gc
import io
import os
import pickle
import subprocess
import warnings

import numpy as np
import pytest
from PIL import Image, ImageFile, ImageOps

import velm
from conftest import text_like

ORIENTATION = 0x0112


def as_bits(im):
    """A mode "1" or two-entry "P" image's bit values (1 ink)."""
    a = np.asarray(im)
    return (a == 0).astype(np.uint8) if im.mode == "1" else a.astype(np.uint8)


def pbm_of(bits):
    """A raw PBM of the bit values (1 black), as netpbm writes it."""
    h, w = bits.shape
    return b"P4\n%d %d\n" % (w, h) + np.packbits(bits.astype(bool), axis=1).tobytes()


def png_of(im):
    out = io.BytesIO()
    im.save(out, format="PNG")
    return out.getvalue()


def opened_then_renamed(tmp_path, tool, monkeypatch):
    # Pillow keeps the file it opened and decodes from it: a file renamed,
    # or another put in its place, between open and load does not change
    # what loads (PNG's plugin too).
    bits, other = text_like(30, 50, 71), text_like(30, 50, 72)
    for name, data, reread in (("a.velm", velm.write(None, bits), as_bits),
                               ("a.png", png_of(Image.fromarray(bits * 255)), lambda im: np.asarray(im) // 255)):
        path = tmp_path / name
        path.write_bytes(data)
        with Image.open(path) as im:
            path.rename(tmp_path / ("moved-" + name))
            assert np.array_equal(reread(im), bits), name
        path.write_bytes(data)
        with Image.open(path) as im:
            replacement = tmp_path / ("new-" + name)
            replacement.write_bytes(velm.write(None, other) if name.endswith(".velm") else
                                    png_of(Image.fromarray(other * 255)))
            os.replace(replacement, path)
            assert np.array_equal(reread(im), bits), name


def fed_to_a_parser(tmp_path, tool, monkeypatch):
    # ImageFile.Parser: the file in small pieces gives the image (as a PNG
    # does); cut short, close() raises OSError.
    bits = text_like(60, 90, 73)
    colours = ((250, 240, 200), (0, 0, 128))
    for data, mode in ((velm.write(None, bits), "1"), (velm.write(None, bits, colours=colours), "P"),
                       (png_of(Image.fromarray(bits * 255)), "L")):
        parser = ImageFile.Parser()
        for i in range(0, len(data), 7):
            parser.feed(data[i:i + 7])
        im = parser.close()
        assert im.mode == mode and im.size == (90, 60)
        if mode == "L":
            assert np.array_equal(np.asarray(im) // 255, bits)
        else:
            assert np.array_equal(as_bits(im), bits)
        if mode == "P":
            assert im.getpalette()[:6] == list(colours[0] + colours[1])
        parser = ImageFile.Parser()
        parser.feed(data[:len(data) * 2 // 3])
        with pytest.raises(OSError):
            parser.close()


def orientation_on_open(tmp_path, tool, monkeypatch):
    # A page stored "other" opens as EXIF orientation 4, as the TIFF the
    # tool writes of it says, and ImageOps.exif_transpose turns it bottom
    # up; a top-down page is 1, and stays as it is.
    bits = text_like(20, 33, 74)
    for given, stored in ((1, 1), (4, 4), (2, 4), (8, 4)):
        path = tmp_path / f"o{given}.velm"
        velm.write(path, bits, orientation=given)
        subprocess.run([tool, "decode", path, tmp_path / "o.tif"], check=True, capture_output=True)
        with Image.open(path) as im, Image.open(tmp_path / "o.tif") as tiff:
            assert im.getexif()[ORIENTATION] == tiff.getexif()[ORIENTATION] == stored
            # (Pillow 9.4's TIFF plugin turns such a TIFF's rows as it reads
            # them and again in exif_transpose: only its tag is compared.)
            upright = ImageOps.exif_transpose(im)
            assert np.array_equal(as_bits(upright), bits[::-1] if stored == 4 else bits)
            assert upright.getexif().get(ORIENTATION, 1) == 1


def orientation_on_save(tmp_path, tool, monkeypatch):
    # exif= (bytes or an Image.Exif), else the image's own EXIF, gives the
    # orientation. 1 and 4 are stored as the tool's --orientation stores
    # them; a page mirrored or turned any other way (2, 3, 5-8), which the
    # file could only call "other" and would reopen as 4, is saved as it is
    # meant to be seen, top-down: as ImageOps.exif_transpose shows it, and
    # as the tool reads a TIFF of that orientation (the resolution's two
    # values swapped by a quarter turn). An image turned upright by
    # exif_transpose is saved top-down.
    bits = text_like(12, 21, 75)
    page = Image.fromarray((bits == 0).astype(np.uint8) * 255).convert("1")
    (tmp_path / "p.pbm").write_bytes(pbm_of(bits))
    for value in range(1, 9):
        exif = Image.Exif()
        exif[ORIENTATION] = value
        png = io.BytesIO()
        page.save(png, format="PNG", exif=exif.tobytes())
        with Image.open(png) as shown:
            upright = as_bits(ImageOps.exif_transpose(shown).convert("1"))
        page.save(tmp_path / "t.tif", exif=exif, dpi=(300, 150))
        subprocess.run([tool, "encode", tmp_path / "t.tif", tmp_path / "tiff.velm"], check=True, capture_output=True)
        with Image.open(tmp_path / "tiff.velm") as im:
            tiff = (np.asarray(im.convert("L")), im.info["dpi"], im.getexif()[ORIENTATION])
        for option in (exif, exif.tobytes()):
            out = io.BytesIO()
            page.save(out, format="VELM", exif=option, dpi=(300, 150))
            with Image.open(out) as im:
                assert np.array_equal(np.asarray(im.convert("L")), tiff[0]) and im.info["dpi"] == tiff[1], value
                assert im.getexif()[ORIENTATION] == tiff[2] == (4 if value == 4 else 1), value
                if value != 4:
                    assert np.array_equal(as_bits(im), upright), value
        if value in (1, 4):
            subprocess.run([tool, "encode", "--orientation", str(value), tmp_path / "p.pbm", tmp_path / "t.velm"],
                           check=True, capture_output=True)
            out = io.BytesIO()
            page.save(out, format="VELM", exif=exif)
            assert out.getvalue() == (tmp_path / "t.velm").read_bytes(), value
        # The image's own EXIF, as a PNG's eXIf chunk gives it.
        with Image.open(png) as im:
            assert im.getexif()[ORIENTATION] == value
            im.save(tmp_path / "own.velm")
            assert velm.info(tmp_path / "own.velm").orientation == (4 if value == 4 else 1)
            with Image.open(tmp_path / "own.velm") as back:
                if value != 4:
                    assert np.array_equal(as_bits(back), upright), value
            ImageOps.exif_transpose(im).save(tmp_path / "upright.velm")
            assert velm.info(tmp_path / "upright.velm").orientation == 1
    # A page stored "other" is saved so again, byte for byte.
    data = velm.write(None, bits, orientation=4)
    with Image.open(io.BytesIO(data)) as im:
        out = io.BytesIO()
        im.save(out, format="VELM")
    assert out.getvalue() == data
    # Values EXIF does not define say nothing, as exif_transpose takes them.
    for junk in (0, 9, 65535):
        exif = Image.Exif()
        exif[ORIENTATION] = junk
        out = io.BytesIO()
        page.save(out, format="VELM", exif=exif)
        assert out.getvalue() == velm.write(None, bits)


def truncated(tmp_path, tool, monkeypatch):
    # A cut file raises OSError on load, as a cut PBM does; with
    # LOAD_TRUNCATED_IMAGES both load, and the rows before the damage are
    # the ones velm.read(lenient=True) and velm decode --lenient keep, the
    # rest paper (Pillow's PBM plugin leaves them 0, black).
    bits = text_like(120, 200, 76)
    whole = velm.write(None, bits)
    cut = whole[:len(whole) // 2]
    (tmp_path / "cut.velm").write_bytes(cut)
    cut_pbm = pbm_of(bits)[:len(pbm_of(bits)) // 2]
    for data in (cut, cut_pbm):
        with Image.open(io.BytesIO(data)) as im:
            with pytest.raises(OSError):
                im.load()
    subprocess.run([tool, "decode", "--lenient", tmp_path / "cut.velm", tmp_path / "kept.pbm"], check=True,
                   capture_output=True)
    with Image.open(tmp_path / "kept.pbm") as pbm:
        tools = (np.asarray(pbm) == 0).astype(np.uint8)
    with pytest.warns(velm.ConversionWarning, match=r"cut\.velm: coded data damaged.* at row (\d+); rows from \1 on"):
        lenient = velm.read(tmp_path / "cut.velm", lenient=True).pixels
    assert np.array_equal(lenient, tools)
    kept = int(np.flatnonzero((tools != bits).any(axis=1))[0])
    assert 0 < kept < 120 and not tools[kept:].any() and np.array_equal(tools[:kept], bits[:kept])
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", True)
    for source in (tmp_path / "cut.velm", io.BytesIO(cut)):
        with Image.open(source) as im:
            im.load()
            assert np.array_equal(as_bits(im), tools)
    # ImageFile.Parser takes no notice of the flag, for a cut PBM as here.
    for data in (cut, cut_pbm):
        with Image.open(io.BytesIO(data)) as im:
            im.load()
        parser = ImageFile.Parser()
        parser.feed(data)
        with pytest.raises(OSError, match="image was incomplete"):
            parser.close()


def empty_images(tmp_path, tool, monkeypatch):
    # Every image saved opens again, one of no pixels too (the tool and
    # velm.read read it).
    for size in ((0, 0), (0, 5), (7, 0)):
        for mode in ("1", "L", "RGB"):
            path = tmp_path / "empty.velm"
            Image.new(mode, size).save(path)
            with Image.open(path) as im:
                assert (im.format, im.mode, im.size) == ("VELM", "1", size)
                im.load()
                assert np.asarray(im).shape == size[::-1]
                assert im.copy().size == size
            assert velm.read(path).pixels.shape == size[::-1]
            subprocess.run([tool, "check", path], check=True, capture_output=True)
            parser = ImageFile.Parser()
            parser.feed(path.read_bytes())
            assert parser.close().size == size


def unsupported_modes(tmp_path, tool, monkeypatch):
    # OSError naming the mode, as PNG's plugin refuses CMYK; nothing is left
    # behind.
    with pytest.raises(OSError, match="mode CMYK"):
        Image.new("CMYK", (4, 4)).save(io.BytesIO(), format="PNG")
    for mode in ("CMYK", "YCbCr", "F", "HSV", "LAB"):
        with pytest.raises(OSError, match=f"cannot write mode {mode} as VELM"):
            Image.new(mode, (4, 4)).save(tmp_path / "x.velm")
        assert os.listdir(tmp_path) == []


def two_colour_modes(tmp_path, tool, monkeypatch):
    # Images of two colours (or one) in any mode the colour rules take are
    # saved as velm encode takes the same pixels (written as a PNG), and
    # open again to the same colours.
    bits = text_like(14, 29, 77)

    def of(mode, a, b):
        shape = bits.shape + ((len(a),) if isinstance(a, tuple) else ())
        pixels = np.where(bits.reshape(bits.shape + (1,) * (len(shape) - 2)) == 1, b, a)
        im = Image.fromarray(pixels.astype(np.uint16 if mode == "I;16" else np.uint8).reshape(shape))
        assert im.mode == mode
        return im

    images = [
        of("RGB", (250, 240, 200), (0, 0, 128)), of("RGB", (0, 0, 128), (250, 240, 200)),
        of("RGB", (0, 5, 129), (59, 0, 0)),  # equally light: the second entry seen is ink
        of("RGBA", (255, 0, 0, 255), (0, 0, 0, 0)),  # transparent is white paper
        of("RGBA", (10, 20, 30, 128), (10, 20, 30, 255)), of("LA", (200, 255), (200, 60)),
        of("I;16", 60000, 3000), of("I;16", 3000, 60000),
        Image.new("RGB", (9, 4), (30, 30, 30)), Image.new("RGBA", (9, 4), (0, 0, 0, 0)),
        Image.new("I;16", (9, 4), 40000),
    ]
    palette = Image.fromarray((bits * 3 + 2).astype(np.uint8), "P")
    palette.putpalette([0, 0, 0, 0, 0, 0, 40, 40, 40, 0, 0, 0, 0, 0, 0, 200, 200, 0] + [0] * 750)
    palette.info["transparency"] = 5  # its light entry: white paper, as a PNG's tRNS makes it
    images.append(palette)
    # A 16-bit grey PNG as the running Pillow opens it: "I" under 9.4,
    # "I;16" later; and "I" made from 32-bit integers within 0-65535.
    grey16 = io.BytesIO(png_of(of("I;16", 50000, 7000)))
    images += [Image.open(grey16), Image.fromarray(np.where(bits == 1, 65535, 1).astype(np.int32)),
               Image.new("I", (9, 4), 30000)]
    assert images[-3].mode in ("I", "I;16") and images[-2].mode == images[-1].mode == "I"
    for im in (of("L", 90, 30), of("RGB", (1, 2, 3), (200, 100, 0))):  # one colour transparent
        im.info["transparency"] = 30 if im.mode == "L" else (1, 2, 3)
        images.append(im)
    for n, im in enumerate(images):
        # (Current Pillow deprecates saving mode "I" as PNG; "I;16" is the same PNG.)
        (tmp_path / "in.png").write_bytes(png_of(im.convert("I;16") if im.mode == "I" else im))
        subprocess.run([tool, "encode", tmp_path / "in.png", tmp_path / "tool.velm"], check=True, capture_output=True)
        im.save(tmp_path / "saved.velm")
        assert (tmp_path / "saved.velm").read_bytes() == (tmp_path / "tool.velm").read_bytes(), (n, im.mode)
        with Image.open(tmp_path / "saved.velm") as back:
            assert np.array_equal(np.asarray(back.convert("RGB")),
                                  np.asarray(Image.open(tmp_path / "tool.velm").convert("RGB")))
    three = np.zeros((3, 3, 3), np.uint8)
    three[1, 2] = 100
    three[2, 0] = 200
    for mode, pixels in (("RGB", three), ("I;16", np.array([[1, 2, 3]], np.uint16)),
                         ("I", np.array([[1, 2, 3]], np.int32))):
        with pytest.raises(ValueError, match=f"mode {mode} .* third colour at (0,2|2,0)"):
            Image.fromarray(pixels).save(io.BytesIO(), format="VELM")
    # A mode "I" sample past 16 bits is no grey level the rules know.
    for sample in (-1, 65536):
        with pytest.raises(ValueError, match="mode I .*outside the 16-bit 0-65535"):
            Image.new("I", (3, 3), sample).save(tmp_path / "wide.velm")
    assert not (tmp_path / "wide.velm").exists()


def current_mode_property(tmp_path, tool, monkeypatch):
    # Opening sets the mode as the running Pillow keeps it (10.1 and later
    # behind a read-only property) and the image acts as any Pillow image.
    data = velm.write(None, text_like(10, 12, 78), colours=((250, 240, 200), (0, 0, 128)))
    for source in (io.BytesIO(data), io.BufferedReader(io.BytesIO(data))):
        with Image.open(source) as im:
            assert (im.mode, im.format, im.get_format_mimetype()) == ("P", "VELM", "image/x-velm")
            assert im.convert("RGB").getpixel((0, 0)) in ((250, 240, 200), (0, 0, 128))
            assert im.copy().mode == "P" and im.resize((6, 5)).size == (6, 5)


def closes_what_it_opened(tmp_path, tool, monkeypatch):
    # As Pillow's own plugin tests hold them: the file Pillow opened is
    # closed once loaded (an empty image's too), the plugin's class refuses
    # another format's file with SyntaxError, a closed image raises.
    from velm.pillow_plugin import VelmImageFile
    velm.write(tmp_path / "a.velm", text_like(9, 20, 79))
    velm.write(tmp_path / "empty.velm", np.zeros((0, 4), np.uint8))
    (tmp_path / "a.png").write_bytes(png_of(Image.new("L", (3, 3))))
    for name in ("a.velm", "empty.velm", "a.png"):
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            im = Image.open(tmp_path / name)
            im.load()
            del im
            gc.collect()
        assert not [w for w in seen if issubclass(w.category, ResourceWarning)], name
    with pytest.raises(SyntaxError):
        VelmImageFile(tmp_path / "a.png")
    im = Image.open(tmp_path / "a.velm")
    im.close()
    with pytest.raises(ValueError):
        im.load()


def pickled_and_copied(tmp_path, tool, monkeypatch):
    # As Pillow's own Tests/test_pickle.py holds its plugins' images: an
    # opened image, loaded or not, comes back from pickle (every protocol)
    # and copy.deepcopy equal to itself, as numpy sees it too, and saves
    # again as it was; a PNG's image for comparison. An image of no pixels
    # too, where Pillow pickles its own (9.4 cannot: "tile cannot extend
    # outside image").
    bits = text_like(13, 30, 80)
    sources = [velm.write(None, bits), velm.write(None, bits, colours=((250, 240, 200), (0, 0, 128))),
               velm.write(None, bits, colours=((0, 0, 0), (255, 255, 255))), png_of(Image.fromarray(bits * 255))]
    try:
        pickle.loads(pickle.dumps(Image.new("1", (0, 6))))
        sources.append(velm.write(None, np.zeros((6, 0), np.uint8)))
    except ValueError:
        pass
    for n, data in enumerate(sources):
        for loaded in (False, True):
            with Image.open(io.BytesIO(data)) as im:
                if loaded:
                    im.load()
                copies = [pickle.loads(pickle.dumps(im, protocol)) for protocol in range(pickle.HIGHEST_PROTOCOL + 1)]
                copies.append(copy.deepcopy(im))
                for back in copies:
                    back.load()
                    assert back == im, (n, loaded)
                    assert np.array_equal(np.asarray(back), np.asarray(im)) and np.asarray(back).dtype != object
                    if im.format == "VELM":
                        out = io.BytesIO()
                        back.save(out, format="VELM")
                        assert out.getvalue() == data, (n, loaded)


BEHAVIOURS = [
    pytest.param(pickled_and_copied, id="pickle-and-deepcopy"),
    pytest.param(closes_what_it_opened, id="closes-what-it-opened"),
    pytest.param(current_mode_property, id="mode-as-this-pillow-keeps-it"),
    pytest.param(opened_then_renamed, id="decodes-the-file-it-opened"),
    pytest.param(fed_to_a_parser, id="imagefile-parser"),
    pytest.param(orientation_on_open, id="exif-orientation-on-open"),
    pytest.param(orientation_on_save, id="exif-orientation-on-save"),
    pytest.param(truncated, id="load-truncated-images"),
    pytest.param(empty_images, id="empty-images-reopen"),
    pytest.param(unsupported_modes, id="unsupported-modes-oserror"),
    pytest.param(two_colour_modes, id="two-colour-modes-by-the-colour-rules"),
]


@pytest.mark.parametrize("behaviour", BEHAVIOURS)
def test_pillow_behaviour(behaviour, tmp_path, tool, monkeypatch):
    behaviour(tmp_path, tool, monkeypatch)
