#!/usr/bin/env python3
"""Writes the shared front-end cases: small files of the format, sound and
damaged in several ways, and cases.tsv with the answer every front end must
give for each. Run once with a built tool to remake them; the tests read the
committed files and never run this.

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


def damage_of(tool, data, cwd):
    """check's cause and row of a file's damage, or None."""
    with open(os.path.join(cwd, "probe.velm"), "wb") as f:
        f.write(data)
    status, out, _ = run(tool, "check", "probe.velm", cwd=cwd)
    if status == 0 or ": damaged: " not in out:
        return None
    text = out.strip().split(": damaged: ", 1)[1]
    if " at row " not in text:
        return None
    cause, row = text.rsplit(" at row ", 1)
    return cause, int(row)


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
        files["trailing.velm"] = page + bytes(3)
        files["short-end.velm"] = page[:-1]
        bpp = bytearray(page)
        bpp[8] = 24
        files["bpp24.velm"] = bytes(bpp)
        files["header-cut.velm"] = page[:20]
        files["not-velm.velm"] = b"P4\n1 1\n\x00"
        # A page that asks for far more pixels than the limit, with no data.
        files["over-limit.velm"] = page[:10] + struct.pack("<HH", 40000, 40000) + page[14:28]

        # One flipped bit for each way a row can show damage, from the middle
        # of the stream on, so that rows before it decode.
        wanted = {}
        for at in list(range(28 + len(stream) // 2, len(page))) + list(range(28 + len(stream) // 2 - 1, 28, -1)):
            for bit in range(8):
                data = bytearray(page)
                data[at] ^= 1 << bit
                found = damage_of(tool, bytes(data), work)
                if found and found[0] not in wanted and found[1] > 0:
                    wanted[found[0]] = bytes(data)
            if len(wanted) >= 6:
                break
        names = {
            "a vertical mode puts a1 left of a0": "flip-backwards.velm",
            "a vertical mode puts a1 past the row end": "flip-overrun.velm",
            "a horizontal run passes the row end": "flip-run.velm",
            "an empty span inside the row": "flip-span.velm",
            "the row takes more symbols than its width allows, or a step moves nothing": "flip-no-progress.velm",
            "coded data ends early": "flip-ends-early.velm",
        }
        for cause, data in wanted.items():
            if cause in names:
                files[names[cause]] = data

        for name, data in files.items():
            with open(os.path.join(HERE, name), "wb") as f:
                f.write(data)
        print("wrote", len(files), "files; damage kinds found:", sorted(wanted))


if __name__ == "__main__":
    main()
