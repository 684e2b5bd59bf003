"""Batch conversion of a folder tree on a Dask distributed cluster.

    /usr/bin/python3 -m vekaudio.batch [--scheduler tcp://HOST:PORT] SRC DST
        [--format SPEC] [--ext .EXT] [--overwrite] [--workers N] [--json]

Every audio file below SRC becomes one task that converts it into the same
place below DST. A task runs the ``vekaudio`` tool (``vekaudio convert IN OUT
--json``) as a subprocess, so a worker needs the tool and a registry with the
modules, not this package's C extension. The tool writes each output into a
temporary file beside it and renames it when the file is finished, and the
tool dies with the worker that started it: a killed worker leaves no half
file, the scheduler runs its tasks again elsewhere, and a rerun skips the
outputs that exist. Without ``--scheduler`` a local cluster is started.
"""

import argparse
import ctypes
import json
import logging
import os
import shutil
import signal
import subprocess
import sys

_PR_SET_PDEATHSIG = 1


def find_vekaudio(explicit=None):
    """The vekaudio executable: `explicit`, $VEKAUDIO, or the one on PATH."""
    for candidate in (explicit, os.environ.get("VEKAUDIO"), shutil.which("vekaudio")):
        if candidate and os.access(candidate, os.X_OK):
            return os.path.abspath(candidate)
    raise FileNotFoundError("vekaudio not found: pass --vekaudio, set VEKAUDIO or put it on PATH")


def readable_extensions(vekaudio):
    """The extensions of the file kinds the tool's library reads, from
    ``vekaudio formats`` (rows: code, kind, extensions, read, write)."""
    text = subprocess.run([vekaudio, "formats"], check=True, capture_output=True, text=True).stdout
    extensions = set()
    for line in text.split("\n\n", 1)[0].splitlines()[2:]:
        words = line.split()
        dotted = [i for i, word in enumerate(words) if word.startswith(".")]
        if dotted and dotted[-1] + 1 < len(words) and words[dotted[-1] + 1] == "read":
            extensions.update(words[i].lower() for i in dotted)
    return extensions


def plan(src, dst, extensions, ext=None):
    """(input, output) pairs for the audio files below src, in name order;
    hidden files and folders (the tool's temporary files among them) and
    dst are passed over."""
    jobs = []
    # A DST inside SRC holds outputs, not inputs.
    outputs = os.path.realpath(dst)
    for folder, folders, files in os.walk(src):
        folders[:] = sorted(name for name in folders if not name.startswith(".")
                            and os.path.realpath(os.path.join(folder, name)) != outputs)
        for name in sorted(files):
            stem, extension = os.path.splitext(name)
            if name.startswith(".") or extension.lower() not in extensions:
                continue
            relative = os.path.relpath(os.path.join(folder, name), src)
            out = os.path.join(dst, relative)
            if ext:
                out = os.path.splitext(out)[0] + (ext if ext.startswith(".") else "." + ext)
            jobs.append((os.path.join(folder, name), out))
    return jobs


def _die_with_parent():
    # The conversion ends (and removes its temporary file) when the worker
    # that started it dies.
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def _worker_name():
    try:
        from distributed import get_worker

        return get_worker().address
    except (ImportError, ValueError):
        return None


def convert_one(vekaudio, src, dst, format_text=None, overwrite=False, timeout=None, batch_output=False):
    """Converts src into dst with the tool; the tool's result (input,
    output, status "converted", "skipped" or "failed", error) as a dict.

    With batch_output the caller saw no dst before submitting the task, so
    a dst found now was finished by an earlier attempt of this task (on a
    worker that died before it could report): it counts as converted."""
    result = {"input": src, "output": dst}
    if not overwrite and os.path.lexists(dst):
        if batch_output:
            return dict(result, status="converted", note="finished by an earlier attempt")
        return dict(result, status="skipped")
    try:
        os.makedirs(os.path.dirname(dst) or ".", exist_ok=True)
    except OSError as error:
        return dict(result, status="failed", error={"message": str(error)})
    command = [vekaudio, "convert", src, dst, "--json", "--quiet", "--overwrite" if overwrite else "-n"]
    if format_text:
        command += ["--format", format_text]
    try:
        run = subprocess.run(command, capture_output=True, text=True, timeout=timeout,
                             preexec_fn=_die_with_parent, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return dict(result, status="failed", error={"message": "timed out after %s s" % timeout})
    lines = run.stdout.strip().splitlines()
    try:
        answer = json.loads(lines[-1]) if lines else None
    except ValueError:
        answer = None
    if not isinstance(answer, dict) or "status" not in answer:
        reason = "the conversion ended by signal %d" % -run.returncode if run.returncode < 0 \
            else "the conversion failed (exit status %d)" % run.returncode
        tail = run.stderr.strip().splitlines()
        answer = {"status": "failed", "error": {"message": reason + (": " + tail[-1] if tail else "")}}
    result.update(answer, input=src, output=dst)
    if result["status"] == "exists":
        result["status"] = "converted" if batch_output else "skipped"
        if batch_output:
            result.pop("error", None)
            result["note"] = "finished by an earlier attempt"
    worker = _worker_name()
    if worker:
        result["worker"] = worker
    return result


def run_batch(client, jobs, vekaudio, format_text=None, overwrite=False, on_result=None, timeout=None):
    """Runs one task a job on the client's cluster; the results in the order
    they came, one a job. A task that fails on the cluster (its workers
    died too often) is a failed result, not the end of the batch."""
    from distributed import as_completed

    results = []
    todo = []
    for src, dst in jobs:
        if not overwrite and os.path.lexists(dst):
            results.append({"input": src, "output": dst, "status": "skipped"})
            if on_result:
                on_result(results[-1])
        else:
            todo.append((src, dst))
    futures = {}
    for src, dst in todo:
        future = client.submit(convert_one, vekaudio, src, dst, format_text, overwrite, timeout, True, pure=False,
                               key="vekaudio-convert-%s" % _token(src, dst))
        futures[future] = (src, dst)
    for future in as_completed(list(futures)):
        src, dst = futures[future]
        try:
            result = future.result()
        except Exception as error:  # the cluster gave up on the task
            result = {"input": src, "output": dst, "status": "failed",
                      "error": {"message": "%s: %s" % (type(error).__name__, error)}}
        results.append(result)
        if on_result:
            on_result(result)
    return results


def _token(src, dst):
    import hashlib

    return hashlib.sha1((src + "\0" + dst).encode("utf-8", "surrogateescape")).hexdigest()[:16]


def _arguments(argv):
    parser = argparse.ArgumentParser(prog="python3 -m vekaudio.batch",
                                     description="Convert the audio files below SRC into DST on a Dask cluster.")
    parser.add_argument("src", metavar="SRC")
    parser.add_argument("dst", metavar="DST")
    parser.add_argument("--format", dest="format_text", metavar="SPEC",
                        help="output format (vekaudio formats); default: the family the extension names")
    parser.add_argument("--ext", help="extension of the outputs (default: the input's)")
    parser.add_argument("--overwrite", action="store_true", help="replace outputs that exist")
    parser.add_argument("--scheduler", metavar="tcp://HOST:PORT", help="a running scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, default=None, help="workers of the local cluster (default: processors)")
    parser.add_argument("--vekaudio", help="the vekaudio executable (every worker needs it at this path)")
    parser.add_argument("--timeout", type=float, default=None, help="seconds one conversion may take")
    parser.add_argument("--json", action="store_true", help="one JSON result line per file")
    arguments = parser.parse_args(argv)
    if not os.path.isdir(arguments.src):
        parser.error("%s: not a folder" % arguments.src)
    if arguments.workers is not None and arguments.workers < 1:
        parser.error("--workers takes a count of at least 1")
    return arguments


def main(argv=None):
    arguments = _arguments(argv)
    from distributed import Client, LocalCluster

    try:
        vekaudio = find_vekaudio(arguments.vekaudio)
        jobs = plan(arguments.src, arguments.dst, readable_extensions(vekaudio), arguments.ext)
    except (OSError, subprocess.CalledProcessError) as error:
        print("vekaudio.batch: %s" % error, file=sys.stderr)
        return 2
    cluster = None
    if arguments.scheduler:
        try:
            client = Client(arguments.scheduler, timeout=30)
        except (OSError, TimeoutError) as error:
            print("vekaudio.batch: cannot reach the scheduler %s: %s" % (arguments.scheduler, error), file=sys.stderr)
            return 2
    else:
        cluster = LocalCluster(n_workers=arguments.workers or os.cpu_count() or 1, threads_per_worker=1,
                               processes=True, dashboard_address=None, silence_logs=logging.ERROR)
        client = Client(cluster)
    counts = {"converted": 0, "skipped": 0, "failed": 0}

    def report(result):
        counts[result["status"] if result["status"] in counts else "failed"] += 1
        if arguments.json:
            print(json.dumps(result, sort_keys=True), flush=True)
        elif result["status"] == "failed":
            error = result.get("error", {})
            code = " (%s)" % error["hresult"] if "hresult" in error else ""
            print("vekaudio.batch: %s: %s%s" % (result["input"], error.get("message", "failed"), code),
                  file=sys.stderr, flush=True)

    try:
        run_batch(client, jobs, vekaudio, arguments.format_text, arguments.overwrite, report, arguments.timeout)
    finally:
        client.close()
        if cluster:
            cluster.close()
    print("%d files: %d converted, %d skipped (output exists), %d failed"
          % (len(jobs), counts["converted"], counts["skipped"], counts["failed"]),
          file=sys.stderr if arguments.json else sys.stdout)
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
