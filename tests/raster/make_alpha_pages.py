#!/usr/bin/python3
"""Writes pages whose marks are only in their alpha into DIR, drawn with
Pillow: white text on a clear ground, as RGBA and LA PNG, a palette PNG
whose entries differ only in their tRNS alpha, an RGBA TIFF (its fourth
sample unassociated alpha), PAM GRAYSCALE_ALPHA and BLACKANDWHITE_ALPHA,
1-bit grey and palette PNGs whose tRNS makes one bit value clear;
antialiased where the container can say it. Beside them the pages of one
colour the rules keep: opaque white, and clear everywhere (8 and 1 bits). Each is checked
to hold what it is meant to before it is written.

Usage: make_alpha_pages.py DIR
"""
import sys
from pathlib import Path

from PIL import Image, ImageDraw

W, H = 48, 16


def text_alpha(antialiased):
    """The word as an alpha mask: drawn 4 times larger and shrunk, so its
    edges take the levels between clear and opaque."""
    scale = 4 if antialiased else 1
    mask = Image.new("L", (W * scale, H * scale), 0)
    draw = ImageDraw.Draw(mask)
    for i, x in enumerate(range(2, 44, 6)):
        draw.rectangle([x * scale, 3 * scale, (x + 3) * scale - 1, (12 - i % 3) * scale - 1], fill=255)
    draw.line([(2 * scale, 14 * scale), (44 * scale, 13 * scale)], fill=255, width=scale)
    return mask.resize((W, H), Image.LANCZOS) if antialiased else mask


def pam(path, tuple_type, maxval, pixels):
    """A PAM of grey + alpha pairs, as Pillow has no writer of it."""
    header = f"P7\nWIDTH {W}\nHEIGHT {H}\nDEPTH 2\nMAXVAL {maxval}\nTUPLTYPE {tuple_type}\nENDHDR\n"
    path.write_bytes(header.encode() + bytes(v for p in pixels for v in p))


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    smooth, sharp = text_alpha(True), text_alpha(False)
    assert len(set(smooth.getdata())) > 2 and set(sharp.getdata()) == {0, 255}

    white = Image.new("L", (W, H), 255)
    rgba = Image.merge("RGBA", (white, white, white, smooth))
    rgba.save(out / "text-rgba.png")
    Image.merge("LA", (white, smooth)).save(out / "text-la.png")
    rgba.save(out / "text-rgba.tif")

    # Five white entries, clear to opaque: the text's alpha in five steps.
    steps = smooth.point(lambda a: (a * 4 + 127) // 255)
    palette = steps.convert("P")
    palette.putpalette([255, 255, 255] * 5)
    palette.save(out / "text-palette.png", transparency=bytes([0, 64, 128, 192, 255]))

    # 1 bit: white opaque on black made clear by tRNS, and a palette of two
    # white entries, the first clear.
    sharp.convert("1").save(out / "text-1bit-grey.png", transparency=0)
    two = sharp.point(lambda a: a // 255).convert("P")
    two.putpalette([255, 255, 255] * 2)
    two.save(out / "text-1bit-palette.png", transparency=0, bits=1)

    pam(out / "text-grey-alpha.pam", "GRAYSCALE_ALPHA", 255, [(255, a) for a in smooth.getdata()])
    pam(out / "text-bw-alpha.pam", "BLACKANDWHITE_ALPHA", 1, [(1, a // 255) for a in sharp.getdata()])

    # Kept as today: one colour and one alpha.
    Image.new("RGBA", (W, H), (255, 255, 255, 255)).save(out / "white.png")
    Image.new("RGBA", (W, H), (0, 0, 0, 0)).save(out / "clear.png")
    Image.new("1", (W, H), 0).save(out / "clear-1bit.png", transparency=0)
    # Black text on the clear ground shows on white: two colours.
    black = Image.new("L", (W, H), 0)
    Image.merge("LA", (black, sharp)).save(out / "black-text-la.png")

    with Image.open(out / "text-palette.png") as back:
        assert back.mode == "P" and len(set(back.getdata())) == 5, back.mode
        assert back.convert("RGBA").getchannel("A").getextrema() == (0, 255)
    for name in ("text-1bit-grey.png", "text-1bit-palette.png", "clear-1bit.png"):
        with open(out / name, "rb") as f:
            assert f.read(26)[24] == 1, name  # a depth of 1 bit
        with Image.open(out / name) as back:
            assert "transparency" in back.info, name
    with Image.open(out / "text-rgba.tif") as back:
        assert back.mode == "RGBA" and back.getchannel("A").getextrema() == (0, 255)


if __name__ == "__main__":
    main()
