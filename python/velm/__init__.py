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
check(src)                -> Info, once the whole stream has decoded cleanly
convert(src, dst, ...)    -> None: a whole file, any format velm reads into any
                             it writes, as ``velm convert`` converts it

Every ``src`` may be a path (str, bytes or os.PathLike, as Pillow's
``Image.open`` takes one: ``bytes`` are always a file name), a binary file
object (read from its current position to its end) or the file's contents as
a buffer other than ``bytes`` (``memoryview(data)``, bytearray, a numpy
array...; a strided view is copied). So ``velm.read(memoryview(data))`` or
``velm.read(io.BytesIO(data))`` reads what ``velm.write(None, ...)``
returned; ``bytes`` that begin as a file of the format does are refused with
``TypeError``, saying so, rather than looked up as a name.
Every ``dst`` may be a path (written to a temporary
file beside it and renamed into place, so a failure leaves nothing behind),
a binary file object (written at its position) or None.

Pixel arrays are numpy arrays of shape (height, width) and dtype uint8 holding
0 and 1, the bit values; ``write`` takes any 2-D array and stores nonzero as 1.

Failures raise ``velm.Error``, an ``OSError`` with ``code``, ``code_name``,
``path``, ``row`` and ``cause`` (a file that cannot be opened raises one that
is also ``FileNotFoundError``, ``PermissionError``, ..., with ``errno``).
A damaged file raises; no half image is returned unless ``read`` is asked
to be lenient.

Decoding and encoding release the GIL, so threads convert in parallel.

Importing velm registers the Pillow plugin ("VELM", extensions .velm and
.vlm) when Pillow is installed: ``PIL.Image.open("page.velm")``.
"""
from __future__ import annotations

import errno as _errno
import io
import os
import sys
import warnings
from typing import Any, BinaryIO, Iterator, NamedTuple, Optional, Sequence, Tuple, Union, overload

import numpy as np
from numpy.typing import NDArray

from . import _velm

__all__ = ["__version__", "check", "Error", "InvalidArgument", "FileNotFound", "PermissionDenied", "IsADirectory", "NotADirectory", "Info", "Decoded", "Rows", "info", "read", "write", "rows", "WHITE", "BLACK",
           "DEFAULT_MAX_PIXELS", "DEFAULT_RESOLUTION"]
from ._version import __version__ as __version__  # written by the build from the project version

Colour = Tuple[int, int, int]
Source = Union[str, bytes, "os.PathLike[Any]", BinaryIO, bytearray, memoryview]
Target = Union[str, bytes, "os.PathLike[Any]", BinaryIO, None]

WHITE: Colour = (255, 255, 255)
BLACK: Colour = (0, 0, 0)

#: ``read`` and ``rows`` refuse images of more pixels than this unless told
#: otherwise (a header can claim any size): the host library's own limit.
DEFAULT_MAX_PIXELS: int = _velm.DEFAULT_MAX_PIXELS


class Error(OSError):
    """A file could not be described, decoded or encoded.

    Attributes:
        code: the result code (negative; 0 for "not a file of this format").
        code_name: its name, e.g. ``"VELM_ERR_READ_FAILED"``.
        path: the file it concerns (its path, or the name of a file object),
            or None.
        row: the row where the damage showed, or None.
        cause: the message without the file and the row.

    A file that cannot be opened or created raises the subclass that is
    also the matching ``OSError`` (``FileNotFoundError``,
    ``PermissionError``, ...), with ``errno``, ``strerror`` and ``filename``.
    """

    def __init__(self, message: str, code: int = _velm.ERR_INVALID_ARGUMENT, code_name: str = "",
                 path: Union[str, bytes, None] = None, row: Optional[int] = None, cause: str = "",
                 errno: Optional[int] = None) -> None:
        super().__init__(message)
        self.code = code
        self.code_name = code_name or _velm.code_name(code)
        if isinstance(path, bytes):
            path = os.fsdecode(path) if path else None
        self.path = path
        self.row = row
        self.cause = cause or message
        if errno is not None:
            self.errno, self.strerror, self.filename = errno, os.strerror(errno), path

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""

    def __reduce__(self) -> Tuple[Any, Tuple[Any, ...]]:  # survives pickling (between processes of a cluster)
        return (type(self), (self.args[0], self.code, self.code_name, self.path, self.row, self.cause, self.errno))


class InvalidArgument(Error, ValueError):
    """An option outside its range or not understood (``VELM_ERR_INVALID_ARGUMENT``),
    in the host library's words: the same range every front end has."""


class FileNotFound(Error, FileNotFoundError):
    """A file to read, or the folder to write into, does not exist."""


class PermissionDenied(Error, PermissionError):
    """The file may not be read, or the folder not written to."""


class IsADirectory(Error, IsADirectoryError):
    """A folder was named where a file was wanted."""


class NotADirectory(Error, NotADirectoryError):
    """A part of the path that should be a folder is a file."""


_ERRNO_CLASSES = {_errno.ENOENT: FileNotFound, _errno.EACCES: PermissionDenied, _errno.EPERM: PermissionDenied,
                  _errno.EISDIR: IsADirectory, _errno.ENOTDIR: NotADirectory}


#: What this package's caller can do about a refusal, after the library's
#: own words, which name no front end's options.
_HINTS = {_velm.ERR_PIXEL_LIMIT: " (max_pixels=None lifts it)",
          _velm.ERR_NOT_BILEVEL: "; convert it with threshold=",
          _velm.ERR_NO_SUCH_PAGE: "; page= counts from 0"}


def _error(raw_message: bytes, code: int, code_name: str, path: bytes, row: Optional[int], raw_cause: bytes,
           system_cause: int = 0) -> Error:
    """The exception for the host's last error (called by the extension).
    system_cause is the errno of the open or create that failed, as the
    host had it from the system at the time (0: not the system's failure):
    the file is not looked at again, since it may have changed since."""
    message, cause = os.fsdecode(raw_message) + _HINTS.get(code, ""), os.fsdecode(raw_cause)
    errno = system_cause or None
    cls = _ERRNO_CLASSES.get(errno, Error) if errno is not None else Error
    if code == _velm.ERR_INVALID_ARGUMENT:
        cls = InvalidArgument
    return cls(message, code, code_name, path, row, cause, errno)


_velm._set_error_factory(_error)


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
    pixels: NDArray[np.uint8]       #: (height, width) uint8 of 0 and 1
    palette: Tuple[Colour, Colour]  #: RGB of bit values 0 and 1
    info: Info


def _place(src: Any, what: str) -> Tuple[Optional[bytes], Any, bytes]:
    """(file name, None, display) or (None, buffer, display); the display
    name (what errors call the source) in the file system's bytes too."""
    if isinstance(src, (str, bytes, os.PathLike)):
        if isinstance(src, bytes) and _velm.starts_like_file(src):
            raise TypeError(f"{what}: bytes are a file name, and these begin as a VELM file's contents do; "
                            "pass contents as memoryview(data) or io.BytesIO(data)")
        name = _file_name(src, what)
        return name, None, name
    if hasattr(src, "read"):
        data = src.read()
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError(f"{what}: the file object must be opened in binary mode")
        return None, data, _display_name(src)
    try:
        return None, _contiguous(src), b"<bytes>"  # any buffer: bytearray, memoryview, array
    except TypeError:
        pass
    raise TypeError(f"{what}: expected a path, a binary file object or bytes, not {type(src).__name__}")


def _file_name(path: Any, what: str) -> bytes:
    """A path (str, with surrogate escapes too, bytes or os.PathLike) as
    the bytes the file system spells it with."""
    name = os.fsencode(path)
    if not isinstance(name, bytes):
        raise TypeError(f"{what}: the path must be str, bytes or os.PathLike, not {type(name).__name__}")
    if not name:
        raise Error(f"{what}: empty file name", _velm.ERR_INVALID_ARGUMENT)
    if b"\0" in name:
        raise ValueError(f"{what}: embedded null byte in the file name")
    return name


def _contiguous(data: Any) -> Any:
    """The bytes a buffer shows, as one contiguous block: a view with
    strides (negative ones too) is copied in the order it shows them."""
    view = memoryview(data)
    if not view.c_contiguous:
        return view.tobytes()
    return view if view.ndim == 1 and view.format in ("B", "b", "c") else view.cast("B")


def _display_name(f: Any) -> bytes:
    name = getattr(f, "name", None)
    if isinstance(name, (str, bytes)):
        return os.fsencode(name)
    return b"<file object>"


def _limit(max_pixels: Optional[int], what: str) -> int:
    """max_pixels as the library takes it: 0 for none."""
    if max_pixels is None:
        return 0
    return _velm.check_option(_velm.OPTION_MAX_PIXELS, _integer(max_pixels, "max_pixels", what), "max_pixels")


def _integer(value: Any, name: str, what: str) -> int:
    if isinstance(value, bool) or not hasattr(value, "__index__"):
        raise TypeError(f"{what}: {name} must be an integer, not {type(value).__name__}")
    index: int = value.__index__()
    return index


def _info(t: Tuple[Any, ...]) -> Info:
    return Info(*t)


def info(src: Source) -> Info:
    """The header fields of a file; reads no pixels.

    >>> velm.info("page.velm").size
    (1728, 2200)
    """
    path, data, display = _place(src, "info")
    return _info(_velm.describe(path, data, display))


def read(src: Source, *, max_pixels: Optional[int] = DEFAULT_MAX_PIXELS, lenient: bool = False) -> Decoded:
    """Decodes a whole image.

    Returns ``Decoded(pixels, palette, info)``: pixels an (height, width)
    uint8 array of bit values 0 and 1, palette the RGB colours of 0 and 1.
    The bits are the file's as stored and mean what the palette says: bit 1
    need not be black or the darker colour (a page made from a 1-bit grey
    PNG or a min-is-black TIFF keeps black as 0).
    Images of more than ``max_pixels`` pixels (None: no limit) are refused
    with ``velm.Error`` (``VELM_ERR_PIXEL_LIMIT``) before anything is
    allocated. Damaged coded data raises ``velm.Error``; with
    ``lenient=True`` the rows decoded before the damage are kept, the rest
    are paper (bit 0), and a ``velm.ConversionWarning`` names the file, the
    damage and its row, as ``velm decode --lenient`` does.
    """
    limit = _limit(max_pixels, "read")
    path, data, display = _place(src, "read")
    packed, about, damage, _ = _velm.read(path, data, display, limit, bool(lenient))
    about = _info(about)
    if damage is not None:
        from .conversion import ConversionWarning
        warnings.warn(damage, ConversionWarning, stacklevel=2)
    pixels = np.unpackbits(packed, axis=1, count=about.width) if about.width else \
        np.zeros((about.height, 0), np.uint8)
    return Decoded(pixels, about.colours, about)


def check(src: Source, *, max_pixels: Optional[int] = DEFAULT_MAX_PIXELS) -> Info:
    """Decodes the whole stream, keeping no pixels, as ``velm check`` does.

    Returns the header's ``Info`` when the file is sound; otherwise raises
    ``velm.Error`` with what was found: damage (``VELM_ERR_READ_FAILED``,
    with the cause and the row, in the words ``read`` uses), bytes behind a
    complete stream (``VELM_ERR_TRAILING_BYTES``), a bad header or the
    pixel limit.
    """
    limit = _limit(max_pixels, "check")
    path, data, display = _place(src, "check")
    return _info(_velm.check(path, data, display, limit))


def _packed(pixels: Any) -> Tuple[NDArray[np.uint8], int]:
    image = sys.modules.get("PIL.Image")
    if image is not None and isinstance(pixels, image.Image):
        # numpy takes a mode "1" image as True for white: stored as it is,
        # the page would come back inverted.
        raise TypeError("write: pixels must be an array of bit values (1 ink), not a Pillow image; "
                        "save one with im.save(target, format='VELM')")
    a = np.asarray(pixels)
    if a.ndim != 2:
        raise ValueError(f"write: expected a 2-D array of bit values, not one of shape {a.shape}")
    if a.dtype.kind not in "biuf":
        raise TypeError(f"write: pixels must be numbers or booleans, not {a.dtype}")
    bits = a if a.dtype == np.bool_ else a != 0
    return np.ascontiguousarray(np.packbits(bits, axis=1)), a.shape[1]


def _colours(colours: Any, what: str) -> Tuple[Colour, Colour]:
    """Two (r, g, b) triples of integers 0-255."""
    def listed(x: Any) -> bool:
        return not isinstance(x, (str, bytes)) and hasattr(x, "__len__") and hasattr(x, "__iter__")

    if not listed(colours) or len(colours) != 2 or not all(listed(c) and len(c) == 3 for c in colours):
        raise TypeError(f"{what}: colours must be two (r, g, b) triples of integers 0-255, not {colours!r}")
    out = [tuple(_integer(v, "colours", what) for v in c) for c in colours]
    if not all(0 <= v <= 255 for c in out for v in c):
        raise ValueError(f"{what}: colours must be two (r, g, b) triples of 0-255, not {tuple(out)}")
    (r0, g0, b0), (r1, g1, b1) = out
    return (r0, g0, b0), (r1, g1, b1)


def _write_options(xres: Any, yres: Any, orientation: Any, colours: Any,
                   what: str) -> Tuple[int, int, int, Tuple[Colour, Colour]]:
    """The options' types; their ranges are the host's, which the write
    checks against the page."""
    x = _integer(xres, "xres", what)
    y = x if yres is None else _integer(yres, "yres", what)
    return x, y, _integer(orientation, "orientation", what), _colours(colours, what)


#: What ``write`` stores when told nothing else: the host's defaults.
DEFAULT_RESOLUTION: int = _velm.DEFAULT_RESOLUTION


@overload
def write(dst: None, pixels: Any, *, xres: int = ..., yres: Optional[int] = ..., colours: Sequence[Colour] = ...,
          orientation: int = ...) -> bytes: ...
@overload
def write(dst: Union[str, bytes, "os.PathLike[Any]", BinaryIO], pixels: Any, *, xres: int = ...,
          yres: Optional[int] = ..., colours: Sequence[Colour] = ..., orientation: int = ...) -> None: ...


def write(dst: Target, pixels: Any, *, xres: int = _velm.DEFAULT_RESOLUTION, yres: Optional[int] = None,
          colours: Sequence[Colour] = (WHITE, BLACK), orientation: int = _velm.DEFAULT_ORIENTATION) -> Optional[bytes]:
    """Encodes a (height, width) array of bit values (nonzero is 1).

    ``xres``/``yres`` are the resolution in dots per inch (default 200), 1 to
    65535, or up to 2147483647 for a page wider or taller than 65535 pixels,
    whose long header has room for them (``yres`` defaults to ``xres``);
    ``colours`` the RGB colours of bit values 0 and 1; ``orientation`` 1
    (top-down) to 8, where 1 is stored as top-down and any other as the
    format's "other", which reads back as 4 (bottom-up): the pixels are
    stored as given, never turned (the Pillow plugin's save turns a page of
    EXIF orientation 2, 3 or 5-8 upright instead). Out of range: ``velm.InvalidArgument``, a ``ValueError``
    in the host's words; of the wrong type: ``TypeError``. With a path, the file
    appears only once complete; with a file object, the bytes are written
    at its position; with None, they are returned.
    """
    x, y, turn, pair = _write_options(xres, yres, orientation, colours, "write")
    packed, width = _packed(pixels)
    if dst is None or hasattr(dst, "write"):
        display = b"<bytes>" if dst is None else _display_name(dst)
        encoded = _velm.write(None, display, packed, width, x, y, turn, pair)
        assert encoded is not None  # written to memory: the bytes
        if dst is None:
            return encoded
        dst.write(encoded)
        return None
    if isinstance(dst, (str, bytes, os.PathLike)):
        name = _file_name(dst, "write")
        _velm.write(name, name, packed, width, x, y, turn, pair)
        return None
    raise TypeError(f"write: expected a path, a binary file object or None, not {type(dst).__name__}")


class Rows:
    """Rows of an image one at a time: each a (width,) uint8 array of bit
    values. Memory does not grow with the height (a file object or a buffer
    is held whole, coded). Use as an iterator, best in a ``with`` block; a
    damaged file raises ``velm.Error`` at the row where it shows. Images of
    more than ``max_pixels`` pixels are refused as by ``read``.
    """

    def __init__(self, src: Source, *, max_pixels: Optional[int] = DEFAULT_MAX_PIXELS) -> None:
        limit = _limit(max_pixels, "rows")
        path, data, display = _place(src, "rows")
        self._reader = _velm.Reader(path, data, display, limit)
        self.info: Info = _info(self._reader.info)

    def __iter__(self) -> "Rows":
        return self

    def __next__(self) -> NDArray[np.uint8]:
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


def rows(src: Source, *, max_pixels: Optional[int] = DEFAULT_MAX_PIXELS) -> Rows:
    """Streams the rows of an image: ``for row in velm.rows(src): ...``."""
    return Rows(src, max_pixels=max_pixels)


try:
    from . import pillow_plugin as _pillow_plugin  # noqa: F401  (registers the plugin)
except ImportError:  # Pillow is optional
    pass

# Whole-file conversion, as the velm tool's convert does it.
from .conversion import ConversionWarning, convert  # noqa: E402

__all__ += ["convert", "ConversionWarning"]
