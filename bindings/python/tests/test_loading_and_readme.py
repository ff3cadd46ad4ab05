# SPDX-License-Identifier: MIT
"""Finding the library (RMAP_LIBRARY first, then installed, then this source tree's builds) and the
README's Python script, run as a newcomer would run it."""

import dataclasses
import os
import unittest

import _support
import rmap
from rmap import _native


class Loading(unittest.TestCase):
    def test_a_wrong_rmap_library_fails_loudly(self):
        environment = dict(os.environ, RMAP_LIBRARY="/nonexistent/librmap.so")
        result = _support.run_python("import rmap; rmap.crc(b'')", environment)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("RMAP_LIBRARY=/nonexistent/librmap.so", result.stderr)

    def test_importing_needs_no_library(self):
        environment = dict(os.environ, RMAP_LIBRARY="/nonexistent/librmap.so")
        result = _support.run_python("import rmap; print(rmap.Status.EARLY_EOP + 0)", environment)
        self.assertEqual(result.stdout.strip(), "5", result.stderr)

    def test_without_rmap_library_the_search_goes_on(self):
        if not _native._build_trees() and not list(_native._carried()):
            self.skipTest("no build of the library in this source tree")
        environment = {k: v for k, v in os.environ.items() if k not in ("RMAP_LIBRARY", "RMAP_NODE_LIBRARY")}
        result = _support.run_python(
            "import rmap, rmap._native as n; print(rmap.crc(b'\\x01\\x02\\x03\\x04'), n.library_path())", environment
        )
        self.assertEqual(result.returncode, 0, result.stderr)
        crc, path = result.stdout.split()
        self.assertEqual(crc, "93")
        candidates = [*(str(p) for p in _native._carried()), *_native._installed(),
                      *(str(p) for p in _native._build_trees())]
        self.assertIn(path, candidates)

    def test_an_installed_wheel_uses_the_libraries_inside_it(self):
        if not _support.INSTALLED or not list(_native._carried()):
            self.skipTest("not an installed wheel that carries the libraries")
        environment = {k: v for k, v in os.environ.items() if k not in ("RMAP_LIBRARY", "RMAP_NODE_LIBRARY")}
        result = _support.run_python(
            "import rmap, rmap._native as n; print(n.library_path()); print(n.node_library()._name); "
            "print(rmap.__file__)",
            environment,
        )
        self.assertEqual(result.returncode, 0, result.stderr)
        library, node, package = result.stdout.split()
        here = os.path.dirname(package)
        self.assertEqual(os.path.dirname(library), here)
        self.assertEqual(os.path.dirname(node), here)
        self.assertFalse(package.startswith(str(_support.SOURCE_ROOT)))


class Readme(unittest.TestCase):
    def test_the_python_script_builds_checks_and_prints(self):
        script = _support.doc_block("python", "## Examples")
        if script is None:
            self.skipTest("no README with a Python example next to this package")
        self.assertLessEqual(len(script.strip().splitlines()), 10)
        result = _support.run_python(script)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        for field in dataclasses.fields(rmap.Packet):
            self.assertTrue(any(line.split()[:1] == [field.name] for line in lines), field.name)
        for expected in ("kind = <PacketKind.WRITE_COMMAND: 96>", "address = 4096", "mask = None"):
            self.assertTrue(any(line.strip() == expected for line in lines), f"{expected!r} not in:\n{result.stdout}")


if __name__ == "__main__":
    unittest.main()
