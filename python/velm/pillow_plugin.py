# Pillow 9.4 declares no types: mypy takes them from its code, which sets
# attributes it does not declare (_size, _exclusive_fp, core) and returns
# nothing from the PyDecoder.decode a decoder overrides.
# mypy: disable-error-code="has-type,attr-defined,override"
"""The Pillow plugin for VELM images, registered by ``import velm``.

It works as Pillow's own plugins do, on Debian's Pillow 9.4 and on current
releases. Opening gives mode "1" when the file's colours are black and
white, mode "P" with a two-entry palette otherwise; ``im.info["dpi"]`` is
the resolution and the EXIF orientation (``im.getexif()[0x0112]``, so that
``ImageOps.exif_transpose`` turns the page) is 1 for a top-down page and 4
for one stored otherwise, as the TIFF files the project writes state it.
Opening reads only the header (the library describes the whole file, so
every header it takes opens here too); pixels are decoded on ``load()``,
from the file object Pillow holds (never by opening the file's name again),
or fed through ``ImageFile.Parser``. ``Image.MAX_IMAGE_PIXELS`` applies as
for every format Pillow opens, and on ``load()`` twice it (the size at
which Pillow refuses an image) is the library's pixel limit. Damaged data
raises ``velm.Error`` with the cause and row; with
``ImageFile.LOAD_TRUNCATED_IMAGES`` set, the rows before the damage are
kept and the rest are paper. ``verify()`` decodes the stream and raises
``velm.Error`` with the cause and row of any damage.

Saving (``im.save("x.velm")`` or ``im.save(f, format="VELM")``) takes mode
"1", and images of modes "L", "LA", "P", "RGB", "RGBA", "I;16" and "I"
(16-bit grey as Pillow 9.4 opens it, samples 0-65535) of at most two
colours, by the rules ``velm encode`` follows (alpha on white
paper, the darker colour ink); a third colour raises ``ValueError``, any
other mode ``OSError``: convert it first (``im.convert("1")``). An image
opened from a VELM file is saved with its bits and colours as they were.
The ``dpi`` option, else ``im.info["dpi"]``, else 200, gives the resolution
(as ``velm.write`` takes it). The orientation of the ``exif`` option, else of
the image's EXIF, is kept as the file can say it: 1 (top-down) and 4
(bottom-up, stored "other") are stored as they are, and a page of any
other orientation (2, 3, 5-8: mirrored or turned) is saved turned upright
and stored as 1, so that it opens as it was shown (a quarter turn swaps
the dpi's two values). Every image saved opens again, one of no pixels too.
"""
from __future__ import annotations

import contextlib
import io
import os
from typing import IO, Any, Iterator, Optional, Tuple, Union

import numpy as np
from PIL import Image, ImageFile, ImagePalette

from . import Error, _velm, write

FORMAT = "VELM"
EXTENSIONS = [".velm", ".vlm"]  # as the desktop's MIME type and loader list them
_WHITE, _BLACK = (255, 255, 255), (0, 0, 0)
_ORIENTATION = 0x0112  # EXIF's (and TIFF's) Orientation tag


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
def _whole_file(fp: IO[bytes]) -> Iterator[Union[bytes, memoryview]]:
    """The bytes of the whole file behind fp, for the library to read: an
    io.BytesIO's in place, else all fp reads from its start. Always the
    file object Pillow holds, never the file's name opened again: the name
    may since have gone or been given to another file."""
    if type(fp) is io.BytesIO:  # a subclass may read otherwise
        view = fp.getbuffer()
        try:
            yield view
        finally:
            view.release()
        return
    fp.seek(0)
    yield fp.read()


def _describe(fp: IO[bytes], display: bytes) -> Tuple[Any, ...]:
    """The library's description of the file open() was given."""
    if type(fp) is io.BytesIO:
        with _whole_file(fp) as data:
            return _velm.describe(None, data, display)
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
    with _whole_file(fp) as data:
        return _velm.describe(None, data, display)


def _display(f: Any, filename: Any = None) -> bytes:
    """What errors call the file, in the file system's bytes."""
    name = filename or getattr(f, "name", None)
    return os.fsencode(name) if isinstance(name, (str, bytes, os.PathLike)) and name else b"<file object>"


def _exif_orientation(orientation: int) -> bytes:
    """EXIF holding the orientation alone, as im.info["exif"] holds it."""
    exif = Image.Exif()
    exif[_ORIENTATION] = orientation
    return exif.tobytes()


class VelmImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "VELM bilevel image"
    # Pickling and copy.deepcopy make the image again through Pillow's
    # __setstate__, which runs Image.__init__ alone: whatever load() reads
    # must have its value without this class's __init__, as a class
    # attribute.
    _empty_size: Optional[Tuple[int, int]] = None

    def __init__(self, fp: Any = None, filename: Any = None) -> None:
        # Pillow refuses, once _open returns, any image that is 0 pixels
        # wide or high; such a file is sound and the library reads it, so
        # the check is shown a size of at least 1 x 1 and the image gets
        # its own size after it.
        self._empty_size = None
        super().__init__(fp, filename)
        if self._empty_size is not None:
            self._size = self._empty_size

    def _open(self) -> None:
        display = _display(self.fp, self.filename)
        try:
            about = _describe(self.fp, display)
        except Error as e:
            raise SyntaxError(f"not a VELM file: {e.cause}") from None
        _, width, height, _, xres, yres, orientation, colours, _, _ = about
        self.info["dpi"] = (xres, yres)
        self.info["velm_colours"] = colours
        self.info["exif"] = _exif_orientation(orientation)
        if colours == (_WHITE, _BLACK):
            mode, rawmode = "1", "1;I"
        elif colours == (_BLACK, _WHITE):
            mode, rawmode = "1", "1"
        else:
            mode, rawmode = "P", "P;1"
            # (Pillow 9.4 declares no types: its functions are taken as Any.)
            palette: Any = ImagePalette
            self.palette = palette.raw("RGB", bytes(colours[0]) + bytes(colours[1]))
        # Pillow 10.1 and later keep the mode behind a read-only property.
        if hasattr(self, "_mode"):
            self._mode = mode
        else:
            self.mode = mode
        if width and height:
            self._size = (width, height)
            self.tile = [(FORMAT, (0, 0, width, height), 0, (rawmode,))]
        else:
            self._empty_size = (width, height)
            self._size = (max(width, 1), max(height, 1))
            self.tile = []  # nothing to decode: load() makes the empty image

    def load(self) -> Any:
        base: Any = super()
        if self._empty_size is None:
            return base.load()
        # An image of no pixels has no rows to give, but its stream is
        # decoded all the same, as every other door decodes it: damage fails
        # the load (LOAD_TRUNCATED_IMAGES keeps it, warning). Its core image
        # is made here (Pillow 10.1 and later keep it as _im, and im may not
        # be read before it exists), and the file Pillow opened is closed as
        # a decode closes it.
        if self.fp is not None:
            with _whole_file(self.fp) as data:
                _velm.read(None, data, _display(self.fp, self.filename), _limit(),
                           bool(ImageFile.LOAD_TRUNCATED_IMAGES))
        if vars(self).get("_im", vars(self).get("im")) is None:
            self.im = Image.core.new(self.mode, self.size)
        pixels = base.load()
        if self.fp is not None:
            if self._exclusive_fp and self._close_exclusive_fp_after_loading:
                self.fp.close()
            self.fp = None
        return pixels

    def verify(self) -> None:
        """Decodes the whole stream: raises velm.Error with the cause and
        the row where it is damaged."""
        with _whole_file(self.fp) as data:
            _velm.check(None, data, _display(self.fp, self.filename), _limit())
        super().verify()


class VelmDecoder(ImageFile.PyDecoder):
    """Decodes the whole file at once: pulled from the file object Pillow
    holds on load(), or pushed in pieces by ImageFile.Parser."""
    _pulls_fd = True

    def init(self, args: Any) -> None:
        super().init(args)
        self._fed = bytearray()
        self._tried = 0  # how much had been fed at the last try

    def decode(self, buffer: bytes) -> Tuple[int, int]:
        if self.fd is not None:
            with _whole_file(self.fd) as data:
                self._decode(data, _display(self.fd), ImageFile.LOAD_TRUNCATED_IMAGES)
            return -1, 0
        # Fed by ImageFile.Parser, which never says where the file ends: the
        # pieces are kept, and decoded whenever what has come is twice what
        # was there at the last try (so that the work stays in proportion
        # to the file) and when an empty piece comes. Until then damage may
        # only be the part yet to come; a file that never decodes leaves
        # close() to raise "image was incomplete", whatever
        # LOAD_TRUNCATED_IMAGES says, as for a cut PBM.
        self._fed += buffer
        end = not buffer
        if not end and len(self._fed) < 2 * self._tried:
            return len(buffer), 0
        self._tried = len(self._fed)
        try:
            self._decode(self._fed, b"<file object>", False)
        except Error as e:
            if end or e.code != _velm.ERR_READ_FAILED:
                raise
            return len(buffer), 0  # the rest has yet to come
        return -1, 0

    def _decode(self, data: Any, display: bytes, lenient: bool) -> None:
        # Damaged data raises; lenient (LOAD_TRUNCATED_IMAGES) keeps the
        # rows before it and makes the rest paper, as the tool's --lenient
        # does.
        packed, _, _, _ = _velm.read(None, data, display, _limit(), bool(lenient))
        width, height = self.state.xsize, self.state.ysize
        if packed.shape != (height, (width + 7) // 8):
            raise Error("the image's size changed between open and load", _velm.ERR_INVALID_ARGUMENT)
        self.set_as_raw(packed.tobytes(), self.args[0])


# The modes whose pixels the colour rules take as samples, and the largest
# sample of each.
_SAMPLE_MODES = {"L": 255, "LA": 255, "RGB": 255, "RGBA": 255, "I;16": 65535, "I;16L": 65535, "I;16B": 65535,
                 # Pillow 9.4 opens a 16-bit grey PNG as "I" (32-bit
                 # integers) where later releases give "I;16": its samples
                 # are taken as 16-bit ones, and any outside 0-65535 refused.
                 "I": 65535}


def _two_colours(im: Image.Image) -> Tuple[Any, Any]:
    """(bits, colours) of an image of at most two colours, by the colour
    rules every reader of other formats follows (alpha composited on white,
    the darker colour ink, bit 1; a one-colour page is paper when light)."""
    # A transparent colour (a PNG's tRNS, as im.info["transparency"] holds
    # it) is alpha, as the tool reads it from the PNG Pillow would write.
    transparent = "transparency" in im.info
    if im.mode == "P":
        im = im.convert("RGBA" if transparent else "RGB")  # the palette's colours
    elif transparent and im.mode in ("L", "RGB"):
        im = im.convert("LA" if im.mode == "L" else "RGBA")
    mode = im.mode
    a = np.asarray(im)
    if mode == "I":
        if a.size and (a.min() < 0 or a.max() > 65535):
            raise ValueError(f"cannot write this mode I image as VELM: samples from {a.min()} to {a.max()}, "
                             "outside the 16-bit 0-65535 a grey image holds; convert it first, e.g. im.convert('1')")
        a = a.astype(np.uint16)
    channels = a.shape[2] if a.ndim == 3 else 1
    samples = np.ascontiguousarray(a.reshape(a.shape[:2] + (channels,)),
                                   dtype=np.uint16 if _SAMPLE_MODES[mode] > 255 else np.uint8)
    packed, colours, third, refused = _velm.two_colours(samples, _SAMPLE_MODES[mode])
    if refused is not None:
        raise ValueError(f"cannot write this mode {mode} image as VELM: {refused}")
    if third is not None:
        raise ValueError(f"cannot write a mode {mode} image of more than two colours as VELM (a third colour at "
                         f"{third[0]},{third[1]}); convert it first, e.g. im.convert('1')")
    assert packed is not None  # neither refused nor of a third colour
    width = samples.shape[1]
    bits = np.unpackbits(packed, axis=1, count=width) if width else np.zeros(samples.shape[:2], np.uint8)
    return bits, colours


def _entry(im: Image.Image, pal: Any, v: int) -> Tuple[int, int, int]:
    """Palette entry v as it shows: its alpha (a PNG's tRNS, Pillow's
    info["transparency"]) laid on white, as every reader of the tool takes
    a palette."""
    rgb = (pal[3 * v], pal[3 * v + 1], pal[3 * v + 2]) if len(pal) >= 3 * v + 3 else (v, v, v)
    t = im.info.get("transparency")
    if isinstance(t, int):
        alpha = 0 if t == v else 255
    elif isinstance(t, (bytes, bytearray)):
        alpha = t[v] if v < len(t) else 255
    else:
        return rgb
    return _velm.over_white(rgb, alpha)


def _palette_bits(im: Image.Image) -> Optional[Tuple[Any, Any]]:
    """(bits, colours) of a mode "P" image that uses only entries 0 and 1 of
    a palette of at least two: the entries are the bit values, as a VELM
    file opens; None for any other."""
    pal = im.getpalette() or []
    if len(pal) < 6:
        return None
    a = np.asarray(im)
    if a.size and a.max() > 1:
        return None
    colours = (_entry(im, pal, 0), _entry(im, pal, 1))
    if colours[0] == colours[1] and "transparency" in im.info:
        return None  # entries told apart only by alpha: the colour rules decide, as the tool's do
    return a.astype(np.uint8), colours


def _bits_and_colours(im: Image.Image) -> Tuple[Any, Any]:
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
    if im.mode == "P" or im.mode in _SAMPLE_MODES:
        return _two_colours(im)
    # As Pillow's own plugins refuse a mode they cannot hold.
    raise OSError(f"cannot write mode {im.mode} as VELM; convert it to mode '1' first, e.g. im.convert('1')")


def _encoderinfo(im: Image.Image) -> Any:
    """The options of the save under way (which Pillow sets on the image)."""
    return getattr(im, "encoderinfo", {})


def _dpi(im: Image.Image) -> Tuple[int, int]:
    dpi = _encoderinfo(im).get("dpi") or im.info.get("dpi") or (_velm.DEFAULT_RESOLUTION,) * 2
    try:
        xres, yres = (int(round(float(d))) for d in dpi)
    except (TypeError, ValueError):
        raise TypeError(f"save: dpi must be two numbers, not {dpi!r}") from None
    return xres, yres


def _orientation(im: Image.Image) -> int:
    """The EXIF orientation of the exif option (bytes or an Image.Exif),
    else of the image: 1 (top-down) to 8, which the file stores as
    velm encode --orientation does. A value outside 1 to 8 says nothing,
    as ImageOps.exif_transpose takes it."""
    given = _encoderinfo(im).get("exif")
    if given is None:
        exif = im.getexif()
    elif isinstance(given, Image.Exif):
        exif = given
    else:
        exif = Image.Exif()
        exif.load(bytes(given))
    value = exif.get(_ORIENTATION, 1)
    return value if isinstance(value, int) and 1 <= value <= 8 else 1


def _save(im: Image.Image, fp: IO[bytes], filename: Any) -> None:
    bits, colours = _bits_and_colours(im)
    xres, yres = _dpi(im)
    orientation = _orientation(im)
    if orientation not in (1, 4):
        # The file says only "top-down" or "other", and "other" opens as
        # 4 (bottom-up): a page mirrored or turned any other way is saved
        # as it is meant to be seen, top-down, as the TIFF reader turns
        # such a page (a quarter turn swaps the resolutions too).
        width = bits.shape[1]
        turned = _velm.upright(np.ascontiguousarray(np.packbits(bits, axis=1)), width, orientation)
        if orientation >= 5:
            width, xres, yres = bits.shape[0], yres, xres
        bits = np.unpackbits(turned, axis=1, count=width) if width else np.zeros(turned.shape, np.uint8)
        orientation = 1
    # velm.write checks the resolution and colours as the tool does.
    fp.write(write(None, bits, xres=xres, yres=yres, colours=colours, orientation=orientation))


Image.register_open(FORMAT, VelmImageFile, _accept)
Image.register_decoder(FORMAT, VelmDecoder)
Image.register_save(FORMAT, _save)
Image.register_extensions(FORMAT, EXTENSIONS)
Image.register_mime(FORMAT, "image/x-velm")
