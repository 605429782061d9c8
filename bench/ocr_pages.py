"""Pages a second of searchable PDF: velm join --ocr at -j 1 and -j N beside
tesseract's command line (one process a page, one after another, as a shell
loop runs it) on the same pages; the size the text adds; and the words of
each page's text layer against what tesseract's command line reads."""
import collections
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TOOL = os.environ["VELM_TOOL"]


def timed(args, **kw):
    start = time.perf_counter()
    subprocess.run(args, check=True, capture_output=True, **kw)
    return time.perf_counter() - start


def words(text):
    return collections.Counter(text.split())


def main():
    args = sys.argv[1:]
    jobs = int(os.environ.get("JOBS", "4"))
    repeat = int(os.environ.get("REPEAT", "2"))
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        pages = []
        for i, source in enumerate(args):
            page = tmp / f"{i:02d}-{Path(source).stem}.velm"
            subprocess.run([TOOL, "encode", source, page], check=True, capture_output=True)
            pages.append((source, page))
        pages = pages * repeat
        dpis = {}
        for source, page in pages:
            info = json.loads(subprocess.run([TOOL, "info", "--json", page], check=True, capture_output=True,
                                             text=True).stdout)
            dpis[page] = str(info[0]["xResolution"])
        # Round pairs, interleaved, the best of each kept.
        best = collections.defaultdict(lambda: float("inf"))
        for _ in range(int(os.environ.get("ROUNDS", "2"))):
            t = sum(timed(["tesseract", "--dpi", dpis[p], s, tmp / "t"]) for s, p in pages)
            best["tesseract"] = min(best["tesseract"], t)
            for j in (1, jobs):
                t = timed([TOOL, "join", "--ocr", "eng", "-j", str(j), tmp / f"ocr{j}.pdf", *[p for _, p in pages]])
                best[f"velm -j {j}"] = min(best[f"velm -j {j}"], t)
        subprocess.run([TOOL, "join", tmp / "plain.pdf", *[p for _, p in pages]], check=True)
        n = len(pages)
        print(f"{n} pages ({len(args)} distinct, each {repeat} times)")
        for name, t in best.items():
            print(f"  {name:12s} {t:6.2f} s  {n / t:5.2f} pages/s")
        plain, text = (tmp / "plain.pdf").stat().st_size, (tmp / "ocr1.pdf").stat().st_size
        print(f"  size: {plain} bytes without text, {text} with (+{100 * (text - plain) / plain:.1f} %)")
        for i, (source, page) in enumerate(pages[:len(args)], 1):
            theirs = words(subprocess.run(["tesseract", "--dpi", dpis[page], source, "-"], check=True,
                                          capture_output=True, text=True).stdout)
            ours = words(subprocess.run(["pdftotext", "-raw", "-f", str(i), "-l", str(i), tmp / "ocr1.pdf", "-"],
                                        check=True, capture_output=True, text=True).stdout)
            common = sum((ours & theirs).values())
            print(f"  {Path(source).name}: {common} of tesseract's {sum(theirs.values())} words "
                  f"({100 * common / max(1, sum(theirs.values())):.1f} %)")


if __name__ == "__main__":
    main()
