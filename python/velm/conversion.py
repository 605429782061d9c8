"""Whole files converted as ``velm convert`` converts them: the same code in
this process (no tool is run), so the outputs are byte for byte the tool's.
"""
from __future__ import annotations

import os
import warnings
from typing import Any, Dict, List, Optional, Tuple, Union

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


def _options(to: Optional[str], in_format: Optional[str], threshold: Optional[int], page: Optional[int],
             lenient: bool, resolution: Optional[int], xres: Optional[int], yres: Optional[int],
             orientation: Optional[int], colour0: ColourSpec, colour1: ColourSpec, title: Optional[str],
             max_pixels: Optional[int], ocr: Optional[str], ocr_dpi: Optional[int],
             ocr_data: Optional[PathLike], pdf_codec: Optional[str], stored_rows: bool = False,
             pdfa: bool = False, author: Optional[str] = None, subject: Optional[str] = None,
             keywords: Optional[str] = None, ocr_timeout: Optional[float] = None,
             skip_text: bool = False, redo_ocr: bool = False, sidecar: Optional[PathLike] = None,
             hocr: Optional[PathLike] = None, alto: Optional[PathLike] = None,
             rotate_pages: bool = False) -> Dict[str, Any]:
    # The library checks every value (its type, its range, the rules
    # between the options) as it checks the tool's, in these names.
    return dict(to=to, in_format=in_format, threshold=threshold, page=page, lenient=bool(lenient),
                resolution=resolution, xres=xres, yres=yres, orientation=orientation,
                colour0=_colour(colour0, "colour0"), colour1=_colour(colour1, "colour1"), title=title,
                max_pixels=max_pixels, ocr=ocr, ocr_dpi=ocr_dpi,
                ocr_data=None if ocr_data is None else os.fsencode(ocr_data), ocr_timeout=ocr_timeout,
                pdf_codec=pdf_codec, stored_rows=bool(stored_rows), pdfa=bool(pdfa), author=author, subject=subject,
                keywords=keywords, skip_text=bool(skip_text), redo_ocr=bool(redo_ocr),
                sidecar=None if sidecar is None else os.fsencode(sidecar),
                hocr=None if hocr is None else os.fsencode(hocr), alto=None if alto is None else os.fsencode(alto),
                rotate_pages=bool(rotate_pages))


def check_options(door: str = "python", **options: Any) -> None:
    """Checks a conversion's options as ``convert`` does before it reads
    anything (each value, the rules between them, ``to`` against them when
    given) and that the text they ask for can be made here; raises
    ``velm.Error`` if not. For a batch, before any file is converted.
    ``door`` "tool" names the options as the tool does (--ocr-dpi)."""
    defaults: Dict[str, Any] = dict(
        to=None, in_format=None, threshold=None, page=None, lenient=False, resolution=None, xres=None, yres=None,
        orientation=None, colour0=None, colour1=None, title=None, max_pixels=_velm.DEFAULT_MAX_PIXELS, ocr=None,
        ocr_dpi=None, ocr_data=None, pdf_codec=None, stored_rows=False, pdfa=False, author=None, subject=None,
        keywords=None, ocr_timeout=None, skip_text=False, redo_ocr=False, sidecar=None, hocr=None, alto=None,
        rotate_pages=False)
    defaults.update(options)
    _velm.check_conversion(door, **_options(**defaults))


def convert_file(src: PathLike, dst: PathLike, *, to: Optional[str] = None, in_format: Optional[str] = None,
                 threshold: Optional[int] = None, page: Optional[int] = None, lenient: bool = False,
                 resolution: Optional[int] = None, xres: Optional[int] = None, yres: Optional[int] = None,
                 orientation: Optional[int] = None, colour0: ColourSpec = None, colour1: ColourSpec = None,
                 title: Optional[str] = None, max_pixels: Optional[int] = _velm.DEFAULT_MAX_PIXELS,
                 ocr: Optional[str] = None, ocr_dpi: Optional[int] = None,
                 ocr_data: Optional[PathLike] = None, all_pages: Optional[bool] = None,
                 pdf_codec: Optional[str] = None, stored_rows: bool = False, pdfa: bool = False,
                 author: Optional[str] = None, subject: Optional[str] = None,
                 keywords: Optional[str] = None, ocr_timeout: Optional[float] = None, skip_text: bool = False,
                 redo_ocr: bool = False, sidecar: Optional[PathLike] = None, hocr: Optional[PathLike] = None,
                 alto: Optional[PathLike] = None, rotate_pages: bool = False) -> List[str]:
    """``convert`` without issuing its warnings: returns them. With
    ``all_pages`` given (True or False), as the step of one file of a batch
    (velm.batch): its folder made for it, every page of it with True."""
    return _velm.convert(os.fsencode(src), os.fsencode(dst), all_pages,
                         **_options(to, in_format, threshold, page, lenient, resolution, xres, yres, orientation,
                                    colour0, colour1, title, max_pixels, ocr, ocr_dpi, ocr_data, pdf_codec,
                                    stored_rows, pdfa, author, subject, keywords, ocr_timeout, skip_text, redo_ocr,
                                    sidecar, hocr, alto, rotate_pages))


def convert(src: PathLike, dst: PathLike, *, to: Optional[str] = None, in_format: Optional[str] = None,
            threshold: Optional[int] = None, page: Optional[int] = None, lenient: bool = False,
            resolution: Optional[int] = None, xres: Optional[int] = None, yres: Optional[int] = None,
            orientation: Optional[int] = None, colour0: ColourSpec = None, colour1: ColourSpec = None,
            title: Optional[str] = None, max_pixels: Optional[int] = _velm.DEFAULT_MAX_PIXELS,
            ocr: Optional[str] = None, ocr_dpi: Optional[int] = None, ocr_data: Optional[PathLike] = None,
            pdf_codec: Optional[str] = None, stored_rows: bool = False, pdfa: bool = False,
            author: Optional[str] = None, subject: Optional[str] = None, keywords: Optional[str] = None,
            ocr_timeout: Optional[float] = None, skip_text: bool = False,
            redo_ocr: bool = False, sidecar: Optional[PathLike] = None,
            hocr: Optional[PathLike] = None, alto: Optional[PathLike] = None,
            rotate_pages: bool = False) -> None:
    """Converts the file ``src`` into ``dst`` as ``velm convert`` does.

    ``to`` is "velm", "pbm", "png", "tiff" or "pdf": any input velm reads
    (PBM, PGM, PPM, PAM, PNG, TIFF, scanned PDF, the format) into any of
    these; by default ``dst``'s extension says. Given, ``to`` must agree
    with a name whose extension says a format (a PNG is not written as
    ``x.tif``), and names the format of one whose extension says none
    (``x.bin``), as the tool's ``--format`` and ``--to`` do. A multi-page TIFF or PDF
    gives its first page (or ``page``) to velm, PBM and PNG, saying so in a
    ``ConversionWarning``, and every page to TIFF and PDF. PBM and PNG get a
    page stored bottom-up as it is seen, turned upright; ``stored_rows``
    keeps the stored order. The other options are the tool's:
    ``threshold`` (luminance below it is ink, for images of more than two
    colours), ``page`` (of a TIFF or PDF, from 0), ``lenient`` (keep the rows
    before a read error, the rest blank, with a ``ConversionWarning``),
    ``resolution``/``xres``/``yres`` in dpi, ``orientation`` (1..8),
    ``colour0``/``colour1`` ("#rgb", "#rrggbb", "white", "black" or an
    (r, g, b) tuple), ``title`` (PDF) and ``max_pixels`` (None: no limit).
    ``ocr`` ("eng", "eng+deu") puts each page's text under its image in a
    PDF, searchable and copyable, as ``--ocr`` does; ``ocr_dpi`` is the
    resolution to recognise at in place of the page's, ``ocr_data`` the
    folder of tesseract's language data, ``ocr_timeout`` the seconds a page's
    recognition may take (a page past it is kept without text, with a
    ``ConversionWarning``, as is a page the engine refuses, past 32767 pixels
    a side). ``sidecar``, ``hocr`` and ``alto`` (with ``ocr``) name files
    for the recognised text beside the PDF, from the same recognition: plain
    UTF-8 text with a form feed between pages, hOCR (XHTML) and ALTO
    (version 3), both with each word's box and confidence; they appear with
    the PDF and only if it does, and a batch refuses them. The engine runs in a helper program, so language data that
    makes it abort raises ``velm.Error`` (``VELM_ERR_NO_OCR``, naming the
    file and the signal) and leaves the interpreter running. Without the OCR
    helper or with damaged data it raises ``VELM_ERR_NO_OCR``; for a language
    without data, ``osd`` or a list that is not one,
    ``VELM_ERR_INVALID_ARGUMENT`` (listing the languages installed): both
    before any output is made. ``pdf_codec`` is how a PDF's
    page images are coded, as ``--pdf-codec`` says: "g4" (the default) or
    "jbig2" (lossless too, smaller; every current viewer decodes it); it is
    refused for any other output. ``pdfa`` makes a PDF output PDF/A-2 (level
    U), as archives keep it, its page images the very streams of the plain
    PDF; ``author``, ``subject`` and ``keywords`` go into a PDF's document
    information (and its XMP) beside ``title``; each is refused for any
    other output.
    A scanned PDF page's own text (a
    searchable PDF's) is kept in a PDF output; with ``ocr`` such a page is
    refused unless ``skip_text`` (keep its text, do not recognise it) or
    ``redo_ocr`` (drop it, recognise the page anew) says which, as
    ``--skip-text`` and ``--redo-ocr`` do. ``rotate_pages``, with ``ocr``,
    turns each page that reads sideways or upside down (as the engine's
    orientation data finds it) by the PDF page's /Rotate, its image as it
    is, and recognises it upright, as ``--rotate-pages`` does.

    ``dst`` appears only when complete. Raises ``velm.Error`` naming the file
    and the cause; ``code_name`` is "VELM_ERR_INVALID_ARGUMENT" (a
    ``ValueError`` too) for options that do not fit the file or each other,
    as the tool refuses them: ``ocr`` into anything but PDF, ``ocr_dpi`` or
    ``ocr_data`` without ``ocr``, a resolution, orientation or colour into
    anything but velm, a value out of its range (named as given, however
    large). An option of the wrong type raises ``TypeError``; a path with a
    NUL ``ValueError``, as ``open`` does.
    """
    for message in convert_file(src, dst, to=to, in_format=in_format, threshold=threshold, page=page,
                                lenient=lenient, resolution=resolution, xres=xres, yres=yres,
                                orientation=orientation, colour0=colour0, colour1=colour1, title=title,
                                max_pixels=max_pixels, ocr=ocr, ocr_dpi=ocr_dpi, ocr_data=ocr_data,
                                pdf_codec=pdf_codec, stored_rows=stored_rows, pdfa=pdfa, author=author,
                                subject=subject, keywords=keywords, ocr_timeout=ocr_timeout,
                                skip_text=skip_text, redo_ocr=redo_ocr, sidecar=sidecar, hocr=hocr, alto=alto,
                                rotate_pages=rotate_pages):
        warnings.warn(message, ConversionWarning, stacklevel=2)
