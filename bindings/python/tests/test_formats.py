"""The Python format-spec grammar agrees with `vekaudio convert --format`:
the same families, arguments and defaults as `vekaudio formats` lists, the
same specs accepted and refused, and the same files written."""

import os
import re
import tempfile
import unittest

import support
import vekaudio
from vekaudio import FORMATS, parse_format


class FamilyTableTest(unittest.TestCase):
    def test_families_match_the_tool_listing(self):
        listing = support.tool("formats").stdout
        rows = {}
        for line in listing.split("Output formats", 1)[1].splitlines():
            m = re.fullmatch(r"\s+(\w+)\s+(\S*?)\s*(\S+)\s+(SetFormat\w+)", line)
            if m:
                family, names, defaults, member = m.groups()
                if defaults == "-":
                    names, defaults = "", ""
                rows[family] = (member, tuple(n for n in names.split(",") if n),
                                tuple(float(d) for d in defaults.split(",") if d))
        self.assertEqual(set(rows), set(FORMATS))
        for family, f in FORMATS.items():
            with self.subTest(family=family):
                self.assertEqual(rows[family], (f.member, f.names, tuple(float(d) for d in f.defaults)))


SPECS = [
    # (spec, accepted)
    ("pcm", True), ("pcm:", True), ("pcm:11025", True), ("pcm:11025,2,8", True), ("pcm: 11025,+1", True),
    ("pcm:-5", True), ("mpc:44100,2,4.5", True), ("mpc:44100,2,0x1p2", True), ("mpc:44100,2, 3e0", True),
    ("ulaw:8000,2", True), ("dsp", True),
    ("nosuch", False), ("PCM", False), ("pcm:1,2,3,4,5", False), ("pcm:abc", False), ("pcm:11025 ", False),
    ("pcm:1_000", False), ("pcm:,", False), ("pcm:11025,", False), ("pcm:2147483648", False),
    ("pcm:0x10", False), ("pcm:1.5", False), ("mpc:44100,2,nan", False), ("mpc:44100,2,inf", False),
    ("mpc:44100,2,1e999", False), ("mpc:44100,2,1e-400", False), ("mpc:44100,2,5.0x", False), ("dsp:1", False),
]


class SpecAgreementTest(support.ScratchTest):
    @classmethod
    def setUpClass(cls):
        cls._media = tempfile.TemporaryDirectory(prefix="vekpy-fmt-")
        cls.src = support.tone(os.path.join(cls._media.name, "in.wav"), seconds=0.2, rate=8000, channels=1,
                               codec="pcm_s16le")

    @classmethod
    def tearDownClass(cls):
        cls._media.cleanup()

    def test_the_same_specs_are_accepted_and_give_the_same_files(self):
        for n, (spec, accepted) in enumerate(SPECS):
            with self.subTest(spec=spec):
                ext = ".mpc" if spec.startswith("mpc") else ".wav"
                by_tool, by_python = self.path(f"t{n}{ext}"), self.path(f"p{n}{ext}")
                rc = support.tool("convert", self.src, by_tool, "--format", spec, "--quiet", check=False).returncode
                self.assertEqual(rc != 2, accepted, "the tool's verdict")  # 2: a usage error
                try:
                    parse_format(spec)
                    python_accepted = True
                except ValueError:
                    python_accepted = False
                self.assertEqual(python_accepted, accepted, "parse_format's verdict")
                if not accepted:
                    continue
                try:
                    written = vekaudio.convert(self.src, by_python, format=spec)
                except vekaudio.ComError:
                    written = None
                if rc != 0:
                    self.assertIsNone(written, "the library refused this format to the tool")
                    continue
                expected = support.tool_info(by_tool)
                del expected["file"], written["file"]
                self.assertEqual(written, expected)


class ParseTest(unittest.TestCase):
    def test_arguments_and_defaults(self):
        self.assertEqual(parse_format("mp3:48000")[1], [48000, 128, 2])
        self.assertEqual(parse_format("vorbis")[1], [44100, 2, 128, 0, 0, -1])
        self.assertEqual(parse_format("mpc:44100,2,0x1p2")[1], [44100, 2, 4.0])
        self.assertEqual(parse_format("pcm:\t+8000,-1")[1], [8000, -1, 16, 0])
        self.assertEqual(parse_format("aac:32000,1,64")[0].member, "SetFormatAAC")


if __name__ == "__main__":
    unittest.main()
