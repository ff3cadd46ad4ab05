# SPDX-License-Identifier: MIT
"""Loading against hostile files: a package that carries a library which is not one, an install
record that points nowhere, a node library path that is wrong. Nothing crashes; every failure is
an OSError that names the file."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import _support
import rmap


class HostileLoading(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        shutil.copytree(Path(rmap.__file__).parent, self.folder / "rmap",
                        ignore=shutil.ignore_patterns("__pycache__", "*.so*", "_location.py"))

    def run_copy(self, code, **variables):
        environment = {k: v for k, v in os.environ.items() if k not in ("RMAP_LIBRARY", "RMAP_NODE_LIBRARY")}
        environment.update(variables, PYTHONPATH=str(self.folder))
        return subprocess.run([sys.executable, "-c", code], env=environment, capture_output=True, text=True,
                              timeout=60, cwd=self.folder)

    def test_a_carried_library_that_is_not_one_is_named_not_loaded(self):
        garbage = self.folder / "rmap" / "librmap.so.2"
        garbage.write_bytes(b"\x7fELF but not really" * 100)
        (self.folder / "rmap" / "_location.py").write_text('LIBRARY = "/nonexistent/librmap.so.2"\n')
        result = self.run_copy("import rmap, rmap._native as n; rmap.crc(b'1'); print(n.library_path())")
        self.assertGreaterEqual(result.returncode, 0, "the interpreter crashed")
        if result.returncode == 0:  # an installed librmap.so.2 was found after the two bad ones
            self.assertNotIn(str(self.folder), result.stdout)
        else:
            self.assertIn("OSError", result.stderr)
            self.assertIn(str(garbage), result.stderr)
            self.assertIn("/nonexistent/librmap.so.2", result.stderr)

    def test_a_wrong_node_library_fails_loudly_and_names_it(self):
        if not _support.INSTALLED and not os.environ.get("RMAP_LIBRARY"):
            self.skipTest("needs the library under test named by RMAP_LIBRARY")
        library = os.path.abspath(os.environ.get("RMAP_LIBRARY") or rmap._native.library_path())
        not_a_library = self.folder / "librmapnode.so.1"
        not_a_library.write_bytes(b"nothing")
        result = self.run_copy("import rmap; rmap.check(b'\\x80\\x01\\x2c\\x00\\xfe\\x00\\x07\\x00')",
                               RMAP_LIBRARY=library, RMAP_NODE_LIBRARY=str(not_a_library))
        self.assertGreater(result.returncode, 0)
        self.assertIn(f"RMAP_NODE_LIBRARY={not_a_library}", result.stderr)


if __name__ == "__main__":
    unittest.main()
