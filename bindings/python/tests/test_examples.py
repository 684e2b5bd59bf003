"""The scripts of examples/, run as a user runs them, on files made here."""

import csv
import io
import json
import os
import subprocess
import sys
import unittest

import support

EXAMPLES = os.path.join(support.SOURCE, "examples")


def run_example(name, *args, check=True):
    # The interpreter's environment as the tests have it (package path,
    # registry, and the sanitizer runtime the extension needs in this build).
    return subprocess.run([sys.executable, os.path.join(EXAMPLES, name), *args], check=check, capture_output=True,
                          text=True, env=os.environ)


class ExamplesTest(support.ScratchTest):
    def setUp(self):
        super().setUp()
        self.tree = self.path("tree")
        os.makedirs(os.path.join(self.tree, "b", "c"))
        support.tone(os.path.join(self.tree, "a.wav"), seconds=0.2, rate=8000, channels=1, codec="pcm_s16le")
        support.tone(os.path.join(self.tree, "b", "b.mp3"), seconds=0.2, codec="libmp3lame")
        support.tone(os.path.join(self.tree, "b", "c", "c.ogg"), seconds=0.2, codec="libvorbis")
        with open(os.path.join(self.tree, "b", "notes.wav"), "wb") as f:
            f.write(b"RIFF\x04\x00\x00\x00WAVE")  # a truncated header

    def test_describe_tree_writes_one_row_per_file(self):
        out = run_example("describe_tree.py", self.tree).stdout
        rows = list(csv.DictReader(io.StringIO(out)))
        self.assertEqual([r["file"] for r in rows], ["a.wav", "b/b.mp3", "b/notes.wav", "b/c/c.ogg"])
        for row in rows:
            with self.subTest(file=row["file"]):
                if row["file"] == "b/notes.wav":
                    self.assertIn("0x8004", row["error"])
                    continue
                expected = support.tool_info(os.path.join(self.tree, row["file"]))
                self.assertEqual(row["formatString"], expected["formatString"])
                self.assertEqual(int(row["samples"]), expected["samples"])
                self.assertEqual(row["error"], "")
        csv_path = self.path("tree.csv")
        run_example("describe_tree.py", self.tree, csv_path)
        with open(csv_path, encoding="utf-8") as f:
            self.assertEqual(f.read().replace("\r\n", "\n"), out.replace("\r\n", "\n"))

    def test_convert_folder_keeps_the_tree_and_reports_failures(self):
        out = self.path("out")
        done = run_example("convert_folder.py", self.tree, out, "--format", "pcm:8000,1,16", "--ext", ".wav",
                           check=False)
        self.assertEqual(done.returncode, 1)  # notes.wav fails
        self.assertIn("b/notes.wav", done.stderr)
        self.assertIn("3 converted, 1 failed", done.stdout)
        for name in ("a.wav", "b/b.wav", "b/c/c.wav"):
            info = support.tool_info(os.path.join(out, name))
            self.assertEqual((info["formatTag"], info["sampleRate"], info["channels"]), (1, 8000, 1))
        self.assertFalse(os.path.exists(os.path.join(out, "b", "notes.wav")))
        again = run_example("convert_folder.py", self.tree, out, "--format", "pcm:8000,1,16", "--ext", ".wav",
                            check=False)
        self.assertIn("0 converted, 1 failed", again.stdout)  # finished files are left alone
        bad = run_example("convert_folder.py", self.tree, out, "--format", "nosuch", check=False)
        self.assertEqual(bad.returncode, 2)

    def test_edit_tags_sets_fields_and_markers(self):
        path = os.path.join(self.tree, "a.wav")
        out = run_example("edit_tags.py", path, "--set", "title=Take 1", "--set", "Year=2020", "--marker",
                          "200:Start", "--marker", "1000:End:last words").stdout
        result = json.loads(out)
        self.assertEqual((result["tags"]["Title"], result["tags"]["Year"]), ("Take 1", 2020))
        self.assertEqual([(m["position"], m["label"], m["note"]) for m in result["markers"]],
                         [(200, "Start", ""), (1000, "End", "last words")])
        tool = json.loads(support.tool("tags", path, "--json").stdout)["tags"]
        self.assertEqual((tool["Title"], tool["Year"]), ("Take 1", 2020))
        cleared = json.loads(run_example("edit_tags.py", path, "--clear-markers").stdout)
        self.assertEqual(cleared["markers"], [])
        self.assertEqual(run_example("edit_tags.py", path, "--set", "Year=soon", check=False).returncode, 2)


if __name__ == "__main__":
    unittest.main()
