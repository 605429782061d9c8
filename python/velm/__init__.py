"""Read and write VELM bilevel images from Python.

The format holds 1-bit images: every pixel is bit value 0 or 1, and the
file's two palette colours say what each value looks like (by default 0 is
white paper and 1 is black ink).

Functions
---------
info(src)                 -> Info: the header fields, reading only the header
read(src)                 -> Decoded(pixels, palette, info)
write(dst, pixels, ...)   -> None, or the encoded bytes when dst is None
rows(src)                 -> Rows: an iterator of uint8 rows, one at a time

Every ``src`` may be a path (str, bytes or os.PathLike), a binary file object
(read from its current position to its end) or the file's bytes (bytes,
bytearray, memoryview; bytes are taken as a path only when they do not begin
like the format, are not empty, hold no NUL and are at most 4096 bytes long).
Every ``dst`` may be a path (written to a temporary
file beside it and renamed into place, so a failure leaves nothing behind),
a binary file object (written at its position) or None.

Pixel arrays are numpy arrays of shape (height, width) and dtype uint8 holding
0 and 1, the bit values; ``write`` takes any 2-D array and stores nonzero as 1.

Failures raise ``velm.Error``, an ``OSError`` with ``code``, ``code_name``,
``path`` and ``row``. A damaged file always raises; no half image is returned.

Decoding and encoding release the GIL, so threads convert in parallel.

Importing velm registers the Pillow plugin ("VELM", extensions .velm and
.vlm) when Pillow is installed: ``PIL.Image.open("page.velm")``.
"""
from __future__ import annotations

import io
import os
from typing import Any, BinaryIO, Iterator, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np

from . import _velm

__all__ = ["Error", "Info", "Decoded", "Rows", "info", "read", "write", "rows", "WHITE", "BLACK",
           "DEFAULT_MAX_PIXELS"]
from ._version import __version__  # written by the build from the project version

Colour = Tuple[int, int, int]
Source = Union[str, bytes, "os.PathLike[Any]", BinaryIO, bytearray, memoryview]
Target = Union[str, bytes, "os.PathLike[Any]", BinaryIO, None]

WHITE: Colour = (255, 255, 255)
BLACK: Colour = (0, 0, 0)

#: ``read`` refuses images of more pixels than this unless told otherwise
#: (a header can claim any size; the array needs a byte a pixel).
DEFAULT_MAX_PIXELS = 1 << 30


class Error(OSError):
    """A file could not be described, decoded or encoded.

    Attributes:
        code: the result code (negative; 0 for "not a file of this format").
        code_name: its name, e.g. ``"VELM_ERR_READ_FAILED"``.
        path: the file it concerns (its path, or the name of a file object),
            or None.
        row: the row where the damage showed, or None.
        cause: the message without the file and the row.
    """

    def __init__(self, message: str, code: int = _velm.ERR_INVALID_ARGUMENT, code_name: str = "",
                 path: Union[str, bytes, None] = None, row: Optional[int] = None, cause: str = "") -> None:
        super().__init__(message)
        self.code = code
        self.code_name = code_name or _velm.code_name(code)
        if isinstance(path, bytes):
            path = os.fsdecode(path) if path else None
        self.path = path
        self.row = row
        self.cause = cause or message

    def __str__(self) -> str:
        return self.args[0] if self.args else ""

    def __reduce__(self):  # survives pickling (between processes of a cluster)
        return (type(self), (self.args[0], self.code, self.code_name, self.path, self.row, self.cause))


_velm._set_error_class(Error)


class Info(NamedTuple):
    """What a file's header says, and its sizes."""
    header_kind: str            #: "short" (28 bytes) or "long" (44 bytes)
    width: int
    height: int
    bits_per_pixel: int
    xres: int                   #: horizontal resolution, dots per inch
    yres: int                   #: vertical resolution, dots per inch
    orientation: int            #: 1 top-down, 4 other
    colours: Tuple[Colour, Colour]  #: RGB of bit values 0 and 1
    file_size: int
    stream_size: int            #: bytes of coded data behind the header

    @property
    def size(self) -> Tuple[int, int]:
        """(width, height), as Pillow gives it."""
        return (self.width, self.height)

    @property
    def dpi(self) -> Tuple[int, int]:
        return (self.xres, self.yres)


class Decoded(NamedTuple):
    """What ``read`` returns."""
    pixels: np.ndarray              #: (height, width) uint8 of 0 and 1
    palette: Tuple[Colour, Colour]  #: RGB of bit values 0 and 1
    info: Info


def _place(src: Any, what: str) -> Tuple[Optional[bytes], Any, str]:
    """(file name as bytes, None, display) or (None, buffer, display)."""
    if isinstance(src, (str, bytes, os.PathLike)) and not isinstance(src, (bytearray, memoryview)):
        if isinstance(src, bytes) and _looks_like_data(src):
            return None, src, "<bytes>"
        name = os.fsencode(src)
        if not name:
            raise Error(f"{what}: empty file name", _velm.ERR_INVALID_ARGUMENT)
        return name, None, os.fsdecode(name)
    if isinstance(src, (bytearray, memoryview)):
        return None, src, "<bytes>"
    if hasattr(src, "read"):
        data = src.read()
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError(f"{what}: the file object must be opened in binary mode")
        return None, data, _display_name(src)
    raise TypeError(f"{what}: expected a path, a binary file object or bytes, not {type(src).__name__}")


def _looks_like_data(b: bytes) -> bool:
    # Bytes are a file's contents when they start as the format does or
    # cannot be a file name (empty, a NUL byte, or longer than any path).
    return not b or b[:3] == b"ZQW" or b"\0" in b or len(b) > 4096


def _display_name(f: Any) -> str:
    name = getattr(f, "name", None)
    if isinstance(name, (str, bytes)):
        return os.fsdecode(name)
    return "<file object>"


def _info(t: tuple) -> Info:
    return Info(*t)


def info(src: Source) -> Info:
    """The header fields of a file; reads no pixels.

    >>> velm.info("page.velm").size
    (1728, 2200)
    """
    path, data, display = _place(src, "info")
    return _info(_velm.describe(path, data, display))


def read(src: Source, *, max_pixels: Optional[int] = DEFAULT_MAX_PIXELS) -> Decoded:
    """Decodes a whole image.

    Returns ``Decoded(pixels, palette, info)``: pixels an (height, width)
    uint8 array of bit values 0 and 1, palette the RGB colours of 0 and 1.
    Images of more than ``max_pixels`` pixels (None: no limit) are refused
    with ``velm.Error`` before anything is allocated.
    """
    path, data, display = _place(src, "read")
    packed, about = _velm.read(path, data, display, max_pixels or 0)
    about = _info(about)
    if packed is None:
        raise Error(f"{display}: {about.width}x{about.height} pixels are more than max_pixels ({max_pixels})",
                    _velm.ERR_PIXEL_LIMIT, path=display, cause="image larger than max_pixels")
    pixels = np.unpackbits(packed, axis=1, count=about.width) if about.width else \
        np.zeros((about.height, 0), np.uint8)
    return Decoded(pixels, about.colours, about)


def _packed(pixels: Any) -> Tuple[np.ndarray, int]:
    a = np.asarray(pixels)
    if a.ndim != 2:
        raise ValueError(f"write: expected a 2-D array of bit values, not one of shape {a.shape}")
    bits = a if a.dtype == np.bool_ else a != 0
    return np.ascontiguousarray(np.packbits(bits, axis=1)), a.shape[1]


def write(dst: Target, pixels: Any, *, xres: int = 200, yres: Optional[int] = None,
          colours: Sequence[Colour] = (WHITE, BLACK), orientation: int = 1) -> Optional[bytes]:
    """Encodes a (height, width) array of bit values (nonzero is 1).

    ``xres``/``yres`` are the resolution in dots per inch (``yres`` defaults
    to ``xres``); ``colours`` the RGB colours of bit values 0 and 1. With a
    path, the file appears only once complete; with a file object, the
    bytes are written at its position; with None, they are returned.
    """
    packed, width = _packed(pixels)
    colours = tuple(tuple(int(v) for v in c) for c in colours)
    if len(colours) != 2 or any(len(c) != 3 or not all(0 <= v <= 255 for v in c) for c in colours):
        raise ValueError(f"write: colours must be two (r, g, b) triples of 0-255, not {colours}")
    yres = xres if yres is None else yres
    if dst is None or hasattr(dst, "write"):
        display = "<bytes>" if dst is None else _display_name(dst)
        encoded = _velm.write(None, display, packed, width, xres, yres, orientation, colours)
        if dst is None:
            return encoded
        dst.write(encoded)
        return None
    if isinstance(dst, (str, bytes, os.PathLike)):
        name = os.fsencode(dst)
        _velm.write(name, os.fsdecode(name), packed, width, xres, yres, orientation, colours)
        return None
    raise TypeError(f"write: expected a path, a binary file object or None, not {type(dst).__name__}")


class Rows:
    """Rows of an image one at a time: each a (width,) uint8 array of bit
    values. Memory does not grow with the height (a file object or bytes are
    held whole, coded). Use as an iterator, best in a ``with`` block; a
    damaged file raises ``velm.Error`` at the row where it shows.
    """

    def __init__(self, src: Source) -> None:
        path, data, display = _place(src, "rows")
        self._reader = _velm.Reader(path, data, display)
        self.info: Info = _info(self._reader.info)

    def __iter__(self) -> "Rows":
        return self

    def __next__(self) -> np.ndarray:
        row = self._reader.next()
        if row is None:
            raise StopIteration
        return np.unpackbits(np.frombuffer(row, np.uint8), count=self.info.width)

    def close(self) -> None:
        self._reader.close()

    def __enter__(self) -> "Rows":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()


def rows(src: Source) -> Rows:
    """Streams the rows of an image: ``for row in velm.rows(src): ...``."""
    return Rows(src)


try:
    from . import pillow_plugin as _pillow_plugin  # noqa: F401  (registers the plugin)
except ImportError:  # Pillow is optional
    pass
