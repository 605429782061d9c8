"""TIFF files built directory by directory, for the scripts that make hostile
and odd inputs (tests/raster/make_hostile_inputs.py,
tests/hardening/make_hostile_files.py): the one place that lays out IFDs,
their entries and the data they point at."""
import struct
from typing import Iterable, List, Sequence, Tuple, Union

Value = Union[int, Tuple[int, int]]
Entry = Tuple[int, int, int, Value]  # (tag, type, count, value)

SHORT, LONG, RATIONAL = 3, 4, 5
OFFSET_TAGS = (273, 324)  # StripOffsets, TileOffsets: made to point at the page's data


def tiff(pages: Iterable[Tuple[Sequence[Entry], bytes]], big_endian: bool = False) -> bytes:
    """A TIFF of one IFD a page, each (entries, data): entries sorted by tag,
    each IFD followed by its data, then by the values that do not fit an
    entry (a RATIONAL given as (numerator, denominator)), then the next IFD.
    The value of an offset tag (273, 324) is the offset of the page's data;
    a SHORT of count 1 is stored in the entry's first two bytes."""
    e = ">" if big_endian else "<"
    pages = list(pages)
    out = bytearray((b"MM\x00*" if big_endian else b"II*\x00") + struct.pack(e + "I", 8))
    for index, (entries, data) in enumerate(pages):
        ifd_at = len(out)
        data_at = ifd_at + 2 + 12 * len(entries) + 4
        extra = bytearray()
        packed: List[bytes] = []
        for tag, kind, count, value in sorted(entries, key=lambda entry: entry[0]):
            if tag in OFFSET_TAGS:
                value = data_at
            if kind == RATIONAL and isinstance(value, tuple):
                at = data_at + len(data) + len(extra)
                extra += struct.pack(e + "II", *value)
                value = at
            if kind == SHORT and count == 1:
                packed.append(struct.pack(e + "HHIHH", tag, kind, count, value, 0))
            else:
                packed.append(struct.pack(e + "HHII", tag, kind, count, value))
        end = data_at + len(data) + len(extra)
        if end % 2:  # IFDs start on a word boundary
            extra += b"\x00"
            end += 1
        following = end if index + 1 < len(pages) else 0
        out += struct.pack(e + "H", len(entries)) + b"".join(packed) + struct.pack(e + "I", following)
        out += data + extra
    return bytes(out)


def bilevel_entries(width: int, height: int, strip_bytes: int, compression: int = 1) -> List[Entry]:
    """The entries of a one-strip bilevel page (white is zero)."""
    return [(256, LONG, 1, width), (257, LONG, 1, height), (258, SHORT, 1, 1), (259, SHORT, 1, compression),
            (262, SHORT, 1, 0), (273, LONG, 1, 0), (277, SHORT, 1, 1), (278, LONG, 1, height),
            (279, LONG, 1, strip_bytes)]
