#!/usr/bin/python3
"""Writes CCITT pages whose code ends before their rows do into DIR, beside
the whole page they were cut from (DIR/page.pbm, 64 x 96): G4 and G3 TIFF
strips and G4 tiles cut short, G4 code that ends a third of the way (in
TIFF and PDF), a G4 PDF image cut to a third and one whose /Height runs past
its code, and a TIFF page of random bytes as G4.
The code is libtiff's (tiffcp); the cuts are made on its bytes.

Usage: make_cut_ccitt.py DIR
"""
import random
import struct
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from make_hostile_inputs import pdf, stream  # noqa: E402

W, H = 64, 96


def pbm():
    rng = random.Random(96)
    out = bytearray(b"P4\n%d %d\n" % (W, H))
    for y in range(H):
        for i in range(W // 8):
            out.append(rng.getrandbits(8) & rng.getrandbits(8))  # a quarter ink
    return bytes(out)


def entries(data):
    (ifd,) = struct.unpack_from("<I", data, 4)
    (count,) = struct.unpack_from("<H", data, ifd)
    found = {}
    for i in range(count):
        at = ifd + 2 + 12 * i
        tag, kind, n, value = struct.unpack_from("<HHII", data, at)
        if kind == 3 and n == 1:
            value &= 0xFFFF
        found[tag] = (kind, n, value, at)
    return found


def values(data, entry):
    kind, n, value, _ = entry
    if n == 1:
        return [value]
    size = 2 if kind == 3 else 4
    return list(struct.unpack_from("<%d%s" % (n, "H" if kind == 3 else "I"), data, value))


def cut(data, offsets_tag, counts_tag, which=0, keep=1 / 3):
    """The TIFF with its strip or tile `which` cut to `keep` of its bytes (its
    byte count says so, as a writer that stopped would)."""
    t = entries(data)
    counts = values(data, t[counts_tag])
    kind, n, value, at = t[counts_tag]
    new = int(counts[which] * keep)
    out = bytearray(data)
    if n == 1:
        struct.pack_into("<HHI", out, at + 2, kind, 1, 0)
        struct.pack_into("<I" if kind == 4 else "<H", out, at + 8, new)
    else:
        struct.pack_into("<I" if kind == 4 else "<H", out, value + which * (4 if kind == 4 else 2), new)
    return bytes(out)


def set_short(data, tag, value):
    """The TIFF with the one SHORT or LONG value of `tag` made `value`."""
    kind, _, _, at = entries(data)[tag]
    out = bytearray(data)
    struct.pack_into("<I" if kind == 4 else "<H", out, at + 8, value)
    return bytes(out)


def strip_code(data):
    t = entries(data)
    offset, count = values(data, t[273])[0], values(data, t[279])[0]
    return data[offset:offset + count]


def g4_pdf(code, height):
    image = stream(b"/Type /XObject /Subtype /Image /Width %d /Height %d /ImageMask true /BitsPerComponent 1 "
                   b"/Decode [1 0] /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns %d /Rows %d /BlackIs1 true >>"
                   % (W, height, W, height), code)
    return pdf([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /XObject << /Im0 4 0 R >> >> "
                b"/Contents 5 0 R >>" % (W, height), image,
                stream(b"", b"q 0 g %d 0 0 %d 0 0 cm /Im0 Do Q" % (W, height))])


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    (out / "page.pbm").write_bytes(pbm())
    run = lambda command: subprocess.run(command, shell=True, check=True, cwd=out)
    run("pnmtotiff -miniswhite page.pbm > raw.tif 2>/dev/null && tiffcp -c g4 -r %d raw.tif g4.tif && "
        "tiffcp -c g3:2d -r %d raw.tif g3.tif && tiffcp -c g4 -t -w 32 -l 32 raw.tif tiled.tif && "
        "pamcut -height %d page.pbm | pnmtotiff -miniswhite > top.tif 2>/dev/null && tiffcp -c g4 -r %d top.tif top-g4.tif"
        % (H, H, H // 3, H // 3))
    # Code that ends, with its end-of-block, a third of the way down the rows
    # the page declares: as a writer that stopped early leaves it.
    top = (out / "top-g4.tif").read_bytes()
    (out / "short-g4.tif").write_bytes(set_short(set_short(top, 257, H), 278, H))
    (out / "short-g4.pdf").write_bytes(g4_pdf(strip_code(top), H))
    g4 = (out / "g4.tif").read_bytes()
    (out / "cut-g4.tif").write_bytes(cut(g4, 273, 279))
    (out / "cut-g3.tif").write_bytes(cut((out / "g3.tif").read_bytes(), 273, 279))
    # Tiles of 32 x 32 rows, two across: the third tile (rows 32..63) cut.
    (out / "cut-tiles.tif").write_bytes(cut((out / "tiled.tif").read_bytes(), 324, 325, which=2, keep=1 / 4))
    code = strip_code(g4)
    (out / "whole.pdf").write_bytes(g4_pdf(code, H))
    (out / "cut-g4.pdf").write_bytes(g4_pdf(code[:len(code) // 3], H))
    (out / "tall-g4.pdf").write_bytes(g4_pdf(code, H + 40))
    rng = random.Random(4)
    noise = bytes(rng.getrandbits(8) for _ in range(len(code)))
    (out / "random-g4.tif").write_bytes(g4[:values(g4, entries(g4)[273])[0]] + noise +
                                        g4[values(g4, entries(g4)[273])[0] + len(code):])


if __name__ == "__main__":
    main()
