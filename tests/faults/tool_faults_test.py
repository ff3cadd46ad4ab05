# SPDX-License-Identifier: MIT
"""The tool's proxy between the tool's client and the tool's target, in both framings and across
them, and the tool's target with faults of its own: the first line, the faults the log reports, the
counts at the end, the capture of what was delivered. RMAP_TOOL names the tool."""

import json
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import served_tool  # noqa: E402

TOOL = os.environ.get("RMAP_TOOL", "")
TIMEOUT = 20
ONE_LINE = "drop@kind=read-reply,nth=3; corrupt=data-crc@kind=write-command,address=0x1000-0x10FF"


def run(*arguments):
    return subprocess.run([TOOL, *arguments], capture_output=True, text=True, timeout=TIMEOUT)


def Served(*arguments):
    """A tool command that listens (`rmap target`, `rmap proxy`); its log is in .log once stopped."""
    return served_tool.Served(TOOL, *arguments, timeout=TIMEOUT)


def read(address, protocol="ssdtp2", at="0x1000"):
    return run("read", address, "--address", at, "--length", "4", "--protocol", protocol, "--timeout", "1",
               "--json")


def write(address, protocol="ssdtp2", at="0x1000"):
    return run("write", address, "--address", at, "--data", "0A0B0C0D", "--protocol", protocol, "--json")


@unittest.skipUnless(TOOL, "RMAP_TOOL names the rmap tool")
class ProxyTest(unittest.TestCase):
    def test_every_pair_of_framings_carries_reads_and_writes(self):
        for inner in ("ssdtp2", "gresb"):
            for outer in ("ssdtp2", "gresb"):
                with self.subTest(client=outer, target=inner), \
                        Served("target", "--listen", "127.0.0.1:0", "--protocol", inner, "--quiet") as target, \
                        Served("proxy", "--to", target.address, "--protocol", outer, "--to-protocol", inner) as proxy:
                    self.assertRegex(proxy.first_line, r"^listening on 127\.0\.0\.1:\d+$")
                    self.assertEqual(write(proxy.address, outer).returncode, 0)
                    done = read(proxy.address, outer)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(json.loads(done.stdout)["data"], "0A0B0C0D")
                    self.assertEqual(proxy.stop(), 0)

    def test_faults_are_logged_as_json_counted_and_captured_as_delivered(self):
        with tempfile.TemporaryDirectory() as folder, \
                Served("target", "--listen", "127.0.0.1:0", "--quiet") as target:
            capture = Path(folder) / "proxy.pcap"
            with Served("proxy", "--to", target.address, "--fault", "drop@kind=read-reply,nth=1", "--json",
                        "--pcap", str(capture)) as proxy:
                self.assertEqual(read(proxy.address).returncode, 1)  # no reply in time
                self.assertEqual(read(proxy.address).returncode, 0)
                self.assertEqual(proxy.stop(), 0)
            lines = [json.loads(line) for line in proxy.log.splitlines()]
            faults = [line for line in lines if "action" in line]
            self.assertEqual(len(faults), 1)
            self.assertEqual({key: faults[0][key] for key in ("fault", "rule", "action", "kind", "direction")},
                             {"fault": 1, "rule": "drop@kind=read-reply,nth=1", "action": "drop",
                              "kind": "read reply", "direction": "to-initiator"})
            self.assertIn({"fault": 1, "rule": "drop@kind=read-reply,nth=1", "count": 1}, lines)
            decoded = run("decode", "--pcap", str(capture))
            self.assertEqual(decoded.returncode, 0, decoded.stderr)
            # Two read commands went to the target, one reply came back.
            self.assertEqual(decoded.stdout.count("read command"), 2, decoded.stdout)
            self.assertEqual(decoded.stdout.count("read reply"), 1, decoded.stdout)

    def test_a_bad_rule_is_refused_with_the_word_at_fault(self):
        done = run("proxy", "--to", "127.0.0.1:1", "--fault", "delay=soon")
        self.assertEqual(done.returncode, 2)
        self.assertIn('--fault: line 1, rule "delay=soon": "soon": delay wants milliseconds', done.stderr)


@unittest.skipUnless(TOOL, "RMAP_TOOL names the rmap tool")
class TargetFaultsTest(unittest.TestCase):
    def test_the_one_line_example(self):
        with tempfile.TemporaryDirectory() as folder:
            rules = Path(folder) / "faults.txt"
            rules.write_text("# the example\n" + ONE_LINE.replace("; ", "\n") + "\n")
            for how in (["--fault", ONE_LINE], ["--faults", str(rules)]):
                with self.subTest(how=how[0]), Served("target", "--listen", "127.0.0.1:0", *how) as target:
                    self.assertEqual([read(target.address, at="0").returncode for _ in range(4)], [0, 0, 1, 0])
                    self.assertEqual(write(target.address, at="0x1000").returncode, 1)  # status 4
                    self.assertEqual(write(target.address, at="0x10FF").returncode, 1)
                    self.assertEqual(write(target.address, at="0x1100").returncode, 0)
                    self.assertEqual(target.stop(), 0)
                    self.assertIn("fault rule 1 (drop@kind=read-reply,nth=3): applied 1 times", target.log)
                    self.assertIn("fault rule 2 (corrupt=data-crc@kind=write-command,address=0x1000-0x10FF): "
                                  "applied 2 times", target.log)
                    self.assertIn("4 invalid data CRC", target.log)


if __name__ == "__main__":
    unittest.main()
