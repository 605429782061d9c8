"""Batch conversion on a Dask cluster: ``velm convert`` with Dask as its workers.

    python3 -m velm.batch --to {velm,pbm,png,tiff,pdf} [-o OUTDIR]
                          [--scheduler ADDRESS | --workers N] INPUTS...

INPUTS are files, folders (every image file in them, recursively) and
@LIST files (one path a line). The plan is the tool's own (the library's
batch plan, made here once): the same inputs, outputs, skips, collisions
and checks, so the same folder gives the same outputs, messages and exit
status as ``velm convert``. Each file to convert is one task, the plan's
step for that file (``velm.convert`` in the worker's process, through the
host's OutputFile: an output appears only when complete; a symbolic link is
followed and its target replaced). Outputs that exist already are skipped
(``--force`` redoes them); failures are listed at the end (exit status 1)
and never stop the others; a refused plan (two inputs onto one output, no
image files) and options that do not fit (checked as the tool checks them,
in its words) are exit status 2, before any work.

Without --scheduler it runs a local cluster in this process, N worker
threads (conversion releases the GIL, so they run in parallel), and an
interrupt leaves no temporary behind; with it, it submits to a running Dask
scheduler whose workers see the same file system at the same paths (and
have this package installed). Temporaries that killed workers left of this
run's outputs are removed when it ends.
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
from typing import Any, Callable, Dict, Iterable, List, NamedTuple, Optional, Sequence, Tuple

from . import __version__, _velm
from .conversion import FORMATS as EXTENSIONS, check_options, convert_file


class Outcome(NamedTuple):
    """What one task did: status is "converted" or "failed"."""
    source: str
    output: str
    status: str
    message: str = ""
    warnings: Tuple[str, ...] = ()


class Job(NamedTuple):
    """One input of a plan: state is "convert", "exists" (skipped),
    "already" (in the target format; no output) or "unreadable" (a folder or
    entry of the walk that could not be read: a failure, which note() says)."""
    index: int  # type: ignore[assignment]  # (a field, over tuple.index)
    source: str
    output: str
    state: str
    size: int


_STATES = {_velm.BATCH_CONVERT: "convert", _velm.BATCH_EXISTS: "exists", _velm.BATCH_ALREADY: "already",
           _velm.BATCH_UNREADABLE: "unreadable"}


class Plan:
    """The library's plan of a batch (as ``velm convert`` makes it). Raises
    ``velm.Error``: code_name "VELM_ERR_INVALID_ARGUMENT" for a plan that is
    refused (exit status 2), another for a folder the outputs cannot be
    written in (exit status 1)."""

    def __init__(self, items: Iterable[str], to: str, out_dir: Optional[str] = None, force: bool = False,
                 all_pages: bool = False) -> None:
        self.to = to
        self.all_pages = all_pages
        self._batch = _velm.Batch([os.fsencode(i) for i in items], to,
                                  None if out_dir is None else os.fsencode(out_dir), force, all_pages)
        self.jobs = [Job(i, os.fsdecode(s), os.fsdecode(o), _STATES[state], size)
                     for i, (s, o, state, size) in enumerate(self._batch.jobs())]

    def todo(self) -> List[Job]:
        return [j for j in self.jobs if j.state == "convert"]

    def failed(self, job: Job) -> None:
        self._batch.failed(job.index)

    def note(self, job: Job) -> str:
        """The line a verbose run gives for the job."""
        return os.fsdecode(self._batch.note(job.index))

    def finish(self) -> Tuple[str, int]:
        """Ends the run (folders made for nothing and temporaries of killed
        workers removed): the closing lines, and the count of failures."""
        summary, failures = self._batch.finish()
        return os.fsdecode(summary), failures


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


#: The hints this program gives after the library's words, in its own
#: options (the package's name velm.convert's keywords: threshold=).
_HINTS = {_velm.ERR_NOT_BILEVEL: "; convert it with --threshold"}


def _in_tool_words(e: OSError) -> str:
    """A failure as velm convert words it: the library's message with this
    program's hint for the code in place of the package's."""
    from . import _HINTS as package_hints

    code: int = getattr(e, "code", 0)
    text, hint = str(e), package_hints.get(code, "")
    if hint and text.endswith(hint):
        text = text[:-len(hint)]
    return text + _HINTS.get(code, "")


def convert_one(source: str, output: str, to: str, all_pages: bool, options: Dict[str, Any]) -> Outcome:
    """One task: the plan's step for one file. Runs on a worker, in its own
    process."""
    try:
        said = convert_file(source, output, to=to, all_pages=all_pages, **options)
    except OSError as e:
        message = _in_tool_words(e) if getattr(e, "code_name", None) else f"{source}: {e}"
        return Outcome(source, output, "failed", message)
    return Outcome(source, output, "converted", warnings=tuple(said))


def expand_lists(inputs: Iterable[str]) -> List[str]:
    """The inputs with each @LIST replaced by its paths (one a line; blank
    lines and lines starting with # left out; @- reads standard input)."""
    found: List[str] = []
    for item in inputs:
        if item.startswith("@"):
            listing = sys.stdin if item == "@-" else open(item[1:], encoding="utf-8")
            with listing:
                found.extend(line.strip() for line in listing if line.strip() and not line.startswith("#"))
        else:
            found.append(item)
    return found


def _progress(done: int, total: int, failed: int, started: float) -> None:
    rate = done / max(time.monotonic() - started, 1e-9)
    sys.stderr.write(f"\r{done}/{total} files, {failed} failed, {rate:.1f} files/s ")
    sys.stderr.flush()


def run(client: Any, plan: Plan, options: Optional[Dict[str, Any]] = None, progress: bool = False,
        absolute: bool = False, report: Optional[Callable[[Job, Outcome], None]] = None) -> List[Outcome]:
    """Submits one task a file to convert to the client's cluster and waits
    for all; records each failure in the plan. options: velm.convert's
    (threshold, resolution, lenient, ...). absolute: hand the workers
    absolute paths (workers elsewhere, in other folders). report(job, outcome),
    if given, is called as each task ends.

    The outputs of tasks whose worker was killed mid-task are redone by
    Dask on another worker; what the killed one left is removed by
    plan.finish()."""
    from distributed import as_completed as untyped_as_completed
    as_completed: Any = untyped_as_completed  # (distributed declares no types)

    todo = plan.todo()
    run_id = uuid.uuid4().hex[:12]
    where = os.path.abspath if absolute else (lambda p: p)
    futures = {client.submit(convert_one, where(j.source), where(j.output), plan.to, plan.all_pages,
                             dict(options or {}), key=f"velm-convert-{run_id}-{j.index}", pure=False): j
               for j in todo}
    outcomes: List[Outcome] = []
    started = time.monotonic()
    failed = 0
    try:
        for future in as_completed(futures):
            job = futures[future]
            try:
                outcome = future.result()
            except Exception as e:  # the task itself could not run (its workers kept dying)
                outcome = Outcome(job.source, job.output, "failed", f"{job.source}: {e}")
            outcome = outcome._replace(source=job.source, output=job.output)
            if outcome.status == "failed":
                plan.failed(job)
                failed += 1
            outcomes.append(outcome)
            if progress:
                sys.stderr.write("\r\033[K")
            if report:
                report(job, outcome)
            if progress:
                _progress(len(outcomes), len(futures), failed, started)
    finally:
        if progress:
            sys.stderr.write("\r\033[K")
    return outcomes


def local_cluster(workers: int) -> Any:
    """A Dask cluster in this process: one worker of `workers` threads."""
    from distributed import LocalCluster as untyped_cluster
    LocalCluster: Any = untyped_cluster  # (distributed declares no types)

    # The dashboard on a free port: the default one may be taken (by another
    # cluster), and Dask would warn the user about it.
    return LocalCluster(n_workers=1, threads_per_worker=workers, processes=False, dashboard_address=":0",
                        worker_dashboard_address=None, silence_logs=logging.ERROR)


# The one description of each option the tool's convert shares (its help
# words, from the library).
_HELP = {python: help for python, _tool, help in _velm.option_descriptions()}


def parse_args(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    p = argparse.ArgumentParser(prog="python3 -m velm.batch",
                                description="Convert many files on a Dask cluster, one task per file.",
                                epilog="Outputs appear only when complete; a rerun skips them.")
    p.add_argument("--version", action="version", version=f"velm {__version__}",
                   help="print the version (as velm --version does) and exit")
    p.add_argument("inputs", nargs="+", metavar="INPUT", help="files, folders, or @LIST (one path a line)")
    p.add_argument("--to", required=True, choices=sorted(EXTENSIONS), help=_HELP["to"])
    p.add_argument("-o", "--output-dir", help=_HELP["out_dir"])
    where = p.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="a running Dask scheduler, e.g. tcp://host:8786")
    where.add_argument("--workers", type=int, default=os.cpu_count() or 1, metavar="N",
                       help="worker threads of a local cluster in this process (default: the cores)")
    p.add_argument("--force", action="store_true", help=_HELP["force"])
    p.add_argument("--all-pages", action="store_true", help=_HELP["all_pages"])
    p.add_argument("--resolution", type=int, metavar="DPI", help=_HELP["resolution"])
    p.add_argument("--threshold", type=int, metavar="T", help=_HELP["threshold"])
    p.add_argument("--ocr", metavar="LANG", help=_HELP["ocr"])
    p.add_argument("--ocr-dpi", type=int, metavar="N", help=_HELP["ocr_dpi"])
    p.add_argument("--ocr-data", metavar="DIR", help=_HELP["ocr_data"])
    p.add_argument("--ocr-timeout", type=float, metavar="S", help=_HELP["ocr_timeout"])
    p.add_argument("--skip-text", action="store_true", help=_HELP["skip_text"])
    p.add_argument("--redo-ocr", action="store_true", help=_HELP["redo_ocr"])
    p.add_argument("--rotate-pages", action="store_true", help=_HELP["rotate_pages"])
    # Refused, as the tool's convert refuses them: a batch's documents are many.
    for name in ("sidecar", "hocr", "alto"):
        p.add_argument(f"--{name}", metavar="FILE", help=_HELP[name])
    p.add_argument("--pdf-codec", metavar="CODEC", help=_HELP["pdf_codec"])
    p.add_argument("--lenient", action="store_true", help=_HELP["lenient"])
    p.add_argument("--stored-rows", action="store_true", help=_HELP["stored_rows"])
    p.add_argument("--pdfa", action="store_true", help=_HELP["pdfa"])
    p.add_argument("--author", help=_HELP["author"])
    p.add_argument("--subject", help=_HELP["subject"])
    p.add_argument("--keywords", help=_HELP["keywords"])
    p.add_argument("--progress", dest="progress", action="store_true", default=None,
                   help="draw progress (default: when standard error is a terminal)")
    p.add_argument("--no-progress", dest="progress", action="store_false")
    talk = p.add_mutually_exclusive_group()
    talk.add_argument("-q", "--quiet", action="store_true", help="no progress and no summary; failures only")
    talk.add_argument("-v", "--verbose", action="store_true", help="a line for each file")
    args = p.parse_args(argv)
    if args.workers < 1:
        p.error("--workers must be at least 1")
    return args


def _exit_status(e: OSError) -> int:
    """The tool's exit status for a failure before any work: 2 for a
    refusal of the arguments, 1 for anything else."""
    return 2 if getattr(e, "code_name", "") == "VELM_ERR_INVALID_ARGUMENT" else 1


def _plain(text: str) -> str:
    """A message with its control characters quoted, as the tool prints it."""
    return os.fsdecode(_velm.quote_controls(os.fsencode(text)))


def _say(line: str) -> None:
    print(f"velm: {_plain(line)}", file=sys.stderr, flush=True)


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = parse_args(argv)
    # A program, not a library: whatever signal ends it, the temporaries of
    # the outputs being written here go with it, as the tool's do.
    _velm.remove_temporaries_on_signals()
    options: Dict[str, Any] = {"lenient": args.lenient, "stored_rows": args.stored_rows, "pdfa": args.pdfa,
                               "skip_text": args.skip_text, "redo_ocr": args.redo_ocr,
                               "rotate_pages": args.rotate_pages}
    for name in ("resolution", "threshold", "ocr", "ocr_dpi", "ocr_data", "ocr_timeout", "pdf_codec", "author",
                 "subject", "keywords", "sidecar", "hocr", "alto"):
        if getattr(args, name) is not None:
            options[name] = getattr(args, name)
    try:
        # The options, as the tool checks them, and the engine and its
        # languages, before any file is converted: a refusal comes once.
        check_options("tool", to=args.to, **options)
        plan = Plan(expand_lists(args.inputs), args.to, args.output_dir, args.force, args.all_pages)
    except OSError as e:
        _say(str(e))
        return _exit_status(e)
    verbosity = 0 if args.quiet else 2 if args.verbose else 1
    for job in plan.jobs:
        if job.state == "unreadable":
            _say(plan.note(job))
        elif job.state != "convert" and verbosity >= 2:
            print(_plain(plan.note(job)), file=sys.stderr)
    progress = verbosity >= 1 and (sys.stderr.isatty() if args.progress is None else args.progress)

    def report(job: Job, outcome: Outcome) -> None:
        # As the tool tells them, each as its file is done.
        if verbosity >= 1:
            for w in outcome.warnings:
                _say(w)
        if outcome.status == "failed":
            _say(outcome.message)
        elif verbosity >= 2:
            print(_plain(plan.note(job)), file=sys.stderr)

    todo = plan.todo()
    if todo:
        from distributed import Client as untyped_client
        Client: Any = untyped_client  # (distributed declares no types)

        if args.scheduler:
            with Client(args.scheduler) as client:
                run(client, plan, options, progress, absolute=True, report=report)
        else:
            # A cluster of this process shutting down may leave asyncio a
            # timed-out future of its own to complain about: not the user's.
            logging.getLogger("asyncio").setLevel(logging.CRITICAL)
            with local_cluster(min(args.workers, len(todo))) as cluster, Client(cluster) as client:
                run(client, plan, options, progress, report=report)
    summary, failures = plan.finish()
    if verbosity >= 1 or failures:
        sys.stderr.write(summary)
    return 1 if failures else 0


if __name__ == "__main__":
    # Run as the imported module, so that the tasks refer to
    # velm.batch.convert_one by name rather than being pickled by value.
    from velm import batch as _batch
    sys.exit(_batch.main())
