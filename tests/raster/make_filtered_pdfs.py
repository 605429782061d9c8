#!/usr/bin/python3
"""Writes one-image PDF pages into DIR whose image is the page of
make_painted_pdfs.py (DIR/page.pbm, 64 x 32) in the filters other programs
use: a 1-bit PNG through img2pdf, Flate written by pikepdf, Flate with PNG
predictors, the strip of a single-strip LZW TIFF libtiff wrote, RunLength,
the ASCII filters, and JBIG2: a generic region in MMR code (the page's G4
code, by libtiff, inside JBIG2 segment headers), with and without
/JBIG2Globals. Then grey and colour images (8-bit grey Flate, RGB in DCT,
2-bit grey, 16-bit RGB, CMYK, an 8-bit palette) with the PNGs or PNMs of
their pixels as Pillow has them, for --threshold; and pages to refuse for
their filter or colour space.

Usage: make_filtered_pdfs.py DIR
"""
import base64
import io
import struct
import subprocess
import sys
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from make_hostile_inputs import pdf, stream  # noqa: E402
from make_painted_pdfs import W, H, g4_code, page_bits, pbm  # noqa: E402

from PIL import Image  # noqa: E402
import pikepdf  # noqa: E402


def one_image(image_dict, data, w=W, h=H):
    """A page of w x h points showing the image at 72 dpi: 1 catalog, 2
    pages, 3 page, 4 image, 5 content, 6.. extra objects of the dict."""
    return [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /XObject << /Im0 4 0 R >> >> "
            b"/Contents 5 0 R >>" % (w, h),
            stream(b"/Type /XObject /Subtype /Image /Width %d /Height %d " % (w, h) + image_dict, data),
            stream(b"", b"q %d 0 0 %d 0 0 cm /Im0 Do Q" % (w, h))]


def packed_rows(rows, black=0):
    """1-bit rows, each padded to a byte, a black pixel as `black`."""
    out = bytearray()
    for row in rows:
        bits = "".join(str(v if black else 1 - v) for v in row) + "0" * (-len(row) % 8)
        out += bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
    return bytes(out)


def png_up(data, row_bytes):
    """PNG predictors as PDF's /Predictor 12 expects them: each row behind
    its filter byte, here Up (2) and Sub (1) in turn."""
    out = bytearray()
    prior = bytes(row_bytes)
    for y in range(0, len(data), row_bytes):
        row = data[y:y + row_bytes]
        if (y // row_bytes) % 2 == 0:
            out += b"\x02" + bytes((row[i] - prior[i]) & 0xFF for i in range(row_bytes))
        else:
            out += b"\x01" + bytes((row[i] - (row[i - 1] if i else 0)) & 0xFF for i in range(row_bytes))
        prior = row
    return bytes(out)


def run_length(data):
    """PDF's RunLength: runs of a byte and literal stretches, then EOD."""
    out = bytearray()
    i = 0
    while i < len(data):
        run = 1
        while i + run < len(data) and run < 128 and data[i + run] == data[i]:
            run += 1
        if run >= 2:
            out += bytes([257 - run, data[i]])
            i += run
        else:
            j = i
            while j < len(data) and j - i < 128 and not (j + 1 < len(data) and data[j + 1] == data[j]):
                j += 1
            j = max(j, i + 1)
            out += bytes([j - i - 1]) + data[i:j]
            i = j
    return bytes(out) + b"\x80"


def tiff_strip(path):
    """The one strip of a little-endian TIFF."""
    data = path.read_bytes()
    (ifd,) = struct.unpack_from("<I", data, 4)
    (count,) = struct.unpack_from("<H", data, ifd)
    tags = {}
    for i in range(count):
        tag, kind, n, value = struct.unpack_from("<HHII", data, ifd + 2 + 12 * i)
        if kind == 3 and n == 1:
            value &= 0xFFFF
        tags[tag] = (n, value)
    assert tags[273][0] == 1, "one strip"
    return data[tags[273][1]:tags[273][1] + tags[279][1]]


def segment(number, kind, data, page=1):
    """A JBIG2 segment as a PDF embeds it: header (no referred-to
    segments, a one-byte page association), then its data."""
    return struct.pack(">IBBBI", number, kind, 0, page, len(data)) + data


def jbig2_mmr(g4):
    """Page information, then an immediate lossless generic region of the
    whole page in MMR code."""
    info = struct.pack(">IIIIBH", W, H, 0, 0, 0x01, 0)
    region = struct.pack(">IIIIB", W, H, 0, 0, 0) + b"\x01" + g4
    return segment(0, 48, info) + segment(1, 39, region)


def jbig2_globals(damaged=False):
    """Global segments (page association 0) for a page's /JBIG2Globals: an
    extension segment the decoder passes over, or a symbol dictionary whose
    data is cut short."""
    if damaged:
        return segment(0, 0, b"\x00\x00", page=0)
    return segment(0, 62, struct.pack(">I", 0x00000001) + b"velm", page=0)


def pikepdf_flate(out, rows):
    doc = pikepdf.new()
    image = pikepdf.Stream(doc, zlib.compress(packed_rows(rows)))
    image.Type, image.Subtype = pikepdf.Name.XObject, pikepdf.Name.Image
    image.Width, image.Height, image.BitsPerComponent = W, H, 1
    image.ColorSpace, image.Filter = pikepdf.Name.DeviceGray, pikepdf.Name.FlateDecode
    page = pikepdf.Dictionary(Type=pikepdf.Name.Page, MediaBox=[0, 0, W, H],
                              Resources=pikepdf.Dictionary(XObject=pikepdf.Dictionary(Im0=image)),
                              Contents=pikepdf.Stream(doc, b"q %d 0 0 %d 0 0 cm /Im0 Do Q" % (W, H)))
    doc.pages.append(pikepdf.Page(page))
    doc.save(out / "flate-pikepdf.pdf")


def pixels(w, h, mode):
    """An image of soft shapes, in Pillow's mode."""
    grey = Image.linear_gradient("L").resize((w, h))
    if mode == "L":
        return grey
    r = Image.radial_gradient("L").resize((w, h))
    return Image.merge("RGB", (grey, r, grey.transpose(Image.Transpose.FLIP_LEFT_RIGHT)))


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    rows = page_bits()
    (out / "page.pbm").write_bytes(pbm(rows))
    g4, photometric = g4_code(out)
    assert photometric == 0  # min-is-white: the code's 1 is black, as JBIG2's is
    gray = b"/ColorSpace /DeviceGray /BitsPerComponent 1 "
    raw = packed_rows(rows)  # 1 is white, as DeviceGray has it
    row_bytes = (W + 7) // 8
    # The 1-bit PNG through img2pdf (Flate, PNG predictors).
    Image.open(io.BytesIO(pbm(rows))).convert("1").save(out / "page.png", dpi=(72, 72))
    subprocess.run(["img2pdf", "page.png", "-o", "img2pdf.pdf"], cwd=out, check=True)
    pikepdf_flate(out, rows)
    subprocess.run("pnmtotiff -miniswhite page.pbm > page-raw.tif 2>/dev/null && "
                   "tiffcp -c lzw -r %d page-raw.tif page-lzw.tif" % H, shell=True, check=True, cwd=out)
    lzw = tiff_strip(out / "page-lzw.tif")
    files = {
        "flate-predictor": one_image(gray + b"/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns %d "
                                     b"/Colors 1 /BitsPerComponent 1 >>" % W, zlib.compress(png_up(raw, row_bytes))),
        # libtiff's min-is-white samples: 1 is black, turned round by /Decode.
        "lzw": one_image(gray + b"/Decode [1 0] /Filter /LZWDecode /DecodeParms << /EarlyChange 1 >>", lzw),
        "run-length": one_image(gray + b"/Filter /RunLengthDecode", run_length(raw)),
        "ascii": one_image(gray + b"/Filter [/ASCIIHexDecode /ASCII85Decode /FlateDecode]",
                           (base64.a85encode(zlib.compress(raw)) + b"~>").hex().encode() + b">"),
        "mask-flate": one_image(b"/ImageMask true /BitsPerComponent 1 /Decode [1 0] /Filter /Fl",
                                zlib.compress(packed_rows(rows, black=1))),
        "jbig2-mmr": one_image(gray + b"/Filter /JBIG2Decode", jbig2_mmr(g4)),
        # A stencil mask in JBIG2, as the project's own JBIG2 pages are: its
        # 1 bits (black) are the samples 0 a mask paints.
        "jbig2-mask": one_image(b"/ImageMask true /BitsPerComponent 1 /Filter /JBIG2Decode", jbig2_mmr(g4)),
        "jbig2-globals": one_image(gray + b"/Filter /JBIG2Decode /DecodeParms << /JBIG2Globals 6 0 R >>",
                                   jbig2_mmr(g4)) + [stream(b"", jbig2_globals())],
        "jbig2-bad-globals": one_image(gray + b"/Filter /JBIG2Decode /DecodeParms << /JBIG2Globals 6 0 R >>",
                                       jbig2_mmr(g4)) + [stream(b"", jbig2_globals(damaged=True))],
        "jbig2-cut": one_image(gray + b"/Filter /JBIG2Decode", jbig2_mmr(g4)[:40]),
    }
    (out / "page.jb2").write_bytes(jbig2_mmr(g4))
    # Grey and colour, each beside its pixels as Pillow has them.
    w, h = 48, 24
    grey, rgb = pixels(w, h, "L"), pixels(w, h, "RGB")
    grey.save(out / "grey.png")
    jpeg = io.BytesIO()
    rgb.save(jpeg, "JPEG", quality=90)
    Image.open(io.BytesIO(jpeg.getvalue())).save(out / "dct.png")
    rgb.save(out / "rgb16.png")  # 16-bit below: each 8-bit sample twice, the same levels
    two_bit = bytes(int("".join(format(v >> 6, "02b") for v in grey.tobytes()[y * w:(y + 1) * w][x:x + 4]), 2)
                    for y in range(h) for x in range(0, w, 4))
    Image.frombytes("L", (w, h), bytes((v >> 6) * 85 for v in grey.tobytes())).save(out / "grey2.png")
    cmyk = bytes(b for px in rgb.getdata() for b in (255 - px[0], 255 - px[1], 255 - px[2], 0))
    palette = bytes(range(0, 256, 32)) * 3
    indexes = bytes((x + y) % 8 for y in range(h) for x in range(w))
    Image.frombytes("RGB", (w, h), bytes(b for i in indexes for b in (palette[i], palette[8 + i], palette[16 + i]))
                    ).save(out / "palette.png")
    two_greys = bytes(200 if (x // 6 + y // 6) % 2 else 40 for y in range(h) for x in range(w))
    Image.frombytes("L", (w, h), two_greys).save(out / "two-greys.png")
    three = bytes((x * 3) // w * 100 for y in range(h) for x in range(w))
    files.update({
        "grey": one_image(b"/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                          zlib.compress(grey.tobytes()), w, h),
        "dct": one_image(b"/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode", jpeg.getvalue(), w, h),
        "grey2": one_image(b"/ColorSpace /DeviceGray /BitsPerComponent 2 /Filter /FlateDecode",
                           zlib.compress(two_bit), w, h),
        "rgb16": one_image(b"/ColorSpace /DeviceRGB /BitsPerComponent 16 /Filter /FlateDecode",
                           zlib.compress(bytes(b for v in rgb.tobytes() for b in (v, v))), w, h),
        "cmyk": one_image(b"/ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter /FlateDecode", zlib.compress(cmyk),
                          w, h),
        "palette": one_image(b"/ColorSpace [/Indexed /DeviceRGB 7 <%s>] /BitsPerComponent 8 /Filter /FlateDecode"
                             % bytes(b for i in range(8) for b in (palette[i], palette[8 + i], palette[16 + i])).hex()
                             .encode(), zlib.compress(indexes), w, h),
        # Two greys are kept exactly without a threshold; three are not.
        "two-greys": one_image(b"/ColorSpace /DeviceGray /BitsPerComponent 8", two_greys, w, h),
        "three-greys": one_image(b"/ColorSpace /DeviceGray /BitsPerComponent 8", three, w, h),
        # Refused: filters and colour spaces the reader does not take.
        "jpx": one_image(b"/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /JPXDecode", b"\0" * 16, w, h),
        "dct-then-flate": one_image(b"/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter [/DCTDecode /FlateDecode]",
                                    b"\0" * 16, w, h),
        "dct-wrong-size": one_image(b"/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                                    jpeg.getvalue(), 10 * w, h),
        "separation": one_image(b"/ColorSpace [/Separation /Spot /DeviceGray 6 0 R] /BitsPerComponent 8",
                                bytes(w * h), w, h) + [stream(b"/FunctionType 4 /Domain [0 1] /Range [0 1]", b"{}")],
        "lab": one_image(b"/ColorSpace [/Lab << /WhitePoint [1 1 1] >>] /BitsPerComponent 8", bytes(3 * w * h), w, h),
        "short-flate": one_image(gray + b"/Filter /FlateDecode", zlib.compress(raw[:len(raw) // 2])),
    })
    for name, objects in files.items():
        (out / (name + ".pdf")).write_bytes(pdf(objects))


if __name__ == "__main__":
    main()
