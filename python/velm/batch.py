"""Batch conversion on a Dask cluster.

    python3 -m velm.batch --to {velm,pbm,png,tiff,pdf} -o OUTDIR
                          [--scheduler ADDRESS | --workers N] INPUTS...

INPUTS are files, folders (every image file in them, recursively) and
@LIST files (one path a line). Every file is one task: ``velm.convert`` on
that file, in the worker's own process (the code of the ``velm`` tool's
``convert``, so the outputs are byte for byte the tool's). A task writes
into a temporary folder beside its output and renames the file into place,
so a killed or restarted worker never leaves a half file; outputs that
exist already are complete and skipped (``--force`` redoes them). Failures
are listed at the end (exit status 1) and never stop the others; two inputs
that would make the same output are refused before any work (exit status 2).

Without --scheduler it runs a local cluster in this process, N worker
threads (conversion releases the GIL, so they run in parallel); with it, it
submits to a running Dask scheduler whose workers see the same file system
at the same paths (and have this package installed).
"""
from __future__ import annotations

import argparse
import logging
import os
import platform
import shutil
import sys
import time
import uuid
from pathlib import Path
from typing import Any, Dict, Iterable, List, NamedTuple, Optional, Sequence, Tuple

from .conversion import FORMATS as EXTENSIONS, convert_file

INPUT_SUFFIXES = {".velm", ".vlm", ".pbm", ".pgm", ".ppm", ".pnm", ".pam", ".png", ".tif", ".tiff", ".pdf"}
TEMPORARY_PREFIX = ".velm-batch-"


class Outcome(NamedTuple):
    """What one task did: status is "converted" or "failed"."""
    source: str
    output: str
    status: str
    message: str = ""
    warnings: Tuple[str, ...] = ()


def find_tool(explicit: Optional[str] = None) -> str:
    """The velm tool (for scripts beside the batch, which itself runs none):
    the one named, $VELM_TOOL, the one installed beside this package or in
    the build tree beside it, else the one on PATH."""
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
        raise FileNotFoundError(f"cannot find the velm tool on {platform.node()} (set VELM_TOOL)")
    return found


def convert_one(source: str, output: str, to: str, options: Dict[str, Any], run_id: str) -> Outcome:
    """One task: converts source into output through a temporary folder
    beside it. Runs on a worker, in its own process."""
    out_dir = os.path.dirname(output)
    temporary = os.path.join(out_dir, f"{TEMPORARY_PREFIX}{run_id}-{uuid.uuid4().hex}")
    try:
        os.makedirs(temporary)
        made = os.path.join(temporary, os.path.basename(output))
        try:
            said = convert_file(source, made, to=to, **options)
        except OSError as e:  # velm.Error: the file and its cause
            if getattr(e, "code_name", None) is None:
                raise
            return Outcome(source, output, "failed", str(e))
        os.replace(made, output)
        return Outcome(source, output, "converted", warnings=tuple(said))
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


def run(client, sources: Sequence[str], outputs: Dict[str, str], to: str,
        options: Optional[Dict[str, Any]] = None, progress: bool = False) -> List[Outcome]:
    """Submits one task a file to the client's cluster and waits for all.
    options: velm.convert's (threshold, resolution, lenient, ...)."""
    from distributed import as_completed

    run_id = uuid.uuid4().hex[:12]
    futures = [client.submit(convert_one, os.path.abspath(s), outputs[s], to, dict(options or {}), run_id,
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


def local_cluster(workers: int):
    """A Dask cluster in this process: one worker of `workers` threads."""
    from distributed import LocalCluster

    # The dashboard on a free port: the default one may be taken (by another
    # cluster), and Dask would warn the user about it.
    return LocalCluster(n_workers=1, threads_per_worker=workers, processes=False, dashboard_address=":0",
                        worker_dashboard_address=None, silence_logs=logging.ERROR)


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
                       help="worker threads of a local cluster in this process (default: the cores)")
    p.add_argument("--force", action="store_true", help="redo outputs that exist")
    p.add_argument("--resolution", type=int, help="resolution to store, dpi (--to velm)")
    p.add_argument("--threshold", type=int, help="ink below this luminance, for grey inputs (--to velm)")
    p.add_argument("--lenient", action="store_true",
                   help="keep the rows read before a read error or damage, the rest blank, and warn")
    p.add_argument("--progress", dest="progress", action="store_true", default=None,
                   help="draw progress (default: when standard error is a terminal)")
    p.add_argument("--no-progress", dest="progress", action="store_false")
    args = p.parse_args(argv)
    if args.workers < 1:
        p.error("--workers must be at least 1")
    return args


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = parse_args(argv)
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
    options: Dict[str, Any] = {"lenient": args.lenient}
    if args.resolution is not None:
        options["resolution"] = args.resolution
    if args.threshold is not None:
        options["threshold"] = args.threshold
    progress = sys.stderr.isatty() if args.progress is None else args.progress

    from distributed import Client

    outcomes: List[Outcome] = []
    if todo:
        if args.scheduler:
            with Client(args.scheduler) as client:
                outcomes = run(client, todo, outputs, args.to, options, progress)
        else:
            with local_cluster(min(args.workers, len(todo))) as cluster, Client(cluster) as client:
                outcomes = run(client, todo, outputs, args.to, options, progress)
    failures = sorted((o for o in outcomes if o.status == "failed"), key=lambda o: o.source)
    converted = len(outcomes) - len(failures)
    print(f"velm.batch: {converted} converted, {skipped} skipped (complete), {len(failures)} failed",
          file=sys.stderr)
    for o in sorted(outcomes, key=lambda o: o.source):
        for w in o.warnings:
            print(f"velm.batch: warning: {w}", file=sys.stderr)
    for f in failures:
        print(f"  failed: {f.message}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    # Run as the imported module, so that the tasks refer to
    # velm.batch.convert_one by name rather than being pickled by value.
    from velm import batch as _batch
    sys.exit(_batch.main())
