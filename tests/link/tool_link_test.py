# SPDX-License-Identifier: MIT
"""The tool's target against the tool's read, write and rmw, on 127.0.0.1 with a port the system
picks, in both framings: output, log lines, exit statuses and the end on SIGTERM. RMAP_TOOL names the
tool."""

import json
import os
import socket
import subprocess
import sys
import threading
import unittest
from pathlib import Path

TOOL = os.environ.get("RMAP_TOOL", "")
TIMEOUT = 20

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bindings" / "python"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import served_tool  # noqa: E402
rmap = None
if os.environ.get("RMAP_LIBRARY"):  # builds the replies no real target gives
    import rmap


def run(*arguments):
    return subprocess.run([TOOL, *arguments], capture_output=True, text=True, timeout=TIMEOUT)


def ServedTarget(*arguments):
    """`rmap target` on a free port; its log lines are in .log once it has stopped."""
    return served_tool.Served(TOOL, "target", "--listen", "127.0.0.1:0", *arguments, timeout=TIMEOUT)


class OddTarget:
    """A target on a free port that answers each SSDTP2 command with answer(command): a reply no
    well-behaved target gives (too short, a flag of its own), as a hostile or quirky device would."""

    def __init__(self, answer):
        self.answer = answer
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.address = "127.0.0.1:%d" % self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            with connection:
                connection.settimeout(TIMEOUT)
                try:
                    header = self._take(connection, 12)  # flag, reserved, a 10-byte length
                    command = self._take(connection, int.from_bytes(header[2:], "big"))
                except (OSError, EOFError):
                    continue
                reply = self.answer(rmap.check(command))
                connection.sendall(b"\0\0" + len(reply).to_bytes(10, "big") + reply)
                try:
                    connection.recv(1)  # until the client closes
                except OSError:
                    pass

    @staticmethod
    def _take(connection, length):
        data = b""
        while len(data) < length:
            more = connection.recv(length - len(data))
            if not more:
                raise EOFError
            data += more
        return data

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.listener.close()


@unittest.skipUnless(TOOL and rmap, "RMAP_TOOL or the rmap Python package's libraries are missing")
class ToolAgainstAnOddTarget(unittest.TestCase):
    def test_a_reply_that_does_not_fit_its_command_fails_with_the_reason(self):
        def read_reply(data, status=0):
            return lambda c: rmap.read_reply(target=0xFE, reply=b"\xfe", data=data, status=status,
                                             transaction_id=c.transaction_id)

        def write_reply(verify):
            return lambda c: rmap.write_reply(target=0xFE, reply=b"\xfe", verify=verify,
                                              transaction_id=c.transaction_id)

        rmw_reply = lambda c: rmap.rmw_reply(target=0xFE, reply=b"\xfe", data=b"\x01",  # noqa: E731
                                             transaction_id=c.transaction_id)
        read16 = ["read", "--address", "0", "--length", "16"]
        cases = [
            ("a short read reply", read_reply(b"\x01\x02"), read16, 1,
             "asked for 16 bytes, the reply carries 2"),
            ("an error reply without data", read_reply(b"", status=10), read16, 1, "status 10"),
            ("a read-modify-write reply of half the bytes", rmw_reply,
             ["rmw", "--address", "0", "--data", "0102", "--mask", "FFFF"], 1, "asked for 2 bytes, the reply carries 1"),
            ("a write reply with the verify bit set", write_reply(True), ["write", "--address", "0", "--data", "01"],
             1, "the verify bit differs"),
            ("the same, accepted with --lenient", write_reply(True),
             ["write", "--address", "0", "--data", "01", "--lenient"], 0, "warning: the reply's instruction is 0x3C"),
        ]
        for name, answer, arguments, status, message in cases:
            with self.subTest(name), OddTarget(answer) as target:
                result = run(arguments[0], target.address, *arguments[1:])
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")
        with OddTarget(read_reply(b"\x01\x02")) as target:
            result = run("read", target.address, *read16[1:], "--json")
            self.assertEqual(json.loads(result.stdout)["outcome"], "invalid reply")
            self.assertEqual(json.loads(result.stdout)["reason"], "asked for 16 bytes, the reply carries 2")


@unittest.skipUnless(TOOL, "RMAP_TOOL is not set")
class ToolAgainstTool(unittest.TestCase):
    def test_write_read_and_rmw_in_both_framings(self):
        for protocol in ("ssdtp2", "gresb"):
            with self.subTest(protocol=protocol), ServedTarget("--protocol", protocol) as target:
                self.assertRegex(target.first_line, r"^listening on 127\.0\.0\.1:\d+$")
                common = ("--protocol", protocol)
                written = run("write", target.address, "--address", "0x100", "--data", "DEADBEEF0102", *common)
                self.assertEqual((written.returncode, written.stdout), (0, ""), written.stderr)
                read = run("read", target.address, "--address", "0x100", "--length", "6", *common)
                self.assertEqual((read.returncode, read.stdout), (0, "00000100  DE AD BE EF 01 02\n"), read.stderr)
                rmw = run("rmw", target.address, "--address", "0x100", "--data", "00FF", "--mask", "0F0F", "--json",
                          *common)
                self.assertEqual(rmw.returncode, 0, rmw.stderr)
                self.assertEqual(json.loads(rmw.stdout)["data"], "DEAD")
                binary = subprocess.run([TOOL, "read", target.address, "--address", "0x100", "--length", "2", "--raw",
                                         *common], capture_output=True, timeout=TIMEOUT)
                self.assertEqual(binary.stdout, b"\xd0\xaf")
                self.assertEqual(target.stop(), 0, "SIGTERM ends the target with status 0")
                lines = target.log.splitlines()
                commands = (" write command ", " read command ", " read-modify-write command ")
                self.assertEqual(sum(any(kind in line for kind in commands) for line in lines), 4, target.log)

    def test_exit_statuses_name_what_went_wrong(self):
        with ServedTarget("--region", "0:4K:r", "--key", "0x20", "--json") as target:
            cases = [
                ("status error", ["read", target.address, "--address", "0x2000", "--length", "4", "--key", "0x20"],
                 1, "status 10"),
                ("wrong key", ["read", target.address, "--address", "0", "--length", "4"], 1, "status 3"),
                ("write to a read-only region", ["write", target.address, "--address", "0", "--data", "01",
                                                 "--key", "0x20"], 1, "status 10"),
                ("usage", ["read", target.address, "--length", "4"], 2, "--address"),
                ("bad endpoint", ["read", "nowhere", "--address", "0", "--length", "4"], 2, "HOST:PORT"),
            ]
            for name, arguments, status, message in cases:
                with self.subTest(name):
                    result = run(*arguments)
                    self.assertEqual(result.returncode, status, result.stderr)
                    self.assertIn(message, result.stderr)
            ok = run("read", target.address, "--address", "0xFFC", "--length", "4", "--key", "0x20")
            self.assertEqual(ok.returncode, 0, ok.stderr)
            self.assertEqual(target.stop(), 0)
            entries = [json.loads(line) for line in target.log.splitlines()]
            handled = [entry for entry in entries if "outcome" in entry]
            self.assertEqual([entry["outcome"] for entry in handled], [10, 3, 10, 0])
            self.assertEqual(handled[-1]["address"], 0xFFC)
            # Every status 10 says why; on exit, the counts by outcome.
            self.assertEqual([entry.get("refusal") for entry in handled],
                             ["outside every region", None, "the region does not allow this operation", None])
            self.assertEqual(entries[-1], {"event": "stopped", "handled": 4, "counts": {
                "success": 1, "invalid key": 1, "command not implemented or not authorised": 2}})

    def test_the_target_says_its_configuration_and_names_overlapping_regions(self):
        with ServedTarget("--region", "4096:4K:r", "--region", "0x10000000:1M", "--key", "0x20",
                          "--logical-address", "0xFD") as target:
            self.assertEqual(target.process.stdout.readline().strip(),
                             "regions 0x0000001000:4K r, 0x0010000000:1M rwm; key 0x20; logical address 0xFD; "
                             "framing ssdtp2")
            read = run("read", target.address, "--address", "4096", "--length", "1", "--key", "32", "--target", "FD")
            self.assertEqual(read.returncode, 0, read.stderr)  # BASE 4096 is decimal, as every number
            one = run("read", target.address, "--address", "4096", "--length", "1", "--key", "32", "--target", "FD")
            self.assertEqual(target.stop(), 0)
            self.assertIn("1 byte, transaction", target.log)
            self.assertIn("stopped: handled 2 packets: 2 success", target.log)
            self.assertEqual(one.returncode, 0)
        overlapping = run("target", "--listen", "127.0.0.1:0", "--region", "0:64K", "--region", "0x8000:4K:r")
        self.assertEqual(overlapping.returncode, 2)
        self.assertIn("--region 0:64K and --region 0x8000:4K:r overlap (0x8000 to 0x8FFF)", overlapping.stderr)

    def test_no_reply_in_time_is_status_1_and_no_server_is_status_2(self):
        silent = socket.create_server(("127.0.0.1", 0))
        with silent:
            port = silent.getsockname()[1]
            result = run("read", f"127.0.0.1:{port}", "--address", "0", "--length", "4", "--timeout", "0.2",
                         "--retries", "1")
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertIn("no reply within 0.2 s (2 attempts)", result.stderr)
        refused = run("read", f"127.0.0.1:{port}", "--address", "0", "--length", "4")
        self.assertEqual(refused.returncode, 2, refused.stderr)
        self.assertIn("cannot connect", refused.stderr)

    def test_the_words_a_user_meets(self):
        with ServedTarget() as target:
            empty = run("write", target.address, "--address", "0x10", "--data", "")
            self.assertEqual(empty.returncode, 0, empty.stderr)  # zero bytes, as read --length 0 reads zero
            both = run("read", target.address, "--address", "0", "--length", "1", "--raw", "--json")
            self.assertEqual(both.returncode, 2)
            self.assertIn("excludes", both.stderr)
            retried = run("write", target.address, "--address", "0", "--data", "01", "--retries", "1", "--json")
            self.assertEqual(retried.returncode, 2)
            self.assertEqual(json.loads(retried.stdout)["outcome"], "usage error")
            self.assertIn("--retry-writes", retried.stderr)
            self.assertEqual(target.stop(), 0)
            self.assertIn("write command 0x00:00000010 0 bytes", target.log)
        refused = run("read", target.address, "--address", "0", "--length", "4", "--json")
        self.assertEqual(refused.returncode, 2)
        self.assertEqual(json.loads(refused.stdout)["outcome"], "connection error")
        nowhere = "/nonexistent/folder/x.pcap"
        unwritable = run("read", target.address, "--address", "0", "--length", "4", "--pcap", nowhere)
        self.assertEqual(unwritable.returncode, 2)
        self.assertEqual(unwritable.stderr.count(nowhere), 1, unwritable.stderr)  # the path said once
        help_text = run("--help").stdout
        self.assertIn("1 decode: a packet failed its check", help_text)
        self.assertIn("1 read, write, rmw: an error status, a reply that does not fit", help_text)

    def test_quiet_target_logs_nothing(self):
        with ServedTarget("--quiet") as target:
            self.assertEqual(run("read", target.address, "--address", "0", "--length", "1").returncode, 0)
            self.assertEqual(target.stop(), 0)
            self.assertEqual(target.log, "")


if __name__ == "__main__":
    unittest.main()
