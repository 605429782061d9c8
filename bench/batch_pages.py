#!/usr/bin/python3
"""Pages per second of velm.batch on a local Dask cluster of 1, 2 and 4
worker processes, on generated pages (a benchmark, not a test).

Usage: scripts/bench-batch [PAGES]   (default 120 letter-size text pages)
Each count runs on a fresh cluster; the cluster's start-up is timed apart.
"""
import logging
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from distributed import Client, LocalCluster

from velm import batch


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 120
    tool = batch.find_tool()
    work = Path(tempfile.mkdtemp(prefix="velm-batch-bench-"))
    try:
        inputs = []
        for i in range(count):
            p = work / "in" / f"page{i:04}.pbm"
            p.parent.mkdir(exist_ok=True)
            subprocess.run([tool, "sample", str(p), "--kind", "text" if i % 4 else "dither",
                            "--width", "2480", "--height", "3508", "--seed", str(i + 1)], check=True)
            inputs.append(str(p))
        print(f"{count} pages of 2480x3508 (3 text : 1 dither) to velm; {os.cpu_count()} cores")
        single = time.perf_counter()
        subprocess.run([tool, "convert", "--to", "velm", "-j", "1", "-o", str(work / "tool"), *inputs[:20]],
                       check=True, capture_output=True)
        print(f"  the tool alone, one thread: {20 / (time.perf_counter() - single):.1f} pages/s")
        for workers in (1, 2, 4):
            out = work / f"out{workers}"
            outputs, problems = batch.plan(inputs, str(out), "velm")
            assert not problems
            out.mkdir()
            started = time.perf_counter()
            with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None,
                              silence_logs=logging.ERROR) as cluster, Client(cluster) as client:
                client.wait_for_workers(workers)
                ready = time.perf_counter()
                outcomes = batch.run(client, inputs, outputs, "velm", tool)
                finished = time.perf_counter()
            assert all(o.status == "converted" for o in outcomes)
            print(f"  {workers} worker(s): {count / (finished - ready):6.1f} pages/s "
                  f"({(finished - ready) / count * 1000:.1f} ms a page; cluster start {ready - started:.1f} s)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
