"""Batch conversion on a Dask cluster.

    python3 -m velm.batch --to {velm,pbm,png,tiff} -o OUTDIR
                          [--scheduler ADDRESS | --workers N] INPUTS...

INPUTS are files, folders (every image file in them, recursively) and
@LIST files (one path a line). Every file is one task: the ``velm`` tool's
``convert`` on that file, so the outputs are exactly the tool's. A task
writes into a temporary folder beside its output and renames the file into
place, so a killed or restarted worker never leaves a half file; outputs
that exist already are complete and skipped (``--force`` redoes them).
Failures are listed at the end (exit status 1) and never stop the others;
two inputs that would make the same output are refused before any work
(exit status 2).

Without --scheduler it starts a local cluster of N worker processes; with
it, it submits to a running Dask scheduler whose workers see the same file
system at the same paths (and have this package and the tool installed).
"""
from __future__ import annotations

import argparse
import logging
import os
import platform
import shutil
import subprocess
import sys
import time
import uuid
from pathlib import Path
from typing import Dict, Iterable, List, NamedTuple, Optional, Sequence, Tuple

EXTENSIONS = {"velm": ".velm", "pbm": ".pbm", "png": ".png", "tiff": ".tif"}
INPUT_SUFFIXES = {".velm", ".vlm", ".pbm", ".png", ".tif", ".tiff"}
TEMPORARY_PREFIX = ".velm-batch-"


class Outcome(NamedTuple):
    """What one task did: status is "converted" or "failed"."""
    source: str
    output: str
    status: str
    message: str = ""


def find_tool(explicit: Optional[str] = None) -> str:
    """The velm tool: --tool, $VELM_TOOL, the one installed beside this
    package or in the build tree beside it, else the one on PATH. Each
    worker looks for its own unless --tool names one for all."""
    if explicit:
        return explicit
    if os.environ.get("VELM_TOOL"):
        return os.environ["VELM_TOOL"]
    here = Path(__file__).resolve().parent
    # <prefix>/lib/python3.X/dist-packages/velm and build/python/velm
    for candidate in (here.parents[3] / "bin" / "velm", here.parents[1] / "bin" / "velm"):
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return str(candidate)
    found = shutil.which("velm")
    if not found:
        raise FileNotFoundError(f"cannot find the velm tool on {platform.node()} (set VELM_TOOL or use --tool)")
    return found


def convert_one(tool: Optional[str], source: str, output: str, to: str, extra: Sequence[str],
                run_id: str) -> Outcome:
    """One task: converts source into output through a temporary folder
    beside it. Runs on a worker; tool None: the worker's own."""
    out_dir = os.path.dirname(output)
    temporary = os.path.join(out_dir, f"{TEMPORARY_PREFIX}{run_id}-{uuid.uuid4().hex}")
    try:
        tool = find_tool(tool)
        os.makedirs(temporary)
        done = subprocess.run([tool, "convert", "--to", to, "-o", temporary, "-j", "1", *extra, source],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace")
        made = os.path.join(temporary, os.path.basename(output))
        if done.returncode != 0 or not os.path.isfile(made):
            # The tool's own error line, without its summary after it.
            lines = [l for l in done.stderr.splitlines() if l.startswith("velm: ")]
            message = lines[0][len("velm: "):] if lines else f"{source}: the tool exited with status {done.returncode}"
            return Outcome(source, output, "failed", message)
        os.replace(made, output)
        return Outcome(source, output, "converted")
    except OSError as e:
        return Outcome(source, output, "failed", f"{source}: {e.strerror if e.filename else e}")
    finally:
        shutil.rmtree(temporary, ignore_errors=True)


def gather_inputs(inputs: Iterable[str], skip_dir: Optional[str] = None,
                  output_suffix: Optional[str] = None) -> List[str]:
    """Files as given, folders walked for image files (not into skip_dir,
    the outputs' folder, and, where an input folder is that folder, not its
    files of output_suffix: those are this batch's outputs), @LIST files
    read."""
    found: List[str] = []
    skip = os.path.realpath(skip_dir) if skip_dir else None
    for item in inputs:
        if item.startswith("@"):
            listing = sys.stdin if item == "@-" else open(item[1:], encoding="utf-8")
            with listing:
                found.extend(line.strip() for line in listing if line.strip() and not line.startswith("#"))
        elif os.path.isdir(item):
            for root, dirs, files in os.walk(item):
                dirs[:] = sorted(d for d in dirs if not d.startswith(".")
                                 and os.path.realpath(os.path.join(root, d)) != skip)
                outputs_here = output_suffix if os.path.realpath(root) == skip else None
                found.extend(os.path.join(root, f) for f in sorted(files)
                             if Path(f).suffix.lower() in INPUT_SUFFIXES and not f.startswith(".")
                             and Path(f).suffix.lower() != outputs_here)
        else:
            found.append(item)
    return found


def plan(sources: Sequence[str], out_dir: str, to: str) -> Tuple[Dict[str, str], List[str]]:
    """Each source's output, and the collisions (as messages)."""
    outputs: Dict[str, str] = {}
    claimed: Dict[str, str] = {}
    problems: List[str] = []
    for source in sources:
        output = os.path.abspath(os.path.join(out_dir, Path(source).stem + EXTENSIONS[to]))
        if source in outputs:
            problems.append(f"{source}: given twice")
        elif output in claimed:
            problems.append(f"{source} and {claimed[output]} would both be written to {output}")
        elif os.path.abspath(source) == output:
            problems.append(f"{source}: would be written over itself")
        else:
            outputs[source] = output
            claimed[output] = source
    return outputs, problems


def _progress(done: int, total: int, failed: int, started: float) -> None:
    rate = done / max(time.monotonic() - started, 1e-9)
    sys.stderr.write(f"\r{done}/{total} files, {failed} failed, {rate:.1f} files/s ")
    sys.stderr.flush()


def run(client, sources: Sequence[str], outputs: Dict[str, str], to: str, tool: Optional[str],
        extra: Sequence[str] = (), progress: bool = False) -> List[Outcome]:
    """Submits one task a file to the client's cluster and waits for all."""
    from distributed import as_completed

    run_id = uuid.uuid4().hex[:12]
    futures = [client.submit(convert_one, tool, os.path.abspath(s), outputs[s], to, list(extra), run_id,
                             key=f"velm-convert-{run_id}-{i}", pure=False)
               for i, s in enumerate(sources)]
    outcomes: List[Outcome] = []
    started = time.monotonic()
    failed = 0
    try:
        for future in as_completed(futures):
            try:
                outcome = future.result()
            except Exception as e:  # the task itself could not run (its workers kept dying)
                index = futures.index(future)
                outcome = Outcome(sources[index], outputs[sources[index]], "failed", f"{sources[index]}: {e}")
            outcomes.append(outcome)
            failed += outcome.status == "failed"
            if progress:
                _progress(len(outcomes), len(futures), failed, started)
    finally:
        if progress:
            sys.stderr.write("\n")
        # Temporaries of tasks whose worker was killed mid-task.
        for out_dir in {os.path.dirname(o) for o in outputs.values()}:
            for entry in os.listdir(out_dir):
                if entry.startswith(f"{TEMPORARY_PREFIX}{run_id}-"):
                    shutil.rmtree(os.path.join(out_dir, entry), ignore_errors=True)
    return outcomes


def parse_args(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    p = argparse.ArgumentParser(prog="python3 -m velm.batch",
                                description="Convert many files on a Dask cluster, one task per file.",
                                epilog="Outputs appear only when complete; a rerun skips them.")
    p.add_argument("inputs", nargs="+", metavar="INPUT", help="files, folders, or @LIST (one path a line)")
    p.add_argument("--to", required=True, choices=sorted(EXTENSIONS), help="target format")
    p.add_argument("-o", "--output-dir", required=True, help="folder for the outputs")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="a running Dask scheduler, e.g. tcp://host:8786")
    where.add_argument("--workers", type=int, default=os.cpu_count() or 1, metavar="N",
                       help="worker processes of a local cluster (default: the cores)")
    p.add_argument("--force", action="store_true", help="redo outputs that exist")
    p.add_argument("--tool", help="the velm tool the workers run (default: found beside the package)")
    p.add_argument("--resolution", type=int, help="resolution to store, dpi (--to velm)")
    p.add_argument("--threshold", type=int, help="ink below this luminance, for grey inputs (--to velm)")
    p.add_argument("--progress", dest="progress", action="store_true", default=None,
                   help="draw progress (default: when standard error is a terminal)")
    p.add_argument("--no-progress", dest="progress", action="store_false")
    args = p.parse_args(argv)
    if args.workers < 1:
        p.error("--workers must be at least 1")
    return args


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = parse_args(argv)
    # Named for all workers only when given; else each finds its own.
    tool = args.tool or os.environ.get("VELM_TOOL") or None
    sources = gather_inputs(args.inputs, args.output_dir, EXTENSIONS[args.to])
    if not sources:
        print("velm.batch: no input files", file=sys.stderr)
        return 2
    os.makedirs(args.output_dir, exist_ok=True)
    outputs, problems = plan(sources, args.output_dir, args.to)
    if problems:
        for problem in problems:
            print(f"velm.batch: {problem}", file=sys.stderr)
        print("velm.batch: nothing converted: output names collide", file=sys.stderr)
        return 2
    todo = [s for s in sources if args.force or not os.path.exists(outputs[s])]
    skipped = len(sources) - len(todo)
    extra: List[str] = []
    if args.resolution is not None:
        extra += ["--resolution", str(args.resolution)]
    if args.threshold is not None:
        extra += ["--threshold", str(args.threshold)]
    progress = sys.stderr.isatty() if args.progress is None else args.progress

    from distributed import Client, LocalCluster

    outcomes: List[Outcome] = []
    if todo:
        if args.scheduler:
            with Client(args.scheduler) as client:
                outcomes = run(client, todo, outputs, args.to, tool, extra, progress)
        else:
            # The dashboard on a free port: the default one may be taken (by
            # another cluster), and Dask would warn the user about it.
            with LocalCluster(n_workers=min(args.workers, len(todo)), threads_per_worker=1, processes=True,
                              dashboard_address=":0", silence_logs=logging.ERROR) as cluster, \
                    Client(cluster) as client:
                outcomes = run(client, todo, outputs, args.to, tool, extra, progress)
    failures = sorted((o for o in outcomes if o.status == "failed"), key=lambda o: o.source)
    converted = len(outcomes) - len(failures)
    print(f"velm.batch: {converted} converted, {skipped} skipped (complete), {len(failures)} failed",
          file=sys.stderr)
    for f in failures:
        print(f"  failed: {f.message}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    # Run as the imported module, so that the tasks refer to
    # velm.batch.convert_one by name rather than being pickled by value.
    from velm import batch as _batch
    sys.exit(_batch.main())
