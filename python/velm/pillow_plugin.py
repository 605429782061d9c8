"""The Pillow plugin for VELM images, registered by ``import velm``.

Opening gives mode "1" when the file's colours are black and white, mode "P"
with a two-entry palette otherwise; ``im.info["dpi"]`` is the resolution.
Opening reads only the header (the library describes the whole file, so
every header it takes opens here too); pixels are decoded on ``load()``.
``Image.MAX_IMAGE_PIXELS`` applies as for every format Pillow opens, and on
``load()`` twice it (the size at which Pillow refuses an image) is the
library's pixel limit. ``verify()`` decodes the stream and raises
``velm.Error`` with the cause and row of any damage.

Saving (``im.save("x.velm")`` or ``im.save(f, format="VELM")``) takes mode
"1", and modes "L" and "P" of at most two colours; any other image needs an
explicit conversion first (``im.convert("1")``). An image opened from a VELM
file is saved with its bits and colours as they were. The ``dpi`` option,
else ``im.info["dpi"]``, else 200, gives the resolution (1 to 65535).
"""
from __future__ import annotations

import contextlib
import io
import os

import numpy as np
from PIL import Image, ImageFile, ImagePalette

from . import Error, _velm, write

FORMAT = "VELM"
EXTENSIONS = [".velm", ".vlm"]  # as the desktop's MIME type and loader list them
_WHITE, _BLACK = (255, 255, 255), (0, 0, 0)


def _accept(prefix: bytes) -> bool:
    # The library decides what is a file of the format, from the first
    # bytes Pillow has read (a header cut short at them still counts). A
    # library that cannot load takes nothing, so that Pillow goes on to the
    # other formats.
    try:
        return _velm.recognises(prefix)
    except Error:
        return False


def _limit() -> int:
    """The library's pixel limit for a load: the size at which Pillow's own
    check refuses an image (twice MAX_IMAGE_PIXELS), 0 when it has none."""
    most = Image.MAX_IMAGE_PIXELS
    return 0 if most is None else 2 * int(most)


# How much of a file object open() shows the library first: every header
# that ends within it describes from it alone.
_FIRST_BYTES = 64


@contextlib.contextmanager
def _whole_file(fp, filename):
    """(path, data) of the whole file, for the library to read: the path
    Pillow opened, the bytes of an io.BytesIO in place, else all of fp."""
    if filename and isinstance(filename, (str, bytes, os.PathLike)):
        yield os.fsencode(filename), None
        return
    if type(fp) is io.BytesIO:  # a subclass may read otherwise
        view = fp.getbuffer()
        try:
            yield None, view
        finally:
            view.release()
        return
    fp.seek(0)
    yield None, fp.read()


def _describe(fp, filename):
    """The library's description of the file open() was given."""
    display = _display(fp, filename)
    if filename or type(fp) is io.BytesIO:
        with _whole_file(fp, filename) as (path, data):
            return _velm.describe(path, data, display)
    # Any other file object: its first bytes, which hold the header of most
    # files and whose file size only makes a header fail sooner; on any
    # refusal the whole file says.
    fp.seek(0)
    first = fp.read(_FIRST_BYTES)
    try:
        return _velm.describe(None, first, display)
    except Error:
        if len(first) < _FIRST_BYTES:
            raise
    with _whole_file(fp, filename) as (path, data):
        return _velm.describe(path, data, display)


def _display(f, filename=None) -> bytes:
    """What errors call the file, in the file system's bytes."""
    name = filename or getattr(f, "name", None)
    return os.fsencode(name) if isinstance(name, (str, bytes, os.PathLike)) and name else b"<file object>"


class VelmImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "VELM bilevel image"

    def _open(self) -> None:
        try:
            about = _describe(self.fp, self.filename)
        except Error as e:
            if e.code in (_velm.ERR_OPEN_FAILED,):
                raise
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
        self.tile = [(FORMAT, (0, 0) + self.size, 0, (rawmode, self.filename))]

    def verify(self) -> None:
        """Decodes the whole stream: raises velm.Error with the cause and
        the row where it is damaged."""
        with _whole_file(self.fp, self.filename) as (path, data):
            _velm.check(path, data, _display(self.fp, self.filename), _limit())
        super().verify()


class VelmDecoder(ImageFile.PyDecoder):
    """Decodes the whole file at once, from the file Pillow opened."""
    _pulls_fd = True

    def decode(self, buffer: bytes):
        rawmode, filename = self.args[0], self.args[1]
        with _whole_file(self.fd, filename) as (path, data):
            packed, _ = _velm.read(path, data, _display(self.fd, filename), _limit())
        width, height = self.state.xsize, self.state.ysize
        if packed.shape != (height, (width + 7) // 8):
            raise Error("the image's size changed between open and load", _velm.ERR_INVALID_ARGUMENT)
        self.set_as_raw(packed.tobytes(), rawmode)
        return -1, 0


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
        rgb = {v: _entry(im, pal, v) for v in values}

    if len(values) == 1:
        c = rgb[values[0]]
        # One colour: paper when light, ink when dark, as every reader of
        # other formats stores such a page.
        colours = _velm.one_colour_page(c)
        return np.full(a.shape, 0 if colours[0] == c else 1, np.uint8), colours
    # The host's rule picks the ink: the darker, the second when equally light.
    first, second = values
    dark, light = (second, first) if _velm.ink_bit(rgb[first], rgb[second]) == 1 else (first, second)
    return (a == dark).astype(np.uint8), (rgb[light], rgb[dark])


def _entry(im: Image.Image, pal, v: int):
    """Palette entry v as it shows: its alpha (a PNG's tRNS, Pillow's
    info["transparency"]) laid on white, as every reader of the tool takes
    a palette."""
    rgb = tuple(pal[3 * v:3 * v + 3]) if len(pal) >= 3 * v + 3 else (v, v, v)
    t = im.info.get("transparency")
    if isinstance(t, int):
        alpha = 0 if t == v else 255
    elif isinstance(t, (bytes, bytearray)):
        alpha = t[v] if v < len(t) else 255
    else:
        return rgb
    return _velm.over_white(rgb, alpha)


def _palette_bits(im: Image.Image):
    """(bits, colours) of a mode "P" image that uses only entries 0 and 1 of
    a palette of at least two: the entries are the bit values, as a VELM
    file opens; None for any other."""
    pal = im.getpalette() or []
    if len(pal) < 6:
        return None
    a = np.asarray(im)
    if a.size and a.max() > 1:
        return None
    return a.astype(np.uint8), (_entry(im, pal, 0), _entry(im, pal, 1))


def _bits_and_colours(im: Image.Image):
    if im.mode == "1":
        white = np.asarray(im)
        if im.info.get("velm_colours") == (_BLACK, _WHITE):
            # Opened from a file whose bit 1 is white: kept so.
            return white.astype(np.uint8), (_BLACK, _WHITE)
        return (~white).astype(np.uint8), (_WHITE, _BLACK)  # black pixels are ink, bit 1
    if im.mode == "P":
        kept = _palette_bits(im)
        if kept is not None:
            return kept
    if im.mode in ("L", "P"):
        return _two_colours(im)
    raise ValueError(f"cannot write mode {im.mode} as VELM; convert to mode '1' first, e.g. im.convert('1')")


def _dpi(im: Image.Image):
    dpi = im.encoderinfo.get("dpi") or im.info.get("dpi") or (200, 200)
    try:
        xres, yres = (int(round(float(d))) for d in dpi)
    except (TypeError, ValueError):
        raise TypeError(f"save: dpi must be two numbers, not {dpi!r}") from None
    return xres, yres


def _save(im: Image.Image, fp, filename) -> None:
    bits, colours = _bits_and_colours(im)
    xres, yres = _dpi(im)
    # velm.write checks the resolution and colours as the tool does.
    fp.write(write(None, bits, xres=xres, yres=yres, colours=colours))


Image.register_open(FORMAT, VelmImageFile, _accept)
Image.register_decoder(FORMAT, VelmDecoder)
Image.register_save(FORMAT, _save)
Image.register_extensions(FORMAT, EXTENSIONS)
Image.register_mime(FORMAT, "image/x-velm")
