"""Searchable PDF from velm, tesseract's own PDF (`tesseract IMG out pdf`) and
ocrmypdf on the same pages, one table: words found on turned pages, the
share of word boxes overlapping another line, pages a second at -j 1 and
-j 4, and output size.

Pages: the text page the OCR tests draw (DejaVu Sans), turned 90/180/270
and skewed 1.5 degrees; the corpus's ccitt1, ccitt4 and feyn (read at 200
dpi), each twice, for speed and size. Text is read back with poppler.

  VELM_TOOL=build/bin/velm /usr/bin/python3 bench/ocr_compare.py "$VELM_CORPUS_DIR"
"""
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "ocr"))
from PIL import Image  # noqa: E402
import test_ocr as t  # noqa: E402  (the pages and the measures the tests use)

SINGLE = dict(os.environ, OMP_THREAD_LIMIT="1")


def tesseract_pdf(png, out, dpi):
    t.run("env", "OMP_THREAD_LIMIT=1", "tesseract", "--dpi", dpi, png, out.with_suffix(""), "pdf")
    return out


def ocrmypdf(src, out, jobs=1, *extra):
    t.run("ocrmypdf", "-q", "--force-ocr", "-j", jobs, *extra, src, out)
    return out


def turned(d, turn):
    upright = t.text_page(d / f"up{turn}.velm", 300)
    png = d / f"turn{turn}.png"
    Image.open(upright.with_suffix(".png")).rotate(turn, expand=True).save(png, dpi=(300, 300))
    page = d / f"turn{turn}.velm"
    t.velm("encode", png, page)
    return png, page


def words(pdf):
    return t.recall(t.words_of(pdf, 1), t.WORDS)


def line_overlap(pdf):
    """Of the words poppler finds, the share whose box meets the box of a
    word on another line, for pages whose ink boxes are not known. Two words
    are on one line when either's vertical middle lies within the other's
    height (poppler's own line grouping splits the lines of some writers
    into single words, so it is not used)."""
    xml = t.run("pdftotext", "-bbox", pdf, "-").stdout

    def meet(a, b):
        return min(a[2], b[2]) > max(a[0], b[0]) and min(a[3], b[3]) > max(a[1], b[1])

    def one_line(a, b):
        return a[1] <= (b[1] + b[3]) / 2 <= a[3] or b[1] <= (a[1] + a[3]) / 2 <= b[3]

    hit = total = 0
    for page in re.findall(r"<page[^>]*>(.*?)</page>", xml, re.S):
        boxes = [[float(v) for v in m] for m in
                 re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)"', page)]
        hit += sum(any(meet(a, b) and not one_line(a, b) for b in boxes) for a in boxes)
        total += len(boxes)
    return hit / max(total, 1)


def timed(fn):
    start = time.monotonic()
    fn()
    return time.monotonic() - start


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: ocr_compare.py FOLDER   (the scanned sample pages: ccitt1, ccitt4, feyn)")
    corpus = Path(sys.argv[1])
    d = Path(tempfile.mkdtemp(prefix="ocr-compare-"))
    rows = {name: {} for name in ("velm", "tesseract pdf", "ocrmypdf")}

    for turn in (90, 180, 270):
        png, page = turned(d, turn)
        t.velm("join", "--ocr", "eng", "--rotate-pages", d / f"v{turn}.pdf", page)
        rows["velm"][f"{turn}"] = words(d / f"v{turn}.pdf")
        rows["tesseract pdf"][f"{turn}"] = words(tesseract_pdf(png, d / f"t{turn}.pdf", 300))
        rows["ocrmypdf"][f"{turn}"] = words(ocrmypdf(png, d / f"o{turn}.pdf", 1, "-r"))

    page, boxes = t.drawn_page(d / "skew.velm", 300, t.LINES, 100, 1.5)
    skew_png = page.with_suffix(".png")
    t.velm("join", "--ocr", "eng", d / "vs.pdf", page)
    for name, pdf in (("velm", d / "vs.pdf"), ("tesseract pdf", tesseract_pdf(skew_png, d / "ts.pdf", 300)),
                      ("ocrmypdf", ocrmypdf(skew_png, d / "os.pdf"))):
        rows[name]["skew"] = t.placement(pdf, 300, boxes)[1]

    names = ["ccitt1", "ccitt4", "feyn"]
    pbms = [corpus / f"{n}.pbm" for n in names] * 2
    pages = []
    for i, pbm in enumerate(pbms):
        pages.append(d / f"r{i}.velm")
        t.velm("encode", pbm, pages[-1])
    plain = d / "plain.pdf"
    t.velm("join", plain, *pages)
    for jobs in (1, 4):
        rows["velm"][f"j{jobs}"] = len(pages) / timed(
            lambda: t.velm("join", "--ocr", "eng", "-j", jobs, d / f"vr{jobs}.pdf", *pages))
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            rows["tesseract pdf"][f"j{jobs}"] = len(pages) / timed(lambda: list(pool.map(
                lambda ip: tesseract_pdf(ip[1], d / f"tr{jobs}-{ip[0]}.pdf", 200), enumerate(pbms))))
        rows["ocrmypdf"][f"j{jobs}"] = len(pages) / timed(lambda: ocrmypdf(plain, d / f"or{jobs}.pdf", jobs))
    rows["velm"]["real"] = line_overlap(d / "vr4.pdf")
    rows["ocrmypdf"]["real"] = line_overlap(d / "or4.pdf")
    # tesseract writes a PDF a page: the overlap over its pages' words together.
    t.run("qpdf", "--empty", "--pages", *[d / f"tr4-{i}.pdf" for i in range(len(pbms))], "--", d / "tr.pdf")
    rows["tesseract pdf"]["real"] = line_overlap(d / "tr.pdf")
    rows["velm"]["size"] = (d / "vr4.pdf").stat().st_size
    rows["tesseract pdf"]["size"] = sum((d / f"tr4-{i}.pdf").stat().st_size for i in range(len(pbms)))
    rows["ocrmypdf"]["size"] = (d / "or4.pdf").stat().st_size
    print(f"plain PDF (velm join, no text): {plain.stat().st_size:,} bytes")

    print("| | words 90° | 180° | 270° | overlap, 1.5° page | overlap, real pages | pages/s -j 1 | -j 4 | size |")
    print("|---|---|---|---|---|---|---|---|---|")
    for name, r in rows.items():
        print(f"| {name} | {r['90']:.0%} | {r['180']:.0%} | {r['270']:.0%} | {r['skew']:.1%} | {r['real']:.1%} "
              f"| {r['j1']:.2f} | {r['j4']:.2f} | {r['size']:,} |")


if __name__ == "__main__":
    main()
