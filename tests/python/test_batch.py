# velm.batch on a local Dask cluster of two worker processes, shared by the
# tests of this file (starting one takes seconds).
import logging
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import run_tool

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
    assert "40 converted, 0 skipped (complete), 1 failed" in err
    assert f"failed: {damaged}" in err
    assert listing(out) == sorted(expected)
    for name, data in expected.items():
        assert (out / name).read_bytes() == data, name

    # A rerun skips what is complete and redoes only what is missing.
    (out / "page005.velm").unlink()
    code, err = batch(cluster, "--to", "velm", "-o", out, tmp_path / "in")
    assert code == 1 and "1 converted, 39 skipped (complete), 1 failed" in err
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
    assert "would both be written to" in err and "page000.velm" in err
    assert listing(tmp_path / "out") == []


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
    assert "3 converted" in done.stderr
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

    code, err = local_batch("--to", "pbm", "-o", tmp_path / "strict", cut)
    assert code == 1 and "1 failed" in err and "cut.velm" in err, err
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
    assert first.stderr.strip() == "velm.batch: 2 converted, 0 skipped (complete), 0 failed"
    assert again.returncode == 0, again.stderr
    assert again.stderr.strip() == "velm.batch: 0 converted, 2 skipped (complete), 0 failed"
    assert listing(folder) == ["page000.pbm", "page000.velm", "page001.pbm", "page001.velm"]
