"""vekaudio.batch on a local Dask cluster of two workers: a few hundred tiny
files, some of them not audio, and a worker killed in the middle of the run.
Run by ctest with the build's vekaudio (VEK_TEST_BIN) and modules
(VEK_BUILD_MODULE_DIR), registered in a registry of the test's own."""

import json
import logging
import os
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

from vekaudio import batch

GOOD_FILES = 240
BAD_FILES = 12
FRAMES = 400  # 0.05 s at 8000 Hz


def _environment():
    bin_dir = os.environ.get("VEK_TEST_BIN")
    modules = os.environ.get("VEK_BUILD_MODULE_DIR")
    if not bin_dir or not modules:
        raise unittest.SkipTest("run through ctest: VEK_TEST_BIN and VEK_BUILD_MODULE_DIR are needed")
    return os.path.join(bin_dir, "tools", "vekaudio"), os.path.join(bin_dir, "tools", "vekregsvr"), modules


def _write_tone(path, index):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(8000)
        out.writeframes(b"".join(struct.pack("<h", (n * (index + 1) * 37) % 20000 - 10000)
                                 for n in range(FRAMES)))


class BatchOnALocalCluster(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.vekaudio, vekregsvr, modules = _environment()
        cls.scratch = tempfile.TemporaryDirectory(prefix="vekbatch-")
        top = cls.scratch.name
        os.environ["VEK_COM_REGISTRY"] = os.path.join(top, "registry")
        for module in ("VekRorizIzud3.so", "VekConverter.so", "VekFormatSettings.so"):
            path = os.path.join(modules, module)
            if os.path.exists(path):
                subprocess.run([vekregsvr, "/s", path], check=True)
        cls.src = os.path.join(top, "src")
        cls.good, cls.bad = [], []
        for i in range(GOOD_FILES):
            folder = os.path.join(cls.src, "disc%02d" % (i % 8))
            os.makedirs(folder, exist_ok=True)
            cls.good.append(os.path.join(folder, "track%03d.wav" % i))
            _write_tone(cls.good[-1], i)
        for i in range(BAD_FILES):
            cls.bad.append(os.path.join(cls.src, "broken", "bad%02d.%s" % (i, "wav" if i % 2 else "mp3")))
            os.makedirs(os.path.dirname(cls.bad[-1]), exist_ok=True)
            with open(cls.bad[-1], "wb") as out:
                out.write(b"RIFF\x10\x00\x00\x00WAVEjunk" if i % 2 else b"not an mpeg stream")
        with open(os.path.join(cls.src, "notes.txt"), "w") as out:
            out.write("not audio")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def _outputs(self, dst):
        found, hidden = [], []
        for folder, _, files in os.walk(dst):
            for name in files:
                (hidden if name.startswith(".") else found).append(os.path.join(folder, name))
        return sorted(found), hidden

    def _check_outputs(self, dst):
        outputs, hidden = self._outputs(dst)
        self.assertEqual(hidden, [], "no temporary file is left")
        expected = sorted(os.path.join(dst, os.path.relpath(g, self.src)) for g in self.good)
        self.assertEqual(outputs, expected)
        for path in outputs:
            with wave.open(path, "rb") as got:
                self.assertEqual((got.getsampwidth(), got.getframerate(), got.getnframes()), (1, 8000, FRAMES), path)

    def test_batch_survives_a_killed_worker_and_a_rerun_skips_what_is_done(self):
        from distributed import Client, LocalCluster

        dst = os.path.join(self.scratch.name, "dst")
        jobs = batch.plan(self.src, dst, batch.readable_extensions(self.vekaudio))
        self.assertEqual(len(jobs), GOOD_FILES + BAD_FILES)
        killed = []
        with LocalCluster(n_workers=2, threads_per_worker=2, processes=True, dashboard_address=None,
                          silence_logs=logging.CRITICAL) as cluster, Client(cluster) as client:
            def kill_one_worker(result):
                if not killed and len(results_so_far) == 40:
                    address, pid = sorted(client.run(os.getpid).items())[0]
                    os.kill(pid, signal.SIGKILL)
                    killed.extend([address, pid])
                results_so_far.append(result)

            results_so_far = []
            results = batch.run_batch(client, jobs, self.vekaudio, "pcm:8000,1,8", on_result=kill_one_worker)
            self.assertNotIn(killed[1], client.run(os.getpid).values(), "the worker was really killed")
        self.assertEqual(len(killed), 2)
        by_input = {}
        for result in results:
            self.assertNotIn(result["input"], by_input, "one result a file")
            by_input[result["input"]] = result
        self.assertEqual(sorted(by_input), sorted(self.good + self.bad))
        for path in self.good:
            self.assertEqual(by_input[path]["status"], "converted", by_input[path])
        for path in self.bad:
            self.assertEqual(by_input[path]["status"], "failed", by_input[path])
            self.assertTrue(by_input[path]["error"]["message"], by_input[path])
        self.assertTrue(any(r.get("worker") == killed[0] for r in results), "the killed worker had done work")
        self._check_outputs(dst)

        # The command line again over the same folders: every finished file is
        # skipped, the bad ones fail again, and the exit status says so.
        before = {path: os.stat(path).st_mtime_ns for path in self._outputs(dst)[0]}
        env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(batch.__file__))))
        run = subprocess.run([sys.executable, "-m", "vekaudio.batch", self.src, dst, "--format", "pcm:8000,1,8",
                              "--workers", "2", "--json", "--vekaudio", self.vekaudio],
                             capture_output=True, text=True, env=env, timeout=300)
        self.assertEqual(run.returncode, 1, run.stderr)
        lines = [json.loads(line) for line in run.stdout.splitlines()]
        statuses = sorted((line["input"], line["status"]) for line in lines)
        self.assertEqual(statuses, sorted([(g, "skipped") for g in self.good] + [(b, "failed") for b in self.bad]))
        self.assertIn("%d files: 0 converted, %d skipped (output exists), %d failed"
                      % (GOOD_FILES + BAD_FILES, GOOD_FILES, BAD_FILES), run.stderr)
        self.assertEqual(before, {path: os.stat(path).st_mtime_ns for path in self._outputs(dst)[0]})


class PlanAndSingleTask(unittest.TestCase):
    """The parts a task is made of, without a cluster."""

    def test_plan_mirrors_the_tree_and_passes_over_hidden_files(self):
        with tempfile.TemporaryDirectory() as top:
            for name in ("a.wav", "sub/b.MP3", "sub/.c.wav", ".hidden/d.wav", "e.txt"):
                os.makedirs(os.path.dirname(os.path.join(top, "src", name)), exist_ok=True)
                open(os.path.join(top, "src", name), "w").close()
            jobs = batch.plan(os.path.join(top, "src"), os.path.join(top, "dst"), {".wav", ".mp3"}, ext="ogg")
            self.assertEqual(jobs, [(os.path.join(top, "src", "a.wav"), os.path.join(top, "dst", "a.ogg")),
                                    (os.path.join(top, "src", "sub", "b.MP3"), os.path.join(top, "dst", "sub", "b.ogg"))])
            # Outputs inside the source tree are not inputs of the next run.
            jobs = batch.plan(os.path.join(top, "src"), os.path.join(top, "src", "sub"), {".wav", ".mp3"})
            self.assertEqual(jobs, [(os.path.join(top, "src", "a.wav"), os.path.join(top, "src", "sub", "a.wav"))])

    def test_a_task_whose_tool_dies_is_a_failure_with_the_reason(self):
        with tempfile.TemporaryDirectory() as top:
            fake = os.path.join(top, "vekaudio")
            with open(fake, "w") as out:
                out.write("#!/bin/sh\necho 'half a line' >&2\nkill -9 $$\n")
            os.chmod(fake, 0o755)
            result = batch.convert_one(fake, os.path.join(top, "in.wav"), os.path.join(top, "out", "in.wav"))
            self.assertEqual(result["status"], "failed")
            self.assertEqual(result["error"]["message"], "the conversion ended by signal 9: half a line")


if __name__ == "__main__":
    unittest.main()
