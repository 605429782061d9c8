"""Whole files converted as ``velm convert`` converts them: the same code in
this process (no tool is run), so the outputs are byte for byte the tool's.
"""
from __future__ import annotations

import os
import warnings
from typing import Any, List, Optional, Tuple, Union

from . import _velm

PathLike = Union[str, bytes, "os.PathLike[Any]"]
ColourSpec = Union[str, Tuple[int, int, int], None]

#: ``to=`` values, and the extension each output takes.
FORMATS = {"velm": ".velm", "pbm": ".pbm", "png": ".png", "tiff": ".tif", "pdf": ".pdf"}


class ConversionWarning(UserWarning):
    """Something was kept that the input did not fully give (``lenient``),
    or the input held more than was read; the message names the file."""


def _colour(c: ColourSpec, name: str) -> Optional[str]:
    if c is None or isinstance(c, str):
        return c
    try:
        r, g, b = (int(v) for v in c)
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a string ('#rgb', '#rrggbb', 'white', 'black') or (r, g, b)") from None
    if not all(0 <= v <= 255 for v in (r, g, b)):
        raise ValueError(f"{name} components must be 0..255")
    return f"#{r:02x}{g:02x}{b:02x}"


def convert_file(src: PathLike, dst: PathLike, *, to: Optional[str] = None, in_format: Optional[str] = None,
                 threshold: Optional[int] = None, page: Optional[int] = None, lenient: bool = False,
                 resolution: Optional[int] = None, xres: Optional[int] = None, yres: Optional[int] = None,
                 orientation: Optional[int] = None, colour0: ColourSpec = None, colour1: ColourSpec = None,
                 title: Optional[str] = None, max_pixels: Optional[int] = _velm.DEFAULT_MAX_PIXELS,
                 ocr: Optional[str] = None, ocr_dpi: Optional[int] = None,
                 ocr_data: Optional[PathLike] = None, all_pages: Optional[bool] = None,
                 pdf_codec: Optional[str] = None) -> List[str]:
    """``convert`` without issuing its warnings: returns them. With
    ``all_pages`` given (True or False), as the step of one file of a batch
    (velm.batch): its folder made for it, every page of it with True."""
    if to is not None and to not in FORMATS:
        raise ValueError(f"to must be one of {', '.join(FORMATS)}, not {to!r}")
    # Each number given is held to its range by the host, so that none is
    # taken for "not given"; None is the host's marker for that.
    def option(value: Optional[int], name: str, which: int, not_given: int) -> int:
        if value is None:
            return not_given
        if not isinstance(value, int) or isinstance(value, bool):
            raise TypeError(f"{name} must be an int")
        return _velm.check_option(which, value, name)

    resolution = option(resolution, "resolution", _velm.OPTION_LONG_HEADER_RESOLUTION, _velm.RESOLUTION_NOT_GIVEN)
    x = option(xres, "xres", _velm.OPTION_LONG_HEADER_RESOLUTION, resolution)
    y = option(yres, "yres", _velm.OPTION_LONG_HEADER_RESOLUTION, resolution)
    return _velm.convert(os.fsencode(src), os.fsencode(dst), to, in_format,
                         option(threshold, "threshold", _velm.OPTION_THRESHOLD, _velm.THRESHOLD_NOT_GIVEN),
                         option(page, "page", _velm.OPTION_PAGE, _velm.PAGE_NOT_GIVEN), bool(lenient), x, y,
                         option(orientation, "orientation", _velm.OPTION_ORIENTATION, _velm.ORIENTATION_NOT_GIVEN),
                         _colour(colour0, "colour0"), _colour(colour1, "colour1"), title,
                         0 if max_pixels is None else option(max_pixels, "max_pixels", _velm.OPTION_MAX_PIXELS, 0),
                         ocr, option(ocr_dpi, "ocr_dpi", _velm.OPTION_RESOLUTION, _velm.RESOLUTION_NOT_GIVEN),
                         None if ocr_data is None else os.fsencode(ocr_data), all_pages, pdf_codec)


def convert(src: PathLike, dst: PathLike, *, to: Optional[str] = None, in_format: Optional[str] = None,
            threshold: Optional[int] = None, page: Optional[int] = None, lenient: bool = False,
            resolution: Optional[int] = None, xres: Optional[int] = None, yres: Optional[int] = None,
            orientation: Optional[int] = None, colour0: ColourSpec = None, colour1: ColourSpec = None,
            title: Optional[str] = None, max_pixels: Optional[int] = _velm.DEFAULT_MAX_PIXELS,
            ocr: Optional[str] = None, ocr_dpi: Optional[int] = None, ocr_data: Optional[PathLike] = None,
            pdf_codec: Optional[str] = None) -> None:
    """Converts the file ``src`` into ``dst`` as ``velm convert`` does.

    ``to`` is "velm" (encode any PBM, PGM, PPM, PAM, PNG, TIFF or scanned
    PDF page), or "pbm", "png", "tiff" or "pdf" (decode the format); by
    default ``dst``'s extension says. The other options are the tool's:
    ``threshold`` (luminance below it is ink, for images of more than two
    colours), ``page`` (of a TIFF or PDF, from 0), ``lenient`` (keep the rows
    before a read error, the rest blank, with a ``ConversionWarning``),
    ``resolution``/``xres``/``yres`` in dpi, ``orientation`` (1..8),
    ``colour0``/``colour1`` ("#rgb", "#rrggbb", "white", "black" or an
    (r, g, b) tuple), ``title`` (PDF) and ``max_pixels`` (None: no limit).
    ``ocr`` ("eng", "eng+deu") puts each page's text under its image in a
    PDF, searchable and copyable, as ``--ocr`` does; ``ocr_dpi`` is the
    resolution to recognise at in place of the page's, ``ocr_data`` the
    folder of tesseract's language data. Without the OCR library or a
    language's data it raises ``velm.Error`` (``VELM_ERR_NO_OCR``, naming the
    Debian package) before any output is made. ``pdf_codec`` is how a PDF's
    page images are coded, as ``--pdf-codec`` says: "g4" (the default) or
    "jbig2" (lossless too, smaller; every current viewer decodes it); it is
    refused for any other output.

    ``dst`` appears only when complete. Raises ``velm.Error`` naming the file
    and the cause; ``code_name`` is "VELM_ERR_INVALID_ARGUMENT" for options
    that do not fit the file.
    """
    for message in convert_file(src, dst, to=to, in_format=in_format, threshold=threshold, page=page,
                                lenient=lenient, resolution=resolution, xres=xres, yres=yres,
                                orientation=orientation, colour0=colour0, colour1=colour1, title=title,
                                max_pixels=max_pixels, ocr=ocr, ocr_dpi=ocr_dpi, ocr_data=ocr_data,
                                pdf_codec=pdf_codec):
        warnings.warn(message, ConversionWarning, stacklevel=2)
