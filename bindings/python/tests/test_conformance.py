# SPDX-License-Identifier: MIT
"""rmap.conformance: the suite over a transport that is no socket (the node target in this process),
against a faulty one (each fault named), over the link library to a served target in both framings,
and the pytest plugin's --rmap-conformance turning each case into a test item."""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import _support  # noqa: F401  (puts this tree's package first)
import rmap
import rmap.conformance as conformance
from rmap import node


class InProcess:
    """A transport to a node target in this process: no socket; change(reply) may rewrite each reply."""

    def __init__(self, change=None, fail_after=None):
        self.target = node.Target(regions=[node.Region(base=0, size=65536)])
        self.pending = []
        self.change = change
        self.sent = 0
        self.fail_after = fail_after

    def send(self, packet, eep):
        self.sent += 1
        if self.fail_after is not None and self.sent > self.fail_after:
            raise ConnectionError("the interface went away")
        _, reply = self.target.handle(packet, node.End.EEP if eep else node.End.EOP)
        if reply is not None:
            self.pending.append((self.change(reply) if self.change else reply, False))

    def receive(self, timeout):
        return self.pending.pop(0) if self.pending else None


def with_status(reply, status):
    """A write reply (no path) with another status and its header CRC redone."""
    changed = bytearray(reply)
    changed[3] = status
    changed[7] = rmap.crc(bytes(changed[:7]))
    return bytes(changed)


class OverATransport(unittest.TestCase):
    def test_the_node_target_passes_every_case_it_can_be_given(self):
        results = conformance.run(InProcess(), unmapped=[0x10000, 0x0100000010], verify_buffer=256, timeout=0.2)
        self.assertTrue(results.ok, results.failed)
        self.assertTrue(results.restored)
        self.assertEqual(len(results.cases), len(conformance.cases()))
        self.assertEqual([r.verdict for r in results.cases], [conformance.Verdict.PASS] * len(results.cases))

    def test_a_faulty_target_fails_with_the_field_that_differs(self):
        faulty = InProcess(change=lambda reply: with_status(reply, 0) if len(reply) == 8 and reply[3] == 4 else reply)
        results = conformance.run(faulty, only="write.verified", timeout=0.2)
        self.assertFalse(results.ok)
        failed = {r.identifier: r.reason for r in results.failed}
        self.assertEqual(set(failed), {"write.verified.data-crc"})
        self.assertEqual(failed["write.verified.data-crc"], "a verified write with a wrong data CRC: status is 0 "
                                                            "(success), expected 4 (invalid data CRC)")

    def test_a_transport_that_goes_away_ends_the_run(self):
        results = conformance.run(InProcess(fail_after=20), timeout=0.2)
        self.assertFalse(results.can_run)
        self.assertIn("the interface went away", results.reason)
        self.assertTrue(any(r.verdict == conformance.Verdict.NOT_RUN for r in results.cases))

    def test_arguments_are_checked(self):
        with self.assertRaises(TypeError):
            conformance.run(object())
        with self.assertRaises(ValueError):
            conformance.run(InProcess(), region=(0, 8))
        with self.assertRaises(ValueError) as caught:
            conformance.run(InProcess(), region=(0x100, 256), unmapped=[0x110])
        self.assertIn("inside the scratch region", str(caught.exception))
        self.assertTrue(conformance.matches("write", "write.verified.data-crc"))
        self.assertFalse(conformance.matches("read", "rmw.key"))


class OverTheLinkLibrary(unittest.TestCase):
    def setUp(self):
        try:
            conformance._library("link")
        except OSError as missing:
            self.skipTest(f"no link library here: {missing}")

    def test_a_served_target_in_both_framings(self):
        for protocol in ("ssdtp2", "gresb"):
            with self.subTest(protocol=protocol), rmap.serve_target(protocol=protocol) as server:
                results = conformance.run(server.address, protocol=protocol, unmapped=[0x10000], timeout=2)
                self.assertTrue(results.ok, results.failed)
                skipped = [r.reason for r in results.cases if r.verdict == conformance.Verdict.SKIP]
                eep = [reason for reason in skipped if "EEP" in reason]
                self.assertEqual(bool(eep), protocol == "gresb")

    def test_the_example_of_the_documentation_runs(self):
        code = _support.doc_block("python", "## From Python", page="docs/conformance.md")
        if code is None:
            self.skipTest("no docs/conformance.md next to this package")
        result = _support.run_python(code)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "True []\n")

    def test_nothing_listening_raises(self):
        with rmap.serve_target() as server:
            address = server.address
        with self.assertRaises(ConnectionError):
            conformance.run(address, timeout=0.2)


class PytestPlugin(unittest.TestCase):
    def test_each_case_becomes_a_test_item(self):
        try:
            import pytest  # noqa: F401
        except ImportError:
            self.skipTest("pytest is not installed")
        try:
            conformance._library("link")
        except OSError as missing:
            self.skipTest(f"no link library here: {missing}")
        with rmap.serve_target(key=0x21) as server, tempfile.TemporaryDirectory() as folder:
            environment = dict(os.environ, PYTHONPATH=str(_support.PACKAGE_ROOT))
            run = lambda *options: subprocess.run(  # noqa: E731
                [sys.executable, "-m", "pytest", "-q", "-rfs", "-p", "no:cacheprovider", "-p", "rmap.pytest_plugin",
                 "--rmap-conformance", server.address, "--rmap-conformance-key", "0x21",
                 "--rmap-conformance-unmapped", "0x10000", *options],
                capture_output=True, text=True, cwd=folder, env=environment, timeout=120)
            passing = run("--rmap-conformance-only", "write.key,rmw,address.past-end,address.extended")
            self.assertEqual(passing.returncode, 0, passing.stdout + passing.stderr)
            self.assertIn("15 passed, 1 skipped", passing.stdout)
            self.assertIn("differs from the scratch area only in its extended address", passing.stdout)
            failing = run("--rmap-conformance-only", "write.verify-buffer", "--rmap-conformance-verify-buffer", "32")
            self.assertEqual(failing.returncode, 1, failing.stdout + failing.stderr)
            self.assertIn("status is 0 (success), expected 9 (verify buffer overrun)", failing.stdout)
            self.assertIn("FAILED rmap-conformance::write.verify-buffer", failing.stdout)


if __name__ == "__main__":
    unittest.main()
