#!/usr/bin/python3
"""Rewrites a PDF the project wrote so that each page's G4 stencil mask is
the same code in JBIG2 segments (an immediate lossless generic region in
MMR code, after the page's information), a stencil mask of JBIG2's 1 bits
as PDF paints them (the default /Decode): the layout a JBIG2 page of the
project's own has, made without a JBIG2 encoder.

Usage: g4_to_jbig2.py IN.pdf OUT.pdf
"""
import sys
from pathlib import Path

import pikepdf

sys.path.insert(0, str(Path(__file__).parent))
from make_filtered_pdfs import segment  # noqa: E402
import struct  # noqa: E402


def main():
    doc = pikepdf.open(sys.argv[1])
    for page in doc.pages:
        for _, image in page.images.items():
            w, h = int(image.Width), int(image.Height)
            assert image.Filter == pikepdf.Name.CCITTFaxDecode and bool(image.DecodeParms.BlackIs1)
            code = image.read_raw_bytes()
            info = struct.pack(">IIIIBH", w, h, 0, 0, 0x01, 0)
            region = struct.pack(">IIIIB", w, h, 0, 0, 0) + b"\x01" + code
            image.write(segment(0, 48, info) + segment(1, 39, region), filter=pikepdf.Name.JBIG2Decode)
            del image.Decode
    doc.save(sys.argv[2])


if __name__ == "__main__":
    main()
