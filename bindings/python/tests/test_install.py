"""The installed package: `cmake --install` puts vekaudio into the prefix's
site folder, linked to the prefix's libvekcom, and the README's one-liner
works from there."""

import json
import os
import re
import subprocess
import sys
import unittest

import support

SITE = f"lib/python{sys.version_info.major}.{sys.version_info.minor}/dist-packages"


class InstallTest(support.ScratchTest):
    def test_installed_package_describes_a_file(self):
        prefix, registry = self.path("prefix"), self.path("registry")
        env = dict(os.environ, VEK_COM_REGISTRY=registry)
        env.pop("LD_PRELOAD", None)
        subprocess.run(["cmake", "--install", support.BUILD, "--prefix", prefix], check=True, capture_output=True,
                       env=env)
        package = os.path.join(prefix, SITE, "vekaudio")
        extension = [n for n in os.listdir(package) if n.startswith("_vekcom.") and n.endswith(".so")]
        self.assertEqual(len(extension), 1, os.listdir(package))
        self.assertTrue(os.path.exists(os.path.join(package, "files.py")))
        # libvekcom is the prefix's, found through the extension's own search path.
        ldd = support.run(["ldd", os.path.join(package, extension[0])]).stdout.decode()
        found = re.search(r"libvekcom\.so\S* => (\S+)", ldd).group(1)
        self.assertEqual(os.path.realpath(os.path.dirname(found)), os.path.realpath(os.path.join(prefix, "lib")))

        mp3 = support.tone(self.path("x.mp3"), seconds=0.2, codec="libmp3lame")
        env = dict(os.environ, VEK_COM_REGISTRY=registry, PYTHONPATH=os.path.join(prefix, SITE))
        out = subprocess.run([sys.executable, "-c", "import json, vekaudio; print(vekaudio.__file__); "
                              "print(json.dumps(vekaudio.info('x.mp3')))"], cwd=self.dir, check=True,
                             capture_output=True, text=True, env=env).stdout.splitlines()
        self.assertTrue(out[0].startswith(package), out[0])
        description = json.loads(out[1])
        self.assertEqual(description, support.tool_info(mp3) | {"file": "x.mp3"})


if __name__ == "__main__":
    unittest.main()
