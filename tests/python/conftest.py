# Shared fixtures of the Python tests: the tool, the sample pages, generated pages.
# scripts/test-python runs them with the build tree's package on PYTHONPATH
# and VELM_TOOL naming the build's tool.
import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

SOURCE_DIR = Path(os.environ.get("VELM_SOURCE_DIR", Path(__file__).resolve().parents[2]))
# The scanned sample pages, only when VELM_CORPUS_DIR names their folder;
# without it the tests run on the pages the tool makes.
CORPUS = Path(os.environ["VELM_CORPUS_DIR"]) if os.environ.get("VELM_CORPUS_DIR") else None

# (kind, width, height, seed) of the pages `velm sample` makes for the tests:
# a typed page at fax width, a dithered photograph, an odd width.
GENERATED_PAGES = [("text", 1728, 2200, 1), ("dither", 800, 600, 2), ("text", 1729, 300, 3)]


def scanned_pages():
    if CORPUS is None:
        return []
    pages = sorted(CORPUS.glob("*.pbm")) if CORPUS.is_dir() else []
    if not pages:
        pytest.fail(f"VELM_CORPUS_DIR names {CORPUS}, which is not a folder of PBM pages "
                    "(unset it to run on generated pages only)", pytrace=False)
    return pages


def need_tools(*programs):
    """Fails the test (never skips it) when a program it checks outputs with
    is missing, naming the Debian package to install
    (tests/support/external_tools.tsv, which the C++ suites read too)."""
    missing = [p for p in programs if not shutil.which(p)]
    if not missing:
        return
    packages = {}
    for line in (SOURCE_DIR / "tests" / "support" / "external_tools.tsv").read_text().splitlines():
        if line and not line.startswith("#"):
            program, package = line.split()
            packages[program] = package
    install = sorted({packages.get(p, f"(the package of {p}: add it to external_tools.tsv)") for p in missing})
    pytest.fail(f"missing {', '.join(missing)}; install it: apt-get install {' '.join(install)}", pytrace=False)


def sample_pages():
    """Parameters for the `sample_page` fixture: the generated pages, then
    the scanned ones when there are any."""
    return ([pytest.param(spec, id=f"{spec[0]}-{spec[1]}x{spec[2]}") for spec in GENERATED_PAGES]
            + [pytest.param(p, id=p.name) for p in scanned_pages()])


@pytest.fixture
def sample_page(request, tool, tmp_path_factory):
    """A PBM path: a scanned page as it is, or one the tool makes."""
    spec = request.param
    if isinstance(spec, Path):
        return spec
    kind, width, height, seed = spec
    path = tmp_path_factory.mktemp("pages") / f"{kind}-{width}x{height}.pbm"
    run_tool(tool, "sample", "--kind", kind, "--width", width, "--height", height, "--seed", seed, path)
    return path


def pytest_report_header(config):
    return sample_pages_said()


def pytest_terminal_summary(terminalreporter):
    terminalreporter.write_line(sample_pages_said())


def sample_pages_said():
    if CORPUS is None:
        return ("sample pages: generated only (set VELM_CORPUS_DIR to a folder of scanned PBM pages "
                "to run on them as well)")
    return (f"sample pages: generated, and the scanned pages of {CORPUS} "
            "(unset VELM_CORPUS_DIR for generated pages only)")


@pytest.fixture(scope="session")
def tool():
    found = os.environ.get("VELM_TOOL") or shutil.which("velm")
    if not found:
        pytest.fail("no velm tool: set VELM_TOOL to the build's bin/velm", pytrace=False)
    return found


def run_tool(tool, *args):
    return subprocess.run([tool, *map(str, args)], check=True, capture_output=True)


def pbm_bits(path):
    """A PBM's pixels as bit values (1 black), read by Pillow."""
    from PIL import Image
    with Image.open(path) as im:
        return (np.asarray(im.convert("1")) == 0).astype(np.uint8)


def text_like(height, width, seed):
    """A page with runs of many lengths and rows unlike their neighbours."""
    rng = np.random.default_rng(seed)
    page = np.zeros((height, width), np.uint8)
    for _ in range(max(1, height * width // 400)):
        y, x = rng.integers(0, height), rng.integers(0, width)
        page[y:y + rng.integers(1, 12), x:x + rng.integers(1, 40)] = 1
    return page


# (height, width, seed): odd widths, a width under a byte, a wide page that
# needs the long header, one row, no rows.
GENERATED = [(40, 77, 1), (1, 1, 2), (3, 7, 3), (200, 1728, 4), (5, 70000, 5), (64, 8, 6), (0, 33, 7), (17, 0, 8)]


@pytest.fixture(params=GENERATED, ids=lambda p: f"{p[1]}x{p[0]}")
def generated(request):
    h, w, seed = request.param
    return text_like(h, w, seed) if h and w else np.zeros((h, w), np.uint8)
