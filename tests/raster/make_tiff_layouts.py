#!/usr/bin/python3
"""Writes TIFF pages of the sample formats and layouts other programs use
into DIR, each 6 x 2, uncompressed: grey IEEE floats of 16, 32 and 64 bits
(a ramp 0, 0.2 .. 1 over both rows), signed 8- and 16-bit grey of two levels
(dark -100 / -20000 where the ramp is below 0.5, light 100 / 20000 else),
a LogLuv page (SGILog24) and RGBA in separate planes. Floats off 0..1, as
other programs store them: a 20 x 20 float64 page of 74 and 255 (the left
half dark), as libtiff's test file holds (tiffcp makes its predictor-2 LZW
copy), a ramp of them, the same of 100 and 900 placed by SMinSampleValue 0
and SMaxSampleValue 1000, and one holding a NaN. libtiff's tiffinfo reads
every one.

Usage: make_tiff_layouts.py DIR
"""
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from make_hostile_inputs import tiff  # noqa: E402

W, H = 6, 2
RAMP = [0.0, 0.2, 0.4, 0.6, 0.8, 1.0]


def page(bps, spp, photometric, data, sample_format=1, extra=(), planar=1):
    """One strip of contiguous samples."""
    entries = [(256, 4, 1, W), (257, 4, 1, H), (258, 3, 1, bps), (259, 3, 1, 1), (262, 3, 1, photometric),
               (273, 4, 1, 0), (277, 3, 1, spp), (278, 4, 1, H), (279, 4, 1, len(data)), (284, 3, 1, planar),
               (339, 3, 1, sample_format)] + list(extra)
    return tiff(entries, data)


def wide_floats(values, w, h, extra=()):
    """A float64 grey page of w x h `values` (row-major)."""
    data = b"".join(struct.pack("<d", v) for v in values)
    entries = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 1, 64), (259, 3, 1, 1), (262, 3, 1, 1),
               (273, 4, 1, 0), (277, 3, 1, 1), (278, 4, 1, h), (279, 4, 1, len(data)), (284, 3, 1, 1),
               (339, 3, 1, 3)] + list(extra)
    return tiff(entries, data)


def as_float(v):
    """A FLOAT entry's value, its bits as the entry's 32-bit field."""
    return struct.unpack("<I", struct.pack("<f", v))[0]


def planar_rgba():
    """RGBA, 8 bits, one strip per plane: black opaque and clear in turn."""
    plane = W * H
    planes = [bytes(plane)] * 3 + [bytes(255 if i % 2 == 0 else 0 for i in range(plane))]
    data = b"".join(planes)
    entries = [(256, 4, 1, W), (257, 4, 1, H), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 2),
               (277, 3, 1, 4), (278, 4, 1, H), (284, 3, 1, 2), (338, 3, 1, 2)]
    n = len(entries) + 2
    ifd = 8
    after = ifd + 2 + 12 * n + 4
    offsets_at = after + len(data)
    counts_at = offsets_at + 16
    out = b"II*\x00" + struct.pack("<IH", ifd, n)
    full = entries + [(273, 4, 4, offsets_at), (279, 4, 4, counts_at)]
    for tag, kind, count, value in sorted(full):
        if kind == 3 and count == 1:
            out += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, kind, count, value)
    out += struct.pack("<I", 0) + data
    out += struct.pack("<4I", *[after + k * plane for k in range(4)]) + struct.pack("<4I", *[plane] * 4)
    return out


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    values = RAMP * H
    files = {
        "float16.tif": page(16, 1, 1, b"".join(struct.pack("<e", v) for v in values), 3),
        "float32.tif": page(32, 1, 1, b"".join(struct.pack("<f", v) for v in values), 3),
        "float64.tif": page(64, 1, 1, b"".join(struct.pack("<d", v) for v in values), 3),
        "signed8.tif": page(8, 1, 1, b"".join(struct.pack("<b", -100 if v < 0.5 else 100) for v in values), 2),
        "signed16.tif": page(16, 1, 1, b"".join(struct.pack("<h", -20000 if v < 0.5 else 20000) for v in values), 2),
        # SGILog24: three bytes a pixel, any of them a colour.
        "logluv.tif": tiff([(256, 4, 1, W), (257, 4, 1, H), (258, 3, 1, 8), (259, 3, 1, 34677), (262, 3, 1, 32845),
                            (273, 4, 1, 0), (277, 3, 1, 3), (278, 4, 1, H), (279, 4, 1, 3 * W * H)],
                           bytes(range(3 * W * H))),
        "planar-extra.tif": planar_rgba(),
        "float-74-255.tif": wide_floats([74.0 if x < 10 else 255.0 for y in range(20) for x in range(20)], 20, 20),
        "float-ramp.tif": wide_floats([74.0 + x * 181 / 19 for y in range(2) for x in range(20)], 20, 2),
        "float-placed.tif": wide_floats([100.0 if x < 10 else 900.0 for y in range(2) for x in range(20)], 20, 2,
                                        [(340, 11, 1, as_float(0.0)), (341, 11, 1, as_float(1000.0))]),
        "float-nan.tif": wide_floats([float("nan") if x == 3 else 300.0 for y in range(2) for x in range(20)], 20, 2),
    }
    for name, data in files.items():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
