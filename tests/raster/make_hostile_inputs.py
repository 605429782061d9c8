#!/usr/bin/python3
"""Writes hostile inputs for the raster readers into DIR: a few bytes each
that declare far more than they hold, or structures deep or many enough to
stall a reader that trusts them. Used by the regression tests (small ones)
and by scripts/bench-hostile (time and peak memory, before and after).

Usage: make_hostile_inputs.py DIR
"""
import random
import struct
import sys
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tiff_builder  # noqa: E402


def g4_white_rows(rows):
    """CCITT G4 code of `rows` white rows of any width, then EOFB: one V0 (a
    single 1 bit) a row."""
    bits = "1" * rows + "000000000001" * 2
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


def pdf(objects, root=1):
    """A PDF of the given object bodies (numbered from 1), with its xref."""
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, root, xref)
    return bytes(out)


def stream(dictionary, data):
    return b"<< " + dictionary + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def image(width, height, code):
    return stream(b"/Type /XObject /Subtype /Image /Width %d /Height %d /ImageMask true /BitsPerComponent 1 "
                  b"/Decode [1 0] /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns %d /Rows %d /BlackIs1 true >>"
                  % (width, height, width, height), code)


def page(parent, image_ref, content_ref, points=(72, 72)):
    return (b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %s %s] /Resources << /XObject << /Im0 %d 0 R >> >> "
            b"/Contents %d 0 R >>" % (parent, str(points[0]).encode(), str(points[1]).encode(), image_ref, content_ref))


def draw(w, h):
    return stream(b"", b"q 0 g %s 0 0 %s 0 0 cm /Im0 Do Q" % (str(w).encode(), str(h).encode()))


def one_page_pdf(width, height, code, points):
    # 1 catalog, 2 pages, 3 page, 4 image, 5 content
    return pdf([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                page(2, 4, 5, points), image(width, height, code), draw(*points)])


def deep_tree_pdf(depth):
    # 1 catalog; 2 .. depth+1 page-tree nodes, each the only kid of the one before; then page, image, content.
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>"]
    leaf = depth + 2
    for level in range(depth):
        n = 2 + level
        kid = n + 1 if level + 1 < depth else leaf
        parent = b" /Parent %d 0 R" % (n - 1) if level else b""
        objs.append(b"<< /Type /Pages /Kids [%d 0 R] /Count 1%s >>" % (kid, parent))
    objs.append(page(leaf - 1, leaf + 1, leaf + 2))
    objs.append(image(8, 8, g4_white_rows(8)))
    objs.append(draw(72, 72))
    return pdf(objs)


def many_pages_pdf(pages):
    # 1 catalog, 2 pages, 3 image, 4 content, then the pages, all drawing the one image.
    kids = b" ".join(b"%d 0 R" % (5 + i) for i in range(pages))
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, pages),
            image(64, 64, g4_white_rows(64)), draw(72, 72)]
    objs += [page(2, 3, 4) for _ in range(pages)]
    return pdf(objs)


def content_pdf(contents, content_objects):
    """A 64 x 64 page whose /Contents is `contents`, objects 6.. being
    `content_objects` (flate streams)."""
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Resources << /XObject << /Im0 4 0 R >> >> "
            b"/Contents %s >>" % contents, image(64, 64, g4_white_rows(64)), draw(72, 72)]
    objs += [stream(b"/Filter /FlateDecode", zlib.compress(data, 9)) for data in content_objects]
    return pdf(objs)


def padded_content_pdf(content, size, pages=1, page_extra=b"", extra_objects=()):
    """`pages` 64 x 64 pages sharing one Flate content stream (object 5),
    padded with an unused stream of noise to about `size` bytes, so that
    budgets in proportion to the file admit the content. `page_extra` goes
    into each page's dictionary, `extra_objects` after the padding (7..)."""
    kids = b" ".join(b"%d 0 R" % (7 + len(extra_objects) + i) for i in range(pages))
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, pages),
            b"", image(64, 64, g4_white_rows(64)), stream(b"/Filter /FlateDecode", zlib.compress(content, 9))]
    objs[2] = b"<< >>"
    objs.append(stream(b"", b""))  # the padding, sized below
    objs += list(extra_objects)
    objs += [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Resources << /XObject << /Im0 4 0 R >> >> "
             b"/Contents 5 0 R%s >>" % page_extra for _ in range(pages)]
    base = len(pdf(objs))
    objs[5] = stream(b"", random.Random(size).randbytes(max(0, size - base)))
    return pdf(objs)


def clips(n):
    return b"0 0 72 72 re W n\n" * n


DRAW = b"q 0 g 72 0 0 72 0 0 cm /Im0 Do Q\n"


def indexed_pdf(table, table_dict):
    """A 64 x 64 CCITT image in [/Indexed /DeviceRGB 1 table] (object 6, a
    stream of `table` under `table_dict`)."""
    code = g4_white_rows(64)
    img = stream(b"/Type /XObject /Subtype /Image /Width 64 /Height 64 /BitsPerComponent 1 "
                 b"/ColorSpace [/Indexed /DeviceRGB 1 6 0 R] /Filter /CCITTFaxDecode "
                 b"/DecodeParms << /K -1 /Columns 64 /Rows 64 >>", code)
    return pdf([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                page(2, 4, 5), img, draw(72, 72),
                b"<< " + table_dict + b" >>\nstream\n" + table + b"\nendstream"])


def predictor_pdf(parms):
    """A page whose content stream is Flate with the given /DecodeParms."""
    content = stream(b"/Filter /FlateDecode /DecodeParms << " + parms + b" >>", zlib.compress(b"\0" * 64))
    return pdf([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                page(2, 4, 5), image(64, 64, g4_white_rows(64)), content])


def flate_twice(inflated, lead=b""):
    """Flate of Flate: `lead`, then `inflated` zero bytes, behind two
    filters, in a few KB."""
    z = zlib.compressobj(9)
    block = b"\0" * (1 << 20)
    inner = z.compress(lead) + b"".join(z.compress(block) for _ in range(inflated >> 20)) + z.flush()
    return zlib.compress(inner, 9)


def flate_bomb(inflated, byte=b" "):
    """Flate code of `inflated` bytes of `byte`, made a megabyte at a time."""
    z = zlib.compressobj(9)
    block = byte * (1 << 20)
    out = b"".join(z.compress(block) for _ in range(inflated >> 20))
    return out + z.flush()


def tiff(entries, data=b"", big_endian=False):
    """A one-IFD TIFF: entries are (tag, type, count, value); the value of
    273 (offsets) or 324 (tile offsets) is made to point at `data`."""
    return tiff_builder.tiff([(entries, data)], big_endian)


def rational_tiff(width, height, dpi):
    data = b"\x00" * ((width + 7) // 8 * height)
    entries = tiff_builder.bilevel_entries(width, height, len(data)) + [
        (282, tiff_builder.RATIONAL, 1, (dpi, 1)), (283, tiff_builder.RATIONAL, 1, (dpi, 1)), (296, 3, 1, 2)]
    return tiff(entries, data)


def png(width, height, depth, colour, interlace, idat, extra=b""):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", idat) + chunk(b"IEND", b""))


def phys(dpi):
    ppm = round(dpi / 0.0254)
    data = struct.pack(">IIB", ppm, ppm, 1)
    return struct.pack(">I", len(data)) + b"pHYs" + data + struct.pack(">I", zlib.crc32(b"pHYs" + data))


def many_pages_tiff(pages):
    """`pages` IFDs of 8 x 1 uncompressed bilevel pages."""
    return tiff_builder.tiff(([(254, 4, 1, 2)] + tiff_builder.bilevel_entries(8, 1, 1), bytes([0x80 if i % 2 else 0x01]))
                             for i in range(pages))


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    gib = flate_twice(1 << 30, b"\xff\xff\xff\x00\x00\x80")  # white, then navy
    files = {
        # One 100 KB content stream named 20000 times: 2 GB of content.
        "repeating-contents.pdf": content_pdf(b"[" + b"6 0 R " * 20000 + b"]", [b"q Q\n" * 25000]),
        # A content stream of half a megabyte inflating to half a gigabyte.
        "flate-bomb.pdf": pdf([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Resources << /XObject << "
                               b"/Im0 4 0 R >> >> /Contents 5 0 R >>", image(64, 64, g4_white_rows(64)),
                               stream(b"/Filter /FlateDecode", flate_bomb(512 << 20))]),
        # Half a million operators in a few kilobytes.
        "many-operators.pdf": content_pdf(b"[6 0 R 5 0 R]", [b"n " * 500000]),
        # A page tree tens of thousands of levels deep.
        "deep-tree.pdf": deep_tree_pdf(50000),
        # Many small pages: read in time proportional to their number.
        "many-pages.pdf": many_pages_pdf(2000),
        # Sizes declared past the pixel limit, in a few kilobytes.
        "huge-declared.pdf": one_page_pdf(40000, 40000, g4_white_rows(40000), (72, 72)),
        "tera-pixels.pdf": one_page_pdf(1000000, 1000000, g4_white_rows(64), (72, 72)),
        # A valid G4 row 268 million pixels wide, in under a hundred bytes.
        "wide-g4.tif": tiff([(256, 4, 1, 0x0FFFFFFF), (257, 4, 1, 1), (258, 3, 1, 1), (259, 3, 1, 4),
                             (262, 3, 1, 0), (273, 4, 1, 0), (277, 3, 1, 1), (278, 4, 1, 1),
                             (279, 4, 1, len(g4_white_rows(1)))], g4_white_rows(1)),
        # A 16 x 16 image with one tile of 131072 x 131072.
        "big-tile.tif": tiff([(256, 4, 1, 16), (257, 4, 1, 16), (258, 3, 1, 1), (259, 3, 1, 1), (262, 3, 1, 0),
                              (277, 3, 1, 1), (322, 4, 1, 131072), (323, 4, 1, 131072), (324, 4, 1, 0),
                              (325, 4, 1, 32)], b"\x00" * 32),
        # One row of 2^30 pixels in 130 KB of deflate, shown turned (6): a
        # column of 2^30 one-byte rows once turned.
        "turned-row.tif": tiff([(256, 4, 1, 1 << 30), (257, 4, 1, 1), (258, 3, 1, 1), (259, 3, 1, 8), (262, 3, 1, 0),
                                (273, 4, 1, 0), (274, 3, 1, 6), (277, 3, 1, 1), (278, 4, 1, 1),
                                (279, 4, 1, len(flate_bomb(1 << 27, b"\0")))], flate_bomb(1 << 27, b"\0")),
        # Whole-image buffers asked for by headers with nearly no data.
        "interlaced.png": png(30000, 30000, 8, 0, 1, zlib.compress(b"\x00" * 64)),
        "no-data.pgm": b"P5\n30000 30000\n255\n" + bytes(50),
        "deflate.tif": tiff([(256, 4, 1, 16000), (257, 4, 1, 16000), (258, 3, 1, 8), (259, 3, 1, 8),
                             (262, 3, 1, 1), (273, 4, 1, 0), (277, 3, 1, 1), (278, 4, 1, 16000),
                             (279, 4, 1, len(zlib.compress(b"\x00" * 64)))], zlib.compress(b"\x00" * 64)),
        # An 8 x 8 grey page whose code inflates to 256 MiB after its rows.
        "inflating.png": png(8, 8, 8, 0, 0, flate_bomb(256 << 20, b"\0")),
        # One rectangle clip set 80,000 (and 300,000) times, then q 255 deep:
        # a clip list copied on every q.
        "clips-saved.pdf": padded_content_pdf(clips(80000) + b"q " * 255 + DRAW, 101 << 10),
        "clips-saved-300k.pdf": padded_content_pdf(clips(300000) + b"q " * 255 + DRAW, 513 << 10),
        # 40,000 clips, then 100,000 q Q; then 40,000 images tested against them.
        "clips-q.pdf": padded_content_pdf(clips(40000) + b"q Q " * 100000 + DRAW, 203 << 10),
        "clips-do.pdf": padded_content_pdf(clips(40000) + b"/Im0 Do " * 40000, 203 << 10),
        # An /Indexed table behind two Flate filters that inflates to 1 GiB,
        # and one whose /Length lies (the stream runs to endstream).
        "palette-bomb.pdf": indexed_pdf(gib, b"/Filter [/FlateDecode /FlateDecode] /Length %d" % len(gib)),
        "palette-length.pdf": indexed_pdf(gib * 3, b"/Filter [/FlateDecode /FlateDecode] /Length 10"),
        # 400 pages sharing one content stream of 400,000 operators.
        "shared-content.pdf": padded_content_pdf(b"n " * 400000 + DRAW, 355 << 10, pages=400),
        # A content stream whose predictor rows would be 1 GiB each.
        "predictor-rows.pdf": predictor_pdf(b"/Predictor 12 /Columns 33554431 /Colors 32 /BitsPerComponent 16"),
        # ... and a palette's table whose would be.
        "predictor-palette.pdf": indexed_pdf(zlib.compress(b"\0" * 64), b"/Filter /FlateDecode /Length 10 /DecodeParms "
                                             b"<< /Predictor 12 /Columns 33554431 /Colors 32 /BitsPerComponent 16 >>"),
        # A grey image of 10000 x 10000 whose 100 MB of samples are 100 KB of
        # Flate (read by a threshold, a row at a time), and one of 30000 x
        # 30000 with 64 bytes of samples.
        "grey-bomb.pdf": pdf([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                              page(2, 4, 5), stream(b"/Type /XObject /Subtype /Image /Width 10000 /Height 10000 "
                                                    b"/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                                                    flate_bomb(100 << 20, b"\xff")), draw(72, 72)]),
        "grey-short.pdf": pdf([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                               page(2, 4, 5), stream(b"/Type /XObject /Subtype /Image /Width 30000 /Height 30000 "
                                                     b"/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                                                     zlib.compress(bytes(64))), draw(72, 72)]),
        # A page unit of 10^20 points.
        "user-unit.pdf": padded_content_pdf(DRAW, 0, page_extra=b" /UserUnit 99999999999999999999"),
        # Resolutions past 65535 dpi.
        "res-70000.tif": rational_tiff(8, 8, 70000),
        "res-70000.png": png(8, 8, 1, 0, 0, zlib.compress(b"\x00\xff" * 8), phys(70000)),
        "res-70000.pdf": one_page_pdf(7000, 8, g4_white_rows(8), (7.2, 0.0082)),
        # A comment right after the header's last number.
        "comment.pbm": b"P4 8 3#c\n\x81\x42\x24",
        # More pages than any fixed table of temporaries.
        "pages-300.tif": many_pages_tiff(300),
    }
    for name, data in files.items():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
