#!/usr/bin/python3
"""Pages per second of velm.batch (in-process, N Dask worker threads) beside
``velm convert -j N`` on the same generated pages (a benchmark, not a test).

Usage: scripts/bench-batch [PAGES] [N...]   (default 300 pages; N 1 4 12)
Each N runs twice, the tool and the batch taking turns (the best of each
is shown, as the machine may be shared), the batch on a fresh cluster whose
start-up is timed apart. The outputs of both are compared byte for byte.
"""
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from distributed import Client

from velm import batch


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 300
    counts = [int(a) for a in sys.argv[2:]] or [1, 4, 12]
    tool = batch.find_tool()
    work = Path(tempfile.mkdtemp(prefix="velm-batch-bench-"))
    try:
        inputs = []
        (work / "in").mkdir()
        for i in range(count):
            p = work / "in" / f"page{i:04}.pbm"
            subprocess.run([tool, "sample", str(p), "--kind", "text" if i % 4 else "dither",
                            "--width", "2480", "--height", "3508", "--seed", str(i + 1)], check=True)
            inputs.append(str(p))
        print(f"{count} pages of 2480x3508 (3 text : 1 dither) to velm; {os.cpu_count()} cores")
        print(f"{'N':>3} {'convert -j N':>14} {'velm.batch':>12} {'ratio':>6}  (batch with cluster start)")
        for workers in counts:
            tool_rate = rate = with_start = 0.0
            for attempt in range(2):
                out_tool = work / f"tool{workers}"
                started = time.perf_counter()
                subprocess.run([tool, "convert", "-q", "--to", "velm", "-j", str(workers), "-o", str(out_tool),
                                *inputs], check=True)
                tool_rate = max(tool_rate, count / (time.perf_counter() - started))

                out = work / f"batch{workers}"
                plan = batch.Plan(inputs, "velm", str(out))
                started = time.perf_counter()
                with batch.local_cluster(workers) as cluster, Client(cluster) as client:
                    ready = time.perf_counter()
                    outcomes = batch.run(client, plan)
                    finished = time.perf_counter()
                assert all(o.status == "converted" for o in outcomes), [o for o in outcomes if o.status != "converted"]
                names = sorted(p.name for p in out_tool.iterdir())
                _, mismatch, errors = filecmp.cmpfiles(out_tool, out, names, shallow=False)
                assert not mismatch and not errors, (mismatch, errors)
                rate = max(rate, count / (finished - ready))
                with_start = max(with_start, count / (finished - started))
                shutil.rmtree(out_tool)
                shutil.rmtree(out)
            print(f"{workers:>3} {tool_rate:>10.1f} p/s {rate:>8.1f} p/s {rate / tool_rate:>6.2f}  "
                  f"({with_start:.1f} p/s with the cluster's start)", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
