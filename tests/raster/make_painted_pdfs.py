#!/usr/bin/python3
"""Writes one-image PDF pages into DIR that paint their image in the ways
other programs do: matrices nested, saved and restored, turned and mirrored
by cm or /Rotate, sized by /UserUnit, drawn through Form XObjects, beside an
invisible or a visible text layer, in colours of every device space, under
clips; and pages the reader must refuse (two images, a clip that cuts the
image, a colour it cannot tell, a skewed image). Each image is the same
64 x 32 page (DIR/page.pbm) in G4 code made by libtiff's tiffcp.

Usage: make_painted_pdfs.py DIR
"""
import random
import struct
import subprocess
import sys
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from make_hostile_inputs import pdf, stream  # noqa: E402

W, H = 64, 32


def page_bits():
    rows = []
    rng = random.Random(28)
    for y in range(H):
        # A corner mark no turn or mirror leaves in place, and noise.
        row = [1 if (x < 8 and y < 4) or rng.random() < 0.3 else 0 for x in range(W)]
        rows.append(row)
    return rows


def pbm(rows):
    out = b"P4\n%d %d\n" % (W, H)
    for row in rows:
        for i in range(0, W, 8):
            out += bytes([int("".join(map(str, row[i:i + 8])), 2)])
    return out


def g4_code(directory):
    """The page as one strip of G4 code (1 is black), by libtiff."""
    subprocess.run("pnmtotiff -miniswhite page.pbm > page-raw.tif 2>/dev/null && tiffcp -c g4 -r %d page-raw.tif page-g4.tif" % H,
                   shell=True, check=True, cwd=directory)
    data = (directory / "page-g4.tif").read_bytes()
    assert data[:2] == b"II"
    (ifd,) = struct.unpack_from("<I", data, 4)
    (count,) = struct.unpack_from("<H", data, ifd)
    tags = {}
    for i in range(count):
        tag, kind, n, value = struct.unpack_from("<HHII", data, ifd + 2 + 12 * i)
        if kind == 3 and n == 1:
            value &= 0xFFFF
        tags[tag] = value
    photometric = tags.get(262, 0)
    return data[tags[273]:tags[273] + tags[279]], photometric


def image(code, black_is_1, extra=b""):
    """A stencil mask painting the page's black: the code's black runs are
    black where libtiff's TIFF was min-is-white (`black_is_1`), else white."""
    return stream(b"/Type /XObject /Subtype /Image /Width %d /Height %d /ImageMask true /BitsPerComponent 1 "
                  b"/Decode [%s] /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns %d /Rows %d /BlackIs1 true >>%s"
                  % (W, H, b"1 0" if black_is_1 else b"0 1", W, H, extra), code)


def indexed_image(code, space):
    """The code as an image (not a mask) of 1-bit indexes into `space`."""
    return stream(b"/Type /XObject /Subtype /Image /Width %d /Height %d /BitsPerComponent 1 /ColorSpace %s "
                  b"/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns %d /Rows %d /BlackIs1 true >>"
                  % (W, H, space, W, H), code)


def one_page(content, code, black_is_1, page_extra=b"", resources=b"", more=(), box=(W, H), contents=None,
             forms=False, image_object=None):
    """Objects: 1 catalog, 2 pages, 3 page, 4 image, 5 content, 6.. `more`."""
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /XObject << /Im0 4 0 R %s >> %s >> "
            b"/Contents %s %s >>" % (box[0], box[1], b"/Fm0 6 0 R /Tx0 7 0 R" if forms else b"", resources,
                                    contents or b"5 0 R", page_extra),
            image_object or image(code, black_is_1), stream(b"", content)]
    objs += list(more)
    return pdf(objs)


def form(content, matrix=b"1 0 0 1 0 0", bbox=b"0 0 1 1", resources=b"<< /XObject << /Im0 4 0 R >> >>"):
    return stream(b"/Type /XObject /Subtype /Form /Matrix [%s] /BBox [%s] /Resources %s" % (matrix, bbox, resources),
                  content)


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    (out / "page.pbm").write_bytes(pbm(page_bits()))
    code, photometric = g4_code(out)
    black_is_1 = photometric == 0  # min-is-white: the code's 1 is black
    text = b"BT /F1 10 Tf 3 Tr 2 2 Td (searchable) Tj ET\n"
    tx = form(text, b"1 0 0 1 0 0", b"0 0 %d %d" % (W, H), b"<< >>")
    fm = form(b"/Im0 Do", b"%d 0 0 %d 0 0" % (W, H))
    icc_grey = stream(b"/N 1", b"profile")
    courier = b"<< /Type /Font /Subtype /Type1 /BaseFont /Courier /FirstChar 32 /LastChar 126 /Widths [%s] >>" % (
        b" ".join([b"600"] * 95))
    cases = {
        "plain": one_page(b"q %d 0 0 %d 0 0 cm /Im0 Do Q" % (W, H), code, black_is_1),
        "nested-cm": one_page(b"q 2 0 0 2 0 0 cm q %d 0 0 %d 0 0 cm /Im0 Do Q Q" % (W // 2, H // 2), code,
                              black_is_1),
        "saved": one_page(b"q 4 0 0 4 0 0 cm Q q %d 0 0 %d 0 0 cm /Im0 Do Q" % (W, H), code, black_is_1),
        "doubled": one_page(b"q %d 0 0 %d 0 0 cm /Im0 Do Q" % (2 * W, 2 * H), code, black_is_1, box=(2 * W, 2 * H)),
        "user-unit": one_page(b"q %d 0 0 %d 0 0 cm /Im0 Do Q" % (W, H), code, black_is_1, b"/UserUnit 2"),
        "bottom-up": one_page(b"q %d 0 0 -%d 0 %d cm /Im0 Do Q" % (W, H, H), code, black_is_1),
        "mirrored": one_page(b"q -%d 0 0 %d %d 0 cm /Im0 Do Q" % (W, H, W), code, black_is_1),
        "rotate-90": one_page(b"q %d 0 0 %d 0 0 cm /Im0 Do Q" % (W, H), code, black_is_1, b"/Rotate 90"),
        "rotate-180": one_page(b"q %d 0 0 %d 0 0 cm /Im0 Do Q" % (W, H), code, black_is_1, b"/Rotate 180"),
        "turned-cm": one_page(b"q 0 %d -%d 0 %d 0 cm /Im0 Do Q" % (W, H, H), code, black_is_1, box=(H, W)),
        "form": one_page(b"q /Fm0 Do Q", code, black_is_1, more=[fm, tx], forms=True),
        "text-layer": one_page(b"q /Tx0 Do Q q %d 0 0 %d 0 0 cm /Im0 Do Q " % (W, H) + text, code, black_is_1,
                               more=[fm, tx], forms=True),
        "visible-text": one_page(b"BT /F1 10 Tf 2 2 Td (seen) Tj ET q %d 0 0 %d 0 0 cm /Im0 Do Q" % (W, H), code,
                                 black_is_1),
        "cmyk": one_page(b"q 0 0 0 1 k 0 0 %d %d re f 0 0 0 0 k %d 0 0 %d 0 0 cm /Im0 Do Q" % (W, H, W, H), code,
                         black_is_1),
        "rgb-sc": one_page(b"q /DeviceRGB cs 1 0 0 sc %d 0 0 %d 0 0 cm /Im0 Do Q" % (W, H), code, black_is_1),
        "icc-scn": one_page(b"q /CS0 cs 0.5 scn %d 0 0 %d 0 0 cm /Im0 Do Q" % (W, H), code, black_is_1,
                            resources=b"/ColorSpace << /CS0 [/ICCBased 6 0 R] >>", more=[icc_grey]),
        # Indexes into a palette over DeviceCMYK: white, and cyan.
        "indexed-cmyk": one_page(b"q %d 0 0 %d 0 0 cm /Im0 Do Q" % (W, H), code, black_is_1,
                                 image_object=indexed_image(code, b"[/Indexed /DeviceCMYK 1 <00000000ff000000>]")),
        "clip-around": one_page(b"q 0 0 %d %d re W n %d 0 0 %d 0 0 cm /Im0 Do Q" % (W, H, W, H), code, black_is_1),
        # Text of the page's own, read as words where it shows: a visible
        # line in a simple font of given widths (600 a character, 4.8 pt at
        # 8 pt), the same on a turned page; an invisible layer in a Type 0
        # font as OCR programs write it (Identity-H, a /ToUnicode map with a
        # ligature, /W, horizontal scaling, TJ's gaps, a second line by T*).
        "text-words": one_page(b"BT /F1 8 Tf 4 20 Td (Two words) Tj ET q %d 0 0 %d 0 0 cm /Im0 Do Q" % (W, H), code,
                               black_is_1, resources=b"/Font << /F1 6 0 R >>", more=[courier]),
        "text-words-rotate-90": one_page(b"BT /F1 8 Tf 4 20 Td (Two words) Tj ET q %d 0 0 %d 0 0 cm /Im0 Do Q" % (W, H),
                                         code, black_is_1, b"/Rotate 90", resources=b"/Font << /F1 6 0 R >>",
                                         more=[courier]),
        "text-type0": one_page(b"BT 3 Tr /F2 10 Tf 1 0 0 1 2 18 Tm 80 Tz [<00480069> -2000 <0100006E0065>] TJ "
                               b"12 TL T* <0041> Tj ET q %d 0 0 %d 0 0 cm /Im0 Do Q" % (W, H), code, black_is_1,
                               resources=b"/Font << /F2 6 0 R >>",
                               more=[b"<< /Type /Font /Subtype /Type0 /BaseFont /GlyphLessFont /Encoding /Identity-H "
                                     b"/DescendantFonts [7 0 R] /ToUnicode 8 0 R >>",
                                     b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /GlyphLessFont /DW 1000 "
                                     b"/W [0 [500] 65 72 500 105 [500] 110 [500 500] 256 [500]] "
                                     b"/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>",
                                     stream(b"", b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                                                 b"1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                                                 b"1 beginbfchar <0100> <00660069> endbfchar\n"
                                                 b"1 beginbfrange <0000> <00FF> <0000> endbfrange\n"
                                                 b"endcmap CMapName currentdict /CMap defineresource pop end end\n")]),
        # Refused.
        "separation": one_page(b"q /CS0 cs 1 scn %d 0 0 %d 0 0 cm /Im0 Do Q" % (W, H), code, black_is_1,
                               resources=b"/ColorSpace << /CS0 [/Separation /Spot /DeviceCMYK 7 0 R] >>",
                               more=[icc_grey, stream(b"/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]",
                                                      b"{0 0 0}")]),
        "two-images": one_page(b"q %d 0 0 %d 0 0 cm /Im0 Do Q q 8 0 0 4 0 0 cm /Im0 Do Q" % (W, H), code,
                               black_is_1),
        "clip-cuts": one_page(b"q 0 0 %d %d re W n %d 0 0 %d 0 0 cm /Im0 Do Q" % (W // 2, H, W, H), code,
                              black_is_1),
        "clip-path": one_page(b"q 0 0 m %d 0 l 0 %d l h W n %d 0 0 %d 0 0 cm /Im0 Do Q" % (W, H, W, H), code,
                              black_is_1),
        "skewed": one_page(b"q 55.43 32 -16 27.71 16 0 cm /Im0 Do Q", code, black_is_1),
        "form-loop": one_page(b"/Fm0 Do", code, black_is_1,
                              more=[form(b"/Fm0 Do", resources=b"<< /XObject << /Fm0 6 0 R >> >>"), tx],
                              forms=True),
        "deep-q": one_page(b"q " * 300 + b"%d 0 0 %d 0 0 cm /Im0 Do" % (W, H), code, black_is_1),
    }
    for name, data in cases.items():
        (out / (name + ".pdf")).write_bytes(data)


if __name__ == "__main__":
    main()
