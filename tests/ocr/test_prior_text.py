"""A searchable PDF given again: its pages' own text is kept in the PDF
written from it, and recognition asks whether to keep it or replace it, at
every door. The searchable inputs are made here: by velm's own --ocr, by
tesseract's PDF output, and a page whose text is a visible line."""
import os
import subprocess
import sys

import pytest

from test_ocr import TOOL, WORDS, recall, run, text_page, velm, words_of


@pytest.fixture(scope="module")
def searchable(tmp_path_factory):
    d = tmp_path_factory.mktemp("searchable")
    page = text_page(d / "page.velm", 300)
    own, tess = d / "own.pdf", d / "tess.pdf"
    velm("join", "--ocr", "eng", own, page)
    run("tesseract", page.with_suffix(".png"), d / "tess", "pdf")
    return {"own": own, "tesseract": tess}


@pytest.mark.parametrize("maker", ["own", "tesseract"])
def test_join_keeps_the_words_and_ocr_asks_which(searchable, tmp_path, maker):
    source = searchable[maker]
    before = words_of(source, 1)
    assert recall(before, WORDS) >= 0.9, before
    velm("join", tmp_path / "kept.pdf", source)
    assert words_of(tmp_path / "kept.pdf", 1) == before
    # Recognition over a page with text: refused in one line, nothing written.
    refused = velm("join", "--ocr", "eng", tmp_path / "r.pdf", source, check=False)
    assert refused.returncode == 2
    assert refused.stderr.splitlines()[0] == (f"velm join: {source}: page 0 has text already; pass --skip-text to "
                                              "keep it or --redo-ocr to replace it"), refused.stderr
    assert not (tmp_path / "r.pdf").exists()
    velm("join", "--ocr", "eng", "--skip-text", tmp_path / "skip.pdf", source)
    assert words_of(tmp_path / "skip.pdf", 1) == before
    velm("join", "--ocr", "eng", "--redo-ocr", "-j", "2", tmp_path / "redo.pdf", source, source)
    for number in (1, 2):
        assert recall(words_of(tmp_path / "redo.pdf", number), WORDS) >= 0.9


@pytest.mark.skipif(not os.environ.get("VELM_PYTHONPATH"), reason="this build has no Python package")
def test_python_asks_which_too(searchable, tmp_path):
    script = """
import velm, sys
try:
    velm.convert(sys.argv[1], sys.argv[2], ocr="eng")
except velm.Error as e:
    print(e.code_name, e)
velm.convert(sys.argv[1], sys.argv[3], ocr="eng", skip_text=True)
"""
    source = searchable["own"]
    result = subprocess.run([sys.executable, "-c", script, source, tmp_path / "r.pdf", tmp_path / "k.pdf"],
                            capture_output=True, text=True, check=True,
                            env={**os.environ, "PYTHONPATH": os.environ["VELM_PYTHONPATH"]})
    assert result.stdout.startswith("VELM_ERR_INVALID_ARGUMENT"), result.stdout
    assert "give skip_text to keep it or redo_ocr to replace it" in result.stdout, result.stdout
    assert not (tmp_path / "r.pdf").exists()
    assert words_of(tmp_path / "k.pdf", 1) == words_of(source, 1)
