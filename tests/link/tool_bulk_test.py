# SPDX-License-Identifier: MIT
"""`rmap dump`, `load` and `verify` against `rmap target` on 127.0.0.1 with a port the system picks:
an Intel HEX image loaded and verified, the area dumped back through a file, a difference named by
its address, a chunk refused, a target that never answers, files that do not fit --length, and the
summary (text or JSON) with no progress bar when standard error is not a terminal. RMAP_TOOL names
the tool."""

import json
import os
import socket
import unittest

from tool_images_test import ScratchFiles, intel_hex
from tool_link_test import TOOL, ServedTarget, run


@unittest.skipUnless(TOOL, "RMAP_TOOL is not set")
class BulkCommands(ScratchFiles):

    def test_an_image_loads_verifies_and_dumps_back(self):
        code = bytearray(os.urandom(150_000))
        code[1] = code[0] ^ 0xFF  # a verify one byte off then differs at its first byte
        code = bytes(code)
        image = self.path("firmware.hex", intel_hex([(0x20000, code)]))
        with ServedTarget("--region", "0:1M", "--quiet") as target:
            loaded = run("load", target.address, image, "--verify", "--window", "8")
            self.assertEqual(loaded.returncode, 0, loaded.stderr)
            self.assertEqual(loaded.stdout, "")
            self.assertRegex(loaded.stderr, r"^load: 150000 bytes in [0-9.]+ s \(.+/s\), 0 resends, verified\n$")
            dumped = self.path("back.bin")
            dump = run("dump", target.address, "--address", "0x20000", "--length", "150000", "--out", dumped,
                       "--chunk", "1000", "--json")
            self.assertEqual(dump.returncode, 0, dump.stderr)
            summary = json.loads(dump.stdout)
            self.assertEqual((summary["operation"], summary["outcome"], summary["done"]), ("dump", "done", 150000))
            with open(dumped, "rb") as file:
                self.assertEqual(file.read(), code)
            capture = self.path("dump.pcap")
            hex_dump = run("dump", target.address, "--address", "0x20000", "--length", "20", "--quiet", "--pcap", capture)
            self.assertEqual(hex_dump.stdout.splitlines()[1], "00020010  " + " ".join(f"{b:02X}" for b in code[16:20]))
            self.assertEqual(hex_dump.stderr, "")
            if os.path.getsize(capture) > 24:  # built with libpcap: the command and its reply
                decoded = run("decode", "--pcap", capture)
                self.assertEqual(len(decoded.stdout.splitlines()), 2, decoded.stdout + decoded.stderr)
            raw = self.path("raw.bin", code)
            verify = run("verify", target.address, "--address", "0x20001", raw)
            self.assertEqual(verify.returncode, 1)
            self.assertIn("verify differs at 0x20001", verify.stderr)
            self.assertIn("0 bytes matched before it", verify.stderr)

    def test_failures_name_the_chunk_the_status_and_the_bytes_done(self):
        with ServedTarget("--region", "0:64K", "--region", "0x10000:64K:r", "--quiet") as target:
            image = self.path("image.bin", os.urandom(96 * 1024))
            loaded = run("load", target.address, "--address", "0", image, "--chunk", "4096", "--json")
            self.assertEqual(loaded.returncode, 1)
            summary = json.loads(loaded.stdout)
            self.assertEqual((summary["outcome"], summary["status"], summary["failedAddress"], summary["done"]),
                             ("failed", 10, 0x10000, 0x10000))
            self.assertIn("load failed at the chunk at 0x10000 (4096 bytes): the target replied with status 10",
                          loaded.stderr)
            self.assertIn("65536 bytes done before it", loaded.stderr)
            self.assertIn("--no-increment", loaded.stderr)

            fifo = run("dump", target.address, "--address", "0x40", "--length", "64", "--chunk", "16",
                       "--no-increment", "--out", self.path("fifo.bin"))
            self.assertEqual(fifo.returncode, 0, fifo.stderr)
            with open(self.path("fifo.bin"), "rb") as file, open(image, "rb") as written:
                word = written.read()[0x40:0x44]
                self.assertEqual(file.read(), word * 16)

            for name, size, message in (("short.bin", 100, "holds 100 bytes, --length asks for 128 bytes"),
                                        ("long.bin", 200, "holds 200 bytes, --length asks for 128 bytes")):
                with self.subTest(name):
                    result = run("load", target.address, "--address", "0x8000", self.path(name, bytes(size)),
                                 "--length", "128")
                    self.assertEqual(result.returncode, 2)
                    self.assertIn(message, result.stderr)
            untouched = run("dump", target.address, "--address", "0x8000", "--length", "200", "--out",
                            self.path("untouched.bin"), "--quiet")
            self.assertEqual(untouched.returncode, 0)
            with open(self.path("untouched.bin"), "rb") as file, open(image, "rb") as written:
                self.assertEqual(file.read(), written.read()[0x8000:0x8000 + 200], "nothing was written")

    def test_a_failed_dump_leaves_exactly_the_bytes_done_in_its_file(self):
        # Several MiB, so that the dump's output leaves in more than one of its large writes; the target's
        # threads busy-poll (--spin) as they may for speed.
        area = os.urandom(3 * 1024 * 1024 + 4096)
        with ServedTarget("--region", f"0:{len(area)}", "--spin", "100", "--quiet") as target:
            loaded = run("load", target.address, "--address", "0", self.path("area.bin", area), "--quiet")
            self.assertEqual(loaded.returncode, 0, loaded.stderr)
            dumped = self.path("dumped.bin")
            dump = run("dump", target.address, "--address", "0", "--length", str(len(area) + 65536), "--out", dumped,
                       "--json")
            self.assertEqual(dump.returncode, 1, dump.stderr)
            self.assertEqual(json.loads(dump.stdout)["done"], len(area))
            with open(dumped, "rb") as file:
                self.assertEqual(file.read(), area)

    def test_a_silent_target_times_out_with_nothing_done(self):
        silent = socket.create_server(("127.0.0.1", 0))
        with silent:
            port = silent.getsockname()[1]
            result = run("dump", f"127.0.0.1:{port}", "--address", "0", "--length", "64K", "--timeout", "0.2",
                         "--out", self.path("none.bin"))
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertIn("dump failed at the chunk at 0x0 (4096 bytes): no reply", result.stderr)
            self.assertIn("0 bytes done before it", result.stderr)
        refused = run("dump", f"127.0.0.1:{port}", "--address", "0", "--length", "4")
        self.assertEqual(refused.returncode, 2)


if __name__ == "__main__":
    unittest.main()
