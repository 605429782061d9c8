# velm.batch on a local Dask cluster of two worker processes, shared by the
# tests of this file (starting one takes seconds).
import logging
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

from conftest import pbm_bits, run_tool

import distributed  # python3-distributed; scripts/test-python installs it


@pytest.fixture(scope="module")
def cluster(tool):
    os.environ["VELM_TOOL"] = tool  # the workers inherit it
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=logging.ERROR) as c, distributed.Client(c) as client:
        yield c, client


def batch(cluster, *args, wait=True):
    command = [sys.executable, "-m", "velm.batch", "--scheduler", cluster[0].scheduler_address, *map(str, args)]
    p = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if not wait:
        return p
    out, err = p.communicate(timeout=120)
    return p.returncode, err


def pages(tool, folder, count, width, height, kind="text"):
    folder.mkdir(parents=True, exist_ok=True)
    for i in range(count):
        run_tool(tool, "sample", folder / f"page{i:03}.pbm", "--kind", kind if i % 3 else "dither",
                 "--width", width + 8 * i, "--height", height, "--seed", i + 1)
    return sorted(folder.glob("*.pbm"))


def tool_outputs(tool, inputs, folder, to):
    run_tool(tool, "convert", "--to", to, "-o", folder, *inputs)
    return {p.name: p.read_bytes() for p in folder.iterdir()}


def listing(folder):
    return sorted(p.name for p in folder.iterdir())


def test_forty_pages_match_the_tool_and_a_damaged_one_is_reported(cluster, tool, tmp_path):
    inputs = pages(tool, tmp_path / "in", 40, 300, 400)
    damaged = tmp_path / "in" / "zz-damaged.pbm"
    damaged.write_bytes(inputs[0].read_bytes()[:200])
    expected = tool_outputs(tool, inputs, tmp_path / "expected", "velm")
    out = tmp_path / "out"

    code, err = batch(cluster, "--to", "velm", "-o", out, tmp_path / "in")
    assert code == 1, err
    assert "converted 40, skipped 0, failed 1" in err
    assert f"failed: {damaged}" in err
    assert listing(out) == sorted(expected)
    for name, data in expected.items():
        assert (out / name).read_bytes() == data, name

    # A rerun skips what is complete and redoes only what is missing.
    (out / "page005.velm").unlink()
    code, err = batch(cluster, "--to", "velm", "-o", out, tmp_path / "in")
    assert code == 1 and "converted 1, skipped 39 (exists; --force to redo), failed 1" in err
    assert (out / "page005.velm").read_bytes() == expected["page005.velm"]

    # And back: decoding to PBM, from a listing file, as the tool does.
    (tmp_path / "list.txt").write_text("".join(f"{out / n}\n" for n in sorted(expected)[:6]))
    code, err = batch(cluster, "--to", "pbm", "-o", tmp_path / "pbm", f"@{tmp_path / 'list.txt'}")
    assert code == 0, err
    again = tool_outputs(tool, [out / n for n in sorted(expected)[:6]], tmp_path / "pbm-expected", "pbm")
    assert {p.name: p.read_bytes() for p in (tmp_path / "pbm").iterdir()} == again


def test_output_name_collisions_are_refused_before_any_work(cluster, tool, tmp_path):
    a = pages(tool, tmp_path / "a", 2, 64, 64)
    b = pages(tool, tmp_path / "b", 1, 64, 64)
    code, err = batch(cluster, "--to", "velm", "-o", tmp_path / "out", *a, *b)
    assert code == 2
    assert "would be written here" in err and "page000.velm" in err
    assert not (tmp_path / "out").exists()


def test_a_worker_killed_mid_run_still_ends_with_every_output_complete(cluster, tool, tmp_path):
    inputs = pages(tool, tmp_path / "in", 24, 2480, 3508)
    expected = tool_outputs(tool, inputs, tmp_path / "expected", "velm")
    out = tmp_path / "out"
    run = batch(cluster, "--to", "velm", "-o", out, *inputs, wait=False)
    deadline = time.monotonic() + 60
    while not (out.is_dir() and any(p.suffix == ".velm" for p in out.iterdir())):
        assert time.monotonic() < deadline and run.poll() is None, "no output appeared"
        time.sleep(0.01)
    pids = cluster[1].run(os.getpid)
    victim = sorted(pids.values())[0]
    done_at_kill = sum(p.suffix == ".velm" for p in out.iterdir())
    os.kill(victim, signal.SIGKILL)
    _, err = run.communicate(timeout=120)
    assert done_at_kill < len(inputs), "the run ended before the kill"
    assert run.returncode == 0, err
    assert listing(out) == sorted(expected)  # no temporaries, nothing half-written
    for name, data in expected.items():
        assert (out / name).read_bytes() == data, name


def test_a_local_cluster_of_its_own(tool, tmp_path):
    inputs = pages(tool, tmp_path / "in", 3, 100, 100)
    expected = tool_outputs(tool, inputs, tmp_path / "expected", "velm")
    done = subprocess.run([sys.executable, "-m", "velm.batch", "--workers", "1", "--to", "velm",
                           "-o", tmp_path / "out", tmp_path / "in"], capture_output=True, text=True, timeout=120,
                          env={**os.environ, "VELM_TOOL": tool})
    assert done.returncode == 0, done.stderr
    assert "converted 3, skipped 0, failed 0" in done.stderr
    assert {p.name: p.read_bytes() for p in (tmp_path / "out").iterdir()} == expected


def local_batch(*args, env=None):
    done = subprocess.run([sys.executable, "-m", "velm.batch", "--workers", "2", *map(str, args)],
                          capture_output=True, text=True, timeout=120, env={**os.environ, **(env or {})})
    return done.returncode, done.stderr


def test_pdf_and_lenient_outputs_match_the_tool(tool, tmp_path):
    inputs = pages(tool, tmp_path / "in", 3, 120, 90)
    for p in inputs:
        run_tool(tool, "encode", p, p.with_suffix(".velm"))
    velm_inputs = [p.with_suffix(".velm") for p in inputs]
    data = velm_inputs[0].read_bytes()
    cut = tmp_path / "cut" / "cut.velm"
    cut.parent.mkdir()
    cut.write_bytes(data[: len(data) // 2])

    # With SOURCE_DATE_EPOCH a PDF is the same bytes from run to run.
    epoch = {"SOURCE_DATE_EPOCH": "1700000000"}
    code, err = local_batch("--to", "pdf", "-o", tmp_path / "pdf", *velm_inputs, env=epoch)
    assert code == 0, err
    out = tmp_path / "pdf-expected"
    subprocess.run([tool, "convert", "--to", "pdf", "-o", out, *velm_inputs], check=True, capture_output=True,
                   env={**os.environ, **epoch})
    expected = {p.name: p.read_bytes() for p in out.iterdir()}
    assert {p.name: p.read_bytes() for p in (tmp_path / "pdf").iterdir()} == expected

    # The image codec as the tool's, and only for PDF.
    code, err = local_batch("--to", "pdf", "--pdf-codec", "jbig2", "-o", tmp_path / "jbig2", *velm_inputs, env=epoch)
    assert code == 0, err
    out = tmp_path / "jbig2-expected"
    subprocess.run([tool, "convert", "--to", "pdf", "--pdf-codec", "jbig2", "-o", out, *velm_inputs], check=True,
                   capture_output=True, env={**os.environ, **epoch})
    assert {p.name: p.read_bytes() for p in (tmp_path / "jbig2").iterdir()} == {p.name: p.read_bytes() for p in out.iterdir()}
    assert expected != {p.name: p.read_bytes() for p in out.iterdir()}
    code, err = local_batch("--to", "pbm", "--pdf-codec", "jbig2", "-o", tmp_path / "none", *velm_inputs)
    assert code == 2 and "--pdf-codec is stored only in a conversion to PDF; this one writes pbm" in err, err
    assert not (tmp_path / "none").exists()

    code, err = local_batch("--to", "pbm", "-o", tmp_path / "strict", cut)
    assert code == 1 and "failed 1" in err and "cut.velm" in err, err
    code, err = local_batch("--lenient", "--to", "pbm", "-o", tmp_path / "kept", cut)
    assert code == 0 and "warning" in err and "cut.velm" in err, err
    run_tool(tool, "convert", "--lenient", "--to", "pbm", "-o", tmp_path / "kept-tool", cut)
    assert (tmp_path / "kept" / "cut.pbm").read_bytes() == (tmp_path / "kept-tool" / "cut.pbm").read_bytes()


def test_a_rerun_into_the_input_folder_skips_what_is_done(tool, tmp_path):
    # The outputs land beside their inputs; the rerun takes them for outputs,
    # not for new inputs, and no Dask warning (a dashboard port in use by
    # the cluster of this file's other tests) reaches the user.
    folder = tmp_path / "in"
    pages(tool, folder, 2, 80, 60)
    command = [sys.executable, "-m", "velm.batch", "--workers", "1", "--to", "velm", "-o", folder, folder]
    env = {**os.environ, "VELM_TOOL": tool}
    import socket
    with socket.socket() as taken:
        try:
            taken.bind(("127.0.0.1", 8787))
            taken.listen()
        except OSError:
            pass  # taken already: so much the better
        first = subprocess.run(command, capture_output=True, text=True, timeout=120, env=env)
        again = subprocess.run(command, capture_output=True, text=True, timeout=120, env=env)
    assert first.returncode == 0, first.stderr
    assert first.stderr.strip() == "converted 2, skipped 0, failed 0"
    assert again.returncode == 0, again.stderr
    assert again.stderr.strip() == "converted 0, skipped 2 (exists; --force to redo), already velm 2, failed 0"
    assert listing(folder) == ["page000.pbm", "page000.velm", "page001.pbm", "page001.velm"]


# One folder layout, every door: the tool's convert, velm.batch and the C
# entry (src/convert/face/c_batch.h, driven by tests/convert/batch_c_run.c) each get a copy of
# it, and each must give the same exit status, the same lines and the same
# files, and what the table says.
def c_batch(tool):
    found = os.environ.get("VELM_BATCH_C") or str(Path(tool).parent / "velm_batch_c_run")
    if not os.access(found, os.X_OK):
        pytest.fail(f"no {found}: build the target velm_batch_c_run (or set VELM_BATCH_C)", pytrace=False)
    return found


def doors(tool):
    return {
        "tool": [tool, "convert", "-j", "1"],
        "velm.batch": [sys.executable, "-m", "velm.batch", "--workers", "1", "--no-progress"],
        "C": [c_batch(tool)],
    }


def tree(folder):
    """Every entry under folder (hidden ones and links too): its bytes, or
    where a link points, or that it is a folder."""
    found = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            p = Path(root, name)
            rel = str(p.relative_to(folder))
            found[rel] = ("link", os.readlink(p)) if p.is_symlink() else "folder" if p.is_dir() else p.read_bytes()
    return found


def sample(tool, path, seed=1, width=96, height=40):
    path.parent.mkdir(parents=True, exist_ok=True)
    run_tool(tool, "sample", path, "--width", width, "--height", height, "--seed", seed)
    return path


def encoded(tool, path, seed=1):
    pbm = sample(tool, path.with_name(path.stem + "-src.pbm"), seed)
    run_tool(tool, "encode", pbm, path)
    pbm.unlink()
    return path


def layout_mixed(tool, d):
    encoded(tool, d / "in" / "s.velm")
    sample(tool, d / "in" / "s.pbm", 2)


def layout_only_velm(tool, d):
    encoded(tool, d / "in" / "s.velm")


def layout_same_names(tool, d):
    sample(tool, d / "in" / "a" / "p.pbm", 1)
    sample(tool, d / "in" / "b" / "p.pbm", 2)


def layout_collision(tool, d):
    sample(tool, d / "in" / "s.pbm", 1)
    run_tool(tool, "decode", encoded(tool, d / "x.velm", 2), d / "in" / "s.png")
    (d / "x.velm").unlink()


def layout_blocked(tool, d):
    layout_same_names(tool, d)
    (d / "blocker").write_text("a file, not a folder\n")


def layout_all_fail(tool, d):
    p = sample(tool, d / "in" / "bad.pbm")
    p.write_bytes(p.read_bytes()[:30])


def layout_done(tool, d):
    sample(tool, d / "in" / "p.pbm")
    (d / "out").mkdir()
    (d / "out" / "p.velm").write_bytes(b"made by an earlier run")


def layout_link(tool, d):
    sample(tool, d / "in" / "p.pbm")
    (d / "out").mkdir()
    (d / "target.velm").write_bytes(b"the link's target")
    os.symlink("../target.velm", d / "out" / "p.velm")


def layout_empty(tool, d):
    (d / "in").mkdir(parents=True)


def layout_one_damaged(tool, d):
    sample(tool, d / "in" / "a.pbm", 1)
    p = sample(tool, d / "in" / "b.pbm", 2)
    p.write_bytes(p.read_bytes()[:30])


def layout_any_to_png(tool, d):
    # A PNG (the target already), a two-page TIFF and PDF, a file of the format.
    sample(tool, d / "p.pbm", 1)
    sample(tool, d / "q.pbm", 2)
    (d / "in").mkdir()
    run_tool(tool, "decode", encoded(tool, d / "in" / "s.velm", 3), d / "in" / "p.png")
    run_tool(tool, "join", d / "in" / "many.tif", d / "p.pbm", d / "q.pbm")
    run_tool(tool, "join", d / "in" / "doc.pdf", d / "p.pbm", d / "q.pbm")
    (d / "p.pbm").unlink()
    (d / "q.pbm").unlink()


def layout_original_beside(tool, d):
    # An original a.velm beside a.pbm, which converted beside itself would
    # become a.velm.
    encoded(tool, d / "in" / "a.velm", 1)
    sample(tool, d / "in" / "a.pbm", 2)


def layout_unreadable_folder(tool, d):
    sample(tool, d / "in" / "a.pbm", 1)
    sample(tool, d / "in" / "locked" / "b.pbm", 2)
    (d / "in" / "locked").chmod(0)


# (name, layout, arguments, exit status, lines that must be among the
# messages, entries that must be there after, entries that must not)
LAYOUTS = [
    ("s.velm and s.pbm to PBM: one converted, one already PBM", layout_mixed, ["--to", "pbm", "-o", "out", "in"], 0,
     ["converted 1, skipped 0, already pbm 1, failed 0"], ["out/s.pbm"], []),
    ("only s.velm to velm: nothing to do, no failure", layout_only_velm, ["--to", "velm", "in"], 0,
     ["converted 0, skipped 0, already velm 1, failed 0"], [], ["in/s.velm.velm"]),
    ("a/p.pbm and b/p.pbm keep their folders under -o", layout_same_names, ["--to", "velm", "-o", "out", "in"], 0,
     ["converted 2, skipped 0, failed 0"], ["out/a/p.velm", "out/b/p.velm"], ["out/p.velm"]),
    ("s.pbm and s.png onto one s.velm: refused before any work", layout_collision, ["--to", "velm", "-o", "out", "in"],
     2, ["out/s.velm: both in/s.pbm and in/s.png would be written here; convert them into different folders"],
     [], ["out"]),
    ("an output folder that cannot be made: said once", layout_blocked, ["--to", "velm", "-o", "blocker/out", "in"], 1,
     ["blocker/out: cannot make the output folder: blocker is not a folder"], [], []),
    ("every input fails: no output folder is left", layout_all_fail, ["--to", "velm", "-o", "new", "in"], 1,
     ["converted 0, skipped 0, failed 1", "  failed: in/bad.pbm"], [], ["new"]),
    ("an output that is there is skipped", layout_done, ["--to", "velm", "-o", "out", "in"], 0,
     ["converted 0, skipped 1 (exists; --force to redo), failed 0"], [], []),
    ("--force onto a symbolic link replaces its target", layout_link, ["--force", "--to", "velm", "-o", "out", "in"], 0,
     ["converted 1, skipped 0, failed 0"], ["out/p.velm"], []),
    ("an empty folder", layout_empty, ["--to", "velm", "in"], 2, ["no image files in in"], [], []),
    ("a damaged input among good ones", layout_one_damaged, ["--to", "velm", "-o", "out", "in"], 1,
     ["converted 1, skipped 0, failed 1", "  failed: in/b.pbm"], ["out/a.velm"], ["out/b.velm"]),
    ("--force never converts onto an original input", layout_original_beside, ["--force", "--to", "velm", "in"], 2,
     ["in/a.velm: in/a.pbm would be converted onto this input, and --force never replaces an input; convert into "
      "another folder (-o)"], [], []),
    ("without --force such a job is skipped", layout_original_beside, ["--to", "velm", "in"], 0,
     ["converted 0, skipped 1 (exists; --force to redo), already velm 1, failed 0"], [], []),
    ("PNG, TIFF and PDF to PNG", layout_any_to_png, ["--to", "png", "-o", "out", "in"], 0,
     ["in/many.tif: took page 0 of its 2 pages (0 to 1)", "in/doc.pdf: took page 0 of its 2 pages (0 to 1)",
      "converted 3, skipped 0, already png 1, failed 0"],
     ["out/many.png", "out/doc.png", "out/s.png"], ["out/p.png"]),
    ("--all-pages to PBM: a file a page", layout_any_to_png, ["--all-pages", "--to", "pbm", "-o", "out", "in"], 0,
     ["converted 4, skipped 0, failed 0"],
     ["out/many-001.pbm", "out/many-002.pbm", "out/doc-001.pbm", "out/doc-002.pbm", "out/p-001.pbm", "out/s-001.pbm"],
     ["out/many-003.pbm", "out/many.pbm"]),
    ("a PDF and a PNG to one TIFF each, every page", layout_any_to_png, ["--to", "tiff", "-o", "out", "in"], 0,
     ["converted 3, skipped 0, already tiff 1, failed 0"], ["out/doc.tif", "out/p.tif", "out/s.tif"], []),
]

if os.geteuid() != 0:
    # A folder the walk cannot read is a failure with its cause, never
    # passed over (root reads every folder: this row runs as a user).
    LAYOUTS.append(
        ("an unreadable subfolder fails the run, saying why", layout_unreadable_folder,
         ["--to", "velm", "-o", "out", "in"], 1,
         ["in/locked: cannot read the folder: Permission denied", "converted 1, skipped 0, failed 1",
          "  failed: in/locked"], ["out/a.velm"], ["out/locked"]))


def said(stderr):
    """The lines a door wrote, in order of their text: a refused plan in the
    plan's own words, without the framing each door gives a usage error
    ("velm convert: " and where its help is, for the tool; "velm: " for the
    others)."""
    lines = [line for line in stderr.splitlines() if not line.startswith("(velm ")]
    return sorted(line[len("velm convert: "):] if line.startswith("velm convert: ") else
                  line[len("velm: "):] if line.startswith("velm: ") else line for line in lines)


@pytest.mark.parametrize("case", LAYOUTS, ids=[c[0] for c in LAYOUTS])
def test_every_door_gives_one_answer_for_a_folder(tool, tmp_path, case):
    name, layout, args, status, lines, present, absent = case
    layout(tool, tmp_path / "layout")
    before = tree(tmp_path / "layout")
    answers = {}
    for door, command in doors(tool).items():
        work = tmp_path / door.replace(".", "-")
        shutil.copytree(tmp_path / "layout", work, symlinks=True)
        done = subprocess.run([*command, *args], cwd=work, capture_output=True, text=True, timeout=120,
                              env={**os.environ, "VELM_TOOL": tool})
        messages = said(done.stderr)
        after = tree(work)
        answers[door] = (done.returncode, messages, after)
        assert done.returncode == status, (door, done.stderr)
        for line in lines:
            assert line in messages, (door, line, done.stderr)
        for entry in present:
            assert entry in after, (door, entry, sorted(after))
        for entry in absent:
            assert entry not in after, (door, entry, sorted(after))
        # Nothing half-written or staged is left, whatever the outcome.
        assert not [e for e in after if Path(e).name.startswith(".")], (door, sorted(after))
    first = answers["tool"]
    for door, answer in answers.items():
        assert answer == first, (door, answer[:2], first[:2])
    # The outputs read back as the inputs they came from (an independent
    # reader: Pillow on the tool's decode), and what no output replaces stays.
    out = tmp_path / "tool"
    for entry in present:
        if entry.endswith(".velm"):
            source = "in/" + str(Path(entry).relative_to("out").with_suffix(".pbm"))
            assert source in before, entry
            run_tool(tool, "decode", out / entry, tmp_path / "back.pbm")
            assert np.array_equal(pbm_bits(tmp_path / "back.pbm"), pbm_bits(out / source)), entry
    if layout is layout_link:
        assert os.readlink(out / "out" / "p.velm") == "../target.velm"
        assert (out / "target.velm").read_bytes() != b"the link's target"
    if layout is layout_done:
        assert (out / "out" / "p.velm").read_bytes() == b"made by an earlier run"


@pytest.mark.parametrize("door", ["tool", "velm.batch"])
def test_a_run_ended_by_sigterm_leaves_nothing_half_done(tool, tmp_path, door):
    inputs = pages(tool, tmp_path / "in", 8, 2480, 3508)
    out = tmp_path / "out"
    run = subprocess.Popen([*doors(tool)[door], "--to", "velm", "-o", out, *inputs], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, env={**os.environ, "VELM_TOOL": tool})
    deadline = time.monotonic() + 60
    while not (out.is_dir() and any(p.suffix == ".velm" for p in out.iterdir())):
        assert time.monotonic() < deadline and run.poll() is None, "no output appeared"
        time.sleep(0.005)
    run.send_signal(signal.SIGTERM)
    run.communicate(timeout=60)
    assert run.returncode == -signal.SIGTERM
    left = sorted(p.name for p in out.iterdir())
    assert left and all(not name.startswith(".") and name.endswith(".velm") for name in left), left
    # What is there is complete: a rerun skips it and makes the rest alike.
    expected = tool_outputs(tool, inputs, tmp_path / "expected", "velm")
    for name in left:
        assert (out / name).read_bytes() == expected[name], name


@pytest.mark.parametrize("args, message", [
    (["--to", "velm", "--resolution", "0"], "--resolution: must be 1 to 2147483647, not 0"),
    (["--to", "velm", "--threshold", "300"], "--threshold: must be 0 to 255, not 300"),
    (["--to", "pdf", "--ocr", "eng", "--ocr-dpi", "0"], "--ocr-dpi: must be 1 to 65535, not 0"),
    (["--to", "pdf", "--ocr-dpi", "300"], "--ocr-dpi goes only with --ocr"),
    (["--to", "pdf", "--ocr-data", "."], "--ocr-data goes only with --ocr"),
    (["--to", "png", "--ocr", "eng"], "--ocr is stored only in a conversion to PDF; this one writes png"),
    (["--to", "png", "--resolution", "300"], "--resolution is stored only in a conversion to velm; this one writes png"),
])
def test_options_that_do_not_fit_are_refused_before_any_work(tool, tmp_path, args, message):
    # As the tool refuses them, once, exit status 2, nothing made: not a
    # cluster started to fail every file with status 1.
    answers = {}
    for door in ("tool", "velm.batch"):
        work = tmp_path / door
        (work / "in").mkdir(parents=True)
        (work / "in" / "p.pbm").write_bytes(b"P4\n8 1\n\x81")
        done = subprocess.run([*doors(tool)[door], *args, "-o", "out", "in"], cwd=work, capture_output=True,
                              text=True, timeout=120, env={**os.environ, "VELM_TOOL": tool})
        assert done.returncode == 2, (door, done.stderr)
        assert said(done.stderr) == [message], (door, done.stderr)
        assert sorted(tree(work)) == ["in", "in/p.pbm"], door
        answers[door] = said(done.stderr)
    assert answers["tool"] == answers["velm.batch"]
def test_velm_batch_words_failures_as_the_tool_does(tool, tmp_path):
    # A grey page (the tool's hint, --threshold, not the package's
    # threshold=) and a cut page whose name holds terminal controls (quoted
    # in $'...', as the tool quotes it): the same lines from both.
    from PIL import Image
    folder = tmp_path / "in"
    folder.mkdir()
    Image.fromarray(np.tile(np.arange(256, dtype=np.uint8), (4, 1)), "L").save(folder / "grey.png")
    cut = sample(tool, folder / "c\033]0;owned\a.pbm")
    cut.write_bytes(cut.read_bytes()[:30])
    said = {}
    for door in ("tool", "velm.batch"):
        done = subprocess.run([*doors(tool)[door], "--to", "velm", "-o", tmp_path / door, folder], capture_output=True,
                              timeout=120, env={**os.environ, "VELM_TOOL": tool})
        assert done.returncode == 1, done.stderr
        assert b"\033" not in done.stderr and b"\a" not in done.stderr, done.stderr
        said[door] = sorted(done.stderr.decode().splitlines())
    assert said["velm.batch"] == said["tool"]
    assert any(line.endswith("; convert it with --threshold") for line in said["tool"]), said
    assert f"  failed: {folder}/c$'\\033']0;owned$'\\a'.pbm" in said["tool"], said
