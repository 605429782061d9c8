#!/usr/bin/python3
"""Writes the hostile files into DIR, from VALID (a file of the format with a
short header, e.g. a sample page): files that stall a decoder, declare more
pixels than anything real, are read two ways, or hide damage.

Usage: make_hostile_files.py VALID DIR
"""
import struct
import sys
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tiff_builder  # noqa: E402


def short_header(width, height, bpp=1, res=200):
    return (b"ZQWA" + struct.pack("<IHHHHHH", 1, bpp, width, height, res, res, 2)
            + b"\xff\xff\xff\x00" + b"\x00\x00\x00\x00")


def long_header(width, height, size=40, bpp=1, res=200):
    return (b"ZQWa" + struct.pack("<IIHIIIIIH", size, 1, bpp, width, height, res, res, 0, 2)
            + b"\xff\xff\xff\x00" + b"\x00\x00\x00\x00")


def tiff_header(width, height, compression):
    # One IFD, one strip of 16 bytes.
    return tiff_builder.tiff([(tiff_builder.bilevel_entries(width, height, 16, compression), b"\x00" * 16)])


def png_header(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"\x00\x00"))


def main():
    valid = Path(sys.argv[1]).read_bytes()
    out = Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    assert valid[:4] == b"ZQWA"
    width, height = struct.unpack_from("<HH", valid, 10)
    stream = valid[28:]
    long_valid = long_header(width, height) + stream
    files = {
        # Streams of symbols that move nothing.
        "ff-short.velm": short_header(1728, 2200) + b"\xff" * (256 * 1024),
        "ff-long.velm": long_header(1728, 2200) + b"\xff" * (256 * 1024),
        # One reading of the header.
        "size41-pad.velm": long_header(width, height, size=41) + b"\x00" + stream,
        "size41-nopad.velm": long_header(width, height, size=41) + stream,
        "size39.velm": long_header(width, height, size=39) + stream,
        "size-past-end.velm": long_header(width, height, size=len(long_valid)) + stream,
        "cut20.velm": short_header(width, height)[:20],
        "cut40.velm": long_header(width, height)[:40],
        "bpp24.velm": short_header(width, height, bpp=24) + stream,
        # Bombs.
        "bomb-64.velm": long_header(268435455, 100000) + b"\x40\x00\x00" + b"\x00" * 17,
        "wide-48.velm": long_header(4294967280, 1) + b"\x40\x00\x00\x00",
        "wide-tiff.tif": tiff_header(0xFFFFFFFF, 1, 1),
        "tall-g4.tif": tiff_header(1728, 0xFFFFFFFF, 4),
        "tall-pbm.pbm": b"P4 0 4294967295\n",
        "wide-png.png": png_header(0x7FFFFFFF, 1),
        # Damage that a decode hid.
        "flip-middle.velm": valid[:28 + len(stream) // 2] + bytes([valid[28 + len(stream) // 2] ^ 0x10])
                            + valid[28 + len(stream) // 2 + 1:],
        "trailing.velm": valid + b"\x00\x00",
        "tail-bits.velm": valid[:-1] + bytes([valid[-1] | 1]),
    }
    for name, data in files.items():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
