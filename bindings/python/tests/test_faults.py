# SPDX-License-Identifier: MIT
"""Faults from Python on 127.0.0.1 with ports the system picks: rmap.Proxy between rmap.connect and
rmap.serve_target in both framings and across, serve_target(faults=...) with the one-line example,
the fault lines and counts, bad rules as ValueError, and the pytest marker."""

import os
import sys
import tempfile
import textwrap
import subprocess
import unittest
from pathlib import Path

import _support  # noqa: F401  (puts this tree's package first)
import rmap

ONE_LINE = "drop@kind=read-reply,nth=3; corrupt=data-crc@kind=write-command,address=0x1000-0x10FF"
HAVE_LINK = bool(os.environ.get("RMAP_LINK_LIBRARY"))


@unittest.skipUnless(HAVE_LINK, "RMAP_LINK_LIBRARY names the link library")
class ProxyTest(unittest.TestCase):
    def test_carries_every_pair_of_framings(self):
        for inner in ("ssdtp2", "gresb"):
            for outer in ("ssdtp2", "gresb"):
                with self.subTest(client=outer, target=inner), rmap.serve_target(protocol=inner) as server, \
                        rmap.Proxy(server.address, protocol=outer, to_protocol=inner) as proxy, \
                        rmap.connect(proxy.address, protocol=outer, timeout=5) as link:
                    link.write(0x40, b"\x01\x02\x03")
                    self.assertEqual(link.read(0x40, 3), b"\x01\x02\x03")
                    self.assertEqual(bytes(server.memory[0x40:0x43]), b"\x01\x02\x03")

    def test_the_one_line_example_again_and_again(self):
        for _ in range(2):
            with rmap.serve_target(faults=ONE_LINE) as server, rmap.connect(server.address, timeout=1) as link:
                outcomes = []
                for _ in range(4):
                    try:
                        link.read(0, 4)
                        outcomes.append("ok")
                    except TimeoutError:
                        outcomes.append("timeout")
                self.assertEqual(outcomes, ["ok", "ok", "timeout", "ok"])
                for address, fails in ((0x0FFF, False), (0x1000, True), (0x10FF, True), (0x1100, False)):
                    if fails:
                        with self.assertRaises(rmap.ReplyError) as raised:
                            link.write(address, b"\x01")
                        self.assertEqual(raised.exception.status, 4)
                    else:
                        link.write(address, b"\x01")
                self.assertEqual(list(server.proxy.counts().values()), [1, 2])
                self.assertEqual(len(server.proxy.log), 3)
                self.assertTrue(server.proxy.log[0].startswith(
                    "fault rule 1 (drop@kind=read-reply,nth=3): drop read reply TID "), server.proxy.log[0])

    def test_rules_as_a_list_and_a_seed(self):
        with rmap.serve_target() as server, \
                rmap.Proxy(server.address, faults=["drop@p=0.5,kind=reply", "# a comment"], seed=3) as proxy:
            self.assertEqual(proxy.counts(), {"drop@kind=reply,p=0.5": 0})

    def test_a_bad_rule_names_its_word(self):
        with self.assertRaisesRegex(ValueError, 'rule "drop@tid=9-2": "9-2": the range ends before it starts'):
            rmap.Proxy("127.0.0.1:1", faults="drop@tid=9-2")
        with self.assertRaisesRegex(ValueError, "no such action"):
            rmap.serve_target(faults="explode")


@unittest.skipUnless(HAVE_LINK, "RMAP_LINK_LIBRARY names the link library")
class FaultsPageExample(unittest.TestCase):
    def test_the_faults_page_python_example_prints_what_it_says(self):
        code = _support.doc_block("python", "# Faults on purpose", page="docs/faults.md")
        self.assertIsNotNone(code, "no Python example in docs/faults.md")
        result = _support.run_python(code)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "the third read timed out\n"
                                        "the target replied with status 4 (invalid data CRC)\n"
                                        "{'drop@kind=read-reply,nth=3': 1, "
                                        "'corrupt=data-crc@kind=write-command,address=0x1000-0x10FF': 1}\n")


@unittest.skipUnless(HAVE_LINK, "RMAP_LINK_LIBRARY names the link library")
class PytestMarker(unittest.TestCase):
    def test_the_marker_takes_faults(self):
        try:
            import pytest  # noqa: F401
        except ImportError:
            self.skipTest("pytest is not installed")
        with tempfile.TemporaryDirectory() as folder:
            test = Path(folder) / "test_with_faults.py"
            test.write_text(textwrap.dedent(f"""
                import pytest
                import rmap

                @pytest.mark.rmap_target(faults={ONE_LINE!r})
                def test_faulty(rmap_target):
                    with rmap.connect(rmap_target.address, timeout=1) as link:
                        link.read(0, 4)
                        link.read(0, 4)
                        with pytest.raises(TimeoutError):
                            link.read(0, 4)
                        with pytest.raises(rmap.ReplyError):
                            link.write(0x1000, b"\\x01")
                    assert list(rmap_target.proxy.counts().values()) == [1, 1]
            """))
            done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "rmap.pytest_plugin", str(test)],
                                  capture_output=True, text=True, timeout=60,
                                  env=dict(os.environ, PYTHONPATH=str(_support.PACKAGE_ROOT)))
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main()
