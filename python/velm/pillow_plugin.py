"""The Pillow plugin for VELM images, registered by ``import velm``.

Opening gives mode "1" when the file's colours are black and white, mode "P"
with a two-entry palette otherwise; ``im.info["dpi"]`` is the resolution.
Opening reads only the header; pixels are decoded on ``load()``, and
``Image.MAX_IMAGE_PIXELS`` applies as for every format Pillow opens.

Saving (``im.save("x.velm")`` or ``im.save(f, format="VELM")``) takes mode
"1", and modes "L" and "P" of at most two colours; any other image needs an
explicit conversion first (``im.convert("1")``). The ``dpi`` option, else
``im.info["dpi"]``, else 200, gives the resolution.
"""
from __future__ import annotations

import numpy as np
from PIL import Image, ImageFile, ImagePalette

from . import Error, _velm

FORMAT = "VELM"
# The longer of the two headers; the shorter one is a prefix of the file too.
_HEADER_BYTES = 44
_WHITE, _BLACK = (255, 255, 255), (0, 0, 0)


def _accept(prefix: bytes) -> bool:
    return prefix[:4] in (b"ZQWA", b"ZQWa")


class VelmImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "VELM bilevel image"

    def _open(self) -> None:
        header = self.fp.read(_HEADER_BYTES)
        if not _accept(header):
            raise SyntaxError("not a VELM file")
        try:
            about = _velm.describe(None, header, self._display())
        except Error as e:
            raise SyntaxError(f"not a VELM file: {e.cause}") from None
        _, width, height, _, xres, yres, _, colours, _, _ = about
        self._size = (width, height)
        self.info["dpi"] = (xres, yres)
        self.info["velm_colours"] = colours
        if colours == (_WHITE, _BLACK):
            self.mode, rawmode = "1", "1;I"
        elif colours == (_BLACK, _WHITE):
            self.mode, rawmode = "1", "1"
        else:
            self.mode, rawmode = "P", "P;1"
            self.palette = ImagePalette.raw("RGB", bytes(colours[0]) + bytes(colours[1]))
        self.tile = [(FORMAT, (0, 0) + self.size, 0, (rawmode,))]

    def _display(self) -> str:
        name = getattr(self, "filename", None) or getattr(self.fp, "name", None)
        return str(name) if isinstance(name, (str, bytes)) and name else "<file object>"


class VelmDecoder(ImageFile.PyDecoder):
    """Decodes the whole file at once, from the file object Pillow gives."""
    _pulls_fd = True

    def decode(self, buffer: bytes):
        data = self.fd.read()
        rawmode = self.args[0]
        packed, _ = _velm.read(None, data, _display(self.fd), 0)
        width, height = self.state.xsize, self.state.ysize
        if packed.shape != (height, (width + 7) // 8):
            raise Error("the image's size changed between open and load", _velm.ERR_INVALID_ARGUMENT)
        self.set_as_raw(packed.tobytes(), rawmode)
        return -1, 0


def _display(f) -> str:
    name = getattr(f, "name", None)
    return str(name) if isinstance(name, (str, bytes)) and name else "<file object>"


def _two_colours(im: Image.Image):
    """(bits, colours) for a mode "L" or "P" image of at most two colours:
    bit 0 for the lighter, bit 1 for the darker."""
    found = im.getcolors(2)
    if found is None:
        raise ValueError(f"cannot write a mode {im.mode} image of more than two colours as VELM; "
                         "convert it first, e.g. im.convert('1')")
    values = sorted(v for _, v in found)
    a = np.asarray(im)
    if im.mode == "L":
        rgb = {v: (v, v, v) for v in values}
    else:
        pal = im.getpalette() or []
        rgb = {v: tuple(pal[3 * v:3 * v + 3]) if len(pal) >= 3 * v + 3 else (v, v, v) for v in values}

    def lum(c):
        return 299 * c[0] + 587 * c[1] + 114 * c[2]

    if len(values) == 1:
        c = rgb[values[0]]
        other = _BLACK if lum(c) > lum(_BLACK) else _WHITE
        # One colour: bit 0 it, whichever it is, and the other the opposite.
        return np.zeros(a.shape, np.uint8), (c, other)
    light, dark = sorted(values, key=lambda v: -lum(rgb[v]))
    return (a == dark).astype(np.uint8), (rgb[light], rgb[dark])


def _save(im: Image.Image, fp, filename) -> None:
    if im.mode == "1":
        bits = np.asarray(im) == 0  # black pixels are ink, bit 1
        colours = (_WHITE, _BLACK)
    elif im.mode in ("L", "P"):
        bits, colours = _two_colours(im)
    else:
        raise ValueError(f"cannot write mode {im.mode} as VELM; convert to mode '1' first, e.g. im.convert('1')")
    dpi = im.encoderinfo.get("dpi") or im.info.get("dpi") or (200, 200)
    xres, yres = (int(round(float(d))) for d in dpi)
    packed = np.ascontiguousarray(np.packbits(bits.astype(bool), axis=1))
    width = im.size[0]
    encoded = _velm.write(None, _display(fp) if fp else str(filename), packed, width, xres, yres, 1, colours)
    fp.write(encoded)


Image.register_open(FORMAT, VelmImageFile, _accept)
Image.register_decoder(FORMAT, VelmDecoder)
Image.register_save(FORMAT, _save)
Image.register_extensions(FORMAT, [".velm", ".vlm"])
Image.register_mime(FORMAT, "image/x-velm")
