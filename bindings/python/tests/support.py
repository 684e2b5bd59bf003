"""Shared set-up of the Python tests: a registry of the test's own with the
build's modules registered (before vekaudio creates anything), scratch
folders, files made by ffmpeg, and the built vekaudio tool."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("VEK_TEST_BIN", "")
MODULES = os.environ.get("VEK_BUILD_MODULE_DIR", "")
SOURCE = os.environ.get("VEK_SOURCE_DIR", "")
if not (BUILD and MODULES and SOURCE):
    raise unittest.SkipTest("run through ctest: VEK_TEST_BIN, VEK_BUILD_MODULE_DIR and VEK_SOURCE_DIR are needed")

TOOL = os.path.join(BUILD, "tools", "vekaudio")
REGSVR = os.path.join(BUILD, "tools", "vekregsvr")

# The sanitizer runtime the interpreter was started with stays out of the
# reference tools (they are not built with it).
_PLAIN_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}

_registry_dir = tempfile.mkdtemp(prefix="vekpython-")
os.environ["VEK_COM_REGISTRY"] = os.path.join(_registry_dir, "registry")
_PLAIN_ENV["VEK_COM_REGISTRY"] = os.environ["VEK_COM_REGISTRY"]


def _register(module):
    subprocess.run([REGSVR, "/s", module], check=True, env=_PLAIN_ENV)


for _name in ("VekRorizIzud3.so", "VekConverter.so", "VekFormatSettings.so", "VekWma.so"):
    if _name != "VekWma.so" or os.path.exists(os.path.join(MODULES, _name)):
        _register(os.path.join(MODULES, _name))
if os.environ.get("VEK_PYTHON_TEST_MODULE"):
    _register(os.environ["VEK_PYTHON_TEST_MODULE"])

import atexit  # noqa: E402

atexit.register(shutil.rmtree, _registry_dir, True)


def run(args, check=True, **kwargs):
    """Runs a program (ffmpeg, sox, the tool) without the sanitizer preload."""
    return subprocess.run(args, check=check, capture_output=True, env=_PLAIN_ENV, **kwargs)


def tool(*args, check=True):
    """Runs the built vekaudio tool; its CompletedProcess (text)."""
    return subprocess.run([TOOL, *args], check=check, capture_output=True, text=True, env=_PLAIN_ENV)


def tool_info(path):
    return json.loads(tool("info", "--json", path).stdout)


def tone(path, seconds=0.5, rate=44100, channels=2, codec=None, extra=()):
    """A sine tone made by ffmpeg in the format path's extension names."""
    args = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
            f"sine=frequency=440:sample_rate={rate}:duration={seconds}", "-ac", str(channels)]
    if codec:
        args += ["-c:a", codec]
    run(args + list(extra) + [path])
    return path


def ffmpeg_pcm(path, rate, channels):
    """ffmpeg's decode of path as 16-bit little-endian PCM."""
    return run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", path, "-f", "s16le", "-acodec", "pcm_s16le",
                "-ar", str(rate), "-ac", str(channels), "-"]).stdout


def idl_text():
    with open(os.path.join(SOURCE, "registration", "VekRorizIzud3.idl"), encoding="utf-8") as f:
        return f.read()


def idl_interface(name):
    """(IID, {member: help string}) of an interface of the module's IDL."""
    text = idl_text()
    match = re.search(r"uuid\(([0-9A-Fa-f-]+)\)[^\]]*\]\s*interface\s+" + name + r"\s*:\s*IDispatch\s*\{(.*?)\};",
                      text, re.S)
    members = {}
    for m in re.finditer(r'helpstring\("([^"]*)"\)\]\s*HRESULT\s+(\w+)', match.group(2)):
        members[m.group(2)] = m.group(1)
    return "{" + match.group(1).upper() + "}", members


class ScratchTest(unittest.TestCase):
    """A test with a scratch folder of its own."""

    def setUp(self):
        self._scratch = tempfile.TemporaryDirectory(prefix="vekpy-")
        self.dir = self._scratch.name

    def tearDown(self):
        self._scratch.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)
