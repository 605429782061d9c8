#!/usr/bin/env python3
"""Writes the shared front-end cases: small files of the format, sound and
damaged in several ways; cases.tsv, kept by hand, holds the answer every
front end must give for each. Run once with a built tool to remake them;
the tests read the committed files and never run this.

    tests/cases/make_cases.py path/to/velm

cases.tsv, tab-separated, one case a line ('#' starts a comment):
    file        a file in this folder
    operation   describe, read (a full decode into pixels) or check
    max_pixels  the pixel limit of the call: "filter" (the default limit,
                2^30) or a number (0: no limit)
    code        the result's name (velm/results.h), VELM_OK for success
    row         the row the failure names, or "-"
    size        WIDTHxHEIGHT the success describes, or "-"
    cause       the failure's cause, word for word, or "-"
The tool's message is "FILE: CAUSE at row ROW" (no " at row" without a row).
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT = 200, 60


def page_pbm():
    """A page with runs of every length, so that damage shows in many ways."""
    rng = random.Random(21)
    rows = []
    for y in range(HEIGHT):
        bits = []
        colour = 0
        while len(bits) < WIDTH:
            bits += [colour] * rng.choice([1, 2, 3, 5, 8, 13, 40, 70])
            colour ^= 1
        bits = bits[:WIDTH]
        row = bytearray((WIDTH + 7) // 8)
        for x, b in enumerate(bits):
            if b:
                row[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(row))
    return b"P4\n%d %d\n" % (WIDTH, HEIGHT) + b"".join(rows)


def run(tool, *args, cwd):
    p = subprocess.run([tool, *args], cwd=cwd, capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr


def long_header(short, size_field):
    """The page's header as a long one whose size field is size_field,
    padded with zeros to size_field + 4 bytes."""
    orientation, bpp, w, h, xres, yres, count = struct.unpack_from("<IHHHHHH", short, 4)
    head = b"ZQWa" + struct.pack("<IIHIIIIIH", size_field, orientation, bpp, w, h, xres, yres, 0, count)
    head += short[20:28]
    return head + bytes(size_field + 4 - len(head))


def main():
    tool = os.path.abspath(sys.argv[1])
    files = {}
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "page.pbm"), "wb") as f:
            f.write(page_pbm())
        status, _, err = run(tool, "encode", "page.pbm", "page.velm", cwd=work)
        assert status == 0, err
        page = open(os.path.join(work, "page.velm"), "rb").read()
        stream = page[28:]
        files["page.velm"] = page
        files["long-header.velm"] = long_header(page[:28], 48) + stream
        files["cut.velm"] = page[: 28 + len(stream) // 2]
        files["no-data.velm"] = page[:29]
        files["ff.velm"] = page[:28] + b"\xff" * 512
        files["tail.velm"] = page[:-1] + bytes([page[-1] | 1])
        # Bytes behind a complete stream: a line end, which its last bits
        # show, and zeros, which only where the decoder's stream ends tells
        # from the flush's (a read accepts both; a check counts them).
        files["trailing.velm"] = page + b"\n"
        files["trailing-zeros.velm"] = page + bytes(3)
        files["short-end.velm"] = page[:-1]
        bpp = bytearray(page)
        bpp[8] = 24
        files["bpp24.velm"] = bytes(bpp)
        files["header-cut.velm"] = page[:20]
        files["not-velm.velm"] = b"P4\n1 1\n\x00"
        # Empty pages whose stream is a whole page's: the header's height,
        # or width, set to 0. Every door decodes an empty page's stream too.
        files["zero-height.velm"] = page[:12] + struct.pack("<H", 0) + page[14:]
        files["zero-width.velm"] = page[:10] + struct.pack("<H", 0) + page[12:]
        # A page that asks for far more pixels than the limit, with no data.
        files["over-limit.velm"] = page[:10] + struct.pack("<HH", 40000, 40000) + page[14:28]

        # One flipped bit (stream offset, bit) for each way a row can show
        # damage, from the middle of the stream on, so that rows before it
        # decode: a vertical mode left of a0, past the row end, a run past
        # the row end, an empty span, and one that makes the decoder ask for
        # more bits than the file holds. Found once by flipping every bit;
        # the encoder and the page are fixed, so they stay where they are.
        flips = {
            "flip-backwards.velm": (265, 1),
            "flip-overrun.velm": (267, 5),
            "flip-run.velm": (265, 0),
            "flip-span.velm": (357, 2),
            "flip-ends-early.velm": (518, 7),
        }
        for name, (at, bit) in flips.items():
            data = bytearray(page)
            data[28 + at] ^= 1 << bit
            files[name] = bytes(data)

        for name, data in files.items():
            with open(os.path.join(HERE, name), "wb") as f:
                f.write(data)
        print("wrote", len(files), "files")


if __name__ == "__main__":
    main()
