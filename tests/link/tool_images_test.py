# SPDX-License-Identifier: MIT
"""`rmap target --load` and `--dump`: images in raw bytes, Intel HEX and S-record filling the target's
regions at start, damaged images refused with the line and the reason, and the regions written on
SIGUSR1 and on exit, atomically. RMAP_TOOL names the tool."""

import os
import signal
import tempfile
import time
import unittest

from tool_link_test import TOOL, TIMEOUT, ServedTarget, run


def checksum(record):
    return (-sum(record)) & 0xFF


def intel_hex(chunks):
    """Intel HEX text for {address: bytes}, with extended linear address records and an end record."""
    lines = []
    for address, data in chunks:
        upper = None
        for at in range(0, len(data), 16):
            piece = data[at:at + 16]
            if (address + at) >> 16 != upper:
                upper = (address + at) >> 16
                lines.append(bytes([2, 0, 0, 4]) + upper.to_bytes(2, "big"))
            lines.append(bytes([len(piece)]) + ((address + at) & 0xFFFF).to_bytes(2, "big") + b"\0" + piece)
    lines.append(bytes([0, 0, 0, 1]))
    return "".join(":" + (line + bytes([checksum(line)])).hex().upper() + "\n" for line in lines)


def s_records(chunks):
    """S3 records (32-bit addresses) for {address: bytes}, and an S7 end record."""
    lines = []
    for address, data in chunks:
        for at in range(0, len(data), 16):
            body = (address + at).to_bytes(4, "big") + data[at:at + 16]
            lines.append("S3" + (bytes([len(body) + 1]) + body + bytes([0xFF - (sum(body) + len(body) + 1) & 0xFF])).hex().upper())
    body = bytes(4)
    lines.append("S7" + (bytes([5]) + body + bytes([0xFF - 5])).hex().upper())
    return "\n".join(lines) + "\n"


def read_bytes(address, at, length):
    result = run("read", address, "--address", hex(at), "--length", str(length), "--json")
    assert result.returncode == 0, result.stderr
    import json
    return bytes.fromhex(json.loads(result.stdout)["data"])


class ScratchFiles(unittest.TestCase):
    """A test with a folder of its own; path() names a file there and writes it when given content."""

    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)

    def path(self, name, content=None):
        path = os.path.join(self.directory.name, name)
        if content is not None:
            with open(path, "wb" if isinstance(content, bytes) else "w") as file:
                file.write(content)
        return path


@unittest.skipUnless(TOOL, "RMAP_TOOL is not set")
class TargetImages(ScratchFiles):

    def test_images_fill_the_regions_and_the_dump_follows_the_memory(self):
        code = bytes(range(256)) * 3
        table = bytes(range(255, 0, -1))
        hex_file = self.path("code.hex", intel_hex([(0x10000, code)]))
        srec_file = self.path("table.s19", s_records([(0x100, table)]))
        raw_file = self.path("raw.bin", b"RAWBYTES")
        dump = self.path("memory.bin")
        with ServedTarget("--region", "0:128K", "--quiet", "--load", hex_file, "--load", f"{srec_file}@0x1000",
                          "--load", f"{raw_file}@0x20", "--dump", dump) as target:
            self.assertEqual(read_bytes(target.address, 0x10000, len(code)), code)
            self.assertEqual(read_bytes(target.address, 0x1100, len(table)), table)
            self.assertEqual(read_bytes(target.address, 0x20, 8), b"RAWBYTES")
            target.process.send_signal(signal.SIGUSR1)
            deadline = time.monotonic() + TIMEOUT
            while not os.path.exists(dump) and time.monotonic() < deadline:
                time.sleep(0.02)
            with open(dump, "rb") as file:
                memory = file.read()
            self.assertEqual(len(memory), 128 * 1024)
            self.assertEqual(memory[0x10000:0x10000 + len(code)], code)
            self.assertEqual(memory[0x1100:0x1100 + len(table)], table)
            self.assertEqual(run("write", target.address, "--address", "0x20", "--data", "0102").returncode, 0)
            self.assertEqual(target.stop(), 0)
        with open(dump, "rb") as file:
            self.assertEqual(file.read(0x28)[0x20:], b"\x01\x02WBYTES")
        self.assertEqual(sorted(os.listdir(self.directory.name)), ["code.hex", "memory.bin", "raw.bin", "table.s19"])

    def test_a_hex_dump_loads_back_as_the_same_memory(self):
        for name in ("memory.hex", "memory.srec"):
            with self.subTest(name):
                dump = self.path(name)
                again = self.path(name + ".bin")
                source = self.path("source.bin", os.urandom(3000))
                with ServedTarget("--region", "0x1000:4K", "--region", "0x20000:1K", "--quiet",
                                  "--load", f"{source}@0x1000", "--dump", dump) as target:
                    self.assertEqual(target.stop(), 0)
                with ServedTarget("--region", "0x1000:4K", "--region", "0x20000:1K", "--quiet", "--load", dump,
                                  "--dump", again) as target:
                    self.assertEqual(target.stop(), 0)
                with open(source, "rb") as file, open(again, "rb") as dumped:
                    self.assertEqual(dumped.read()[:3000], file.read())

    def test_damaged_images_are_refused_with_the_line_and_the_reason(self):
        good = intel_hex([(0, bytes(32))])
        lines = good.splitlines()
        bad_checksum = "\n".join(lines[:2] + [lines[2][:-2] + "00"] + lines[3:]) + "\n"
        bad_digit = "\n".join(lines[:2] + [lines[2][:10] + "G" + lines[2][11:]] + lines[3:]) + "\n"
        overlap = intel_hex([(0, bytes(32)), (0x10, bytes(4))])
        srec = s_records([(0, bytes(16))]).splitlines()
        cases = [
            ("checksum.hex", bad_checksum, "", "checksum.hex: 3: checksum mismatch"),
            ("digit.hex", bad_digit, "", "digit.hex: 3: hexadecimal digit expected"),
            ("no-end.hex", "\n".join(lines[:-1]) + "\n", "", "no end-of-file record"),
            ("overlap.hex", overlap, "", "overlap.hex: 5: the record at 0x10 overlaps"),
            ("checksum.srec", srec[0][:-2] + "00\n" + srec[1] + "\n", "", "checksum.srec: 1: checksum mismatch"),
            ("past.hex", good, "@0xFFFFFFFFF0", "ends past the 40-bit address space"),
            ("outside.hex", good, "@0x10000", "are not all in one region"),
            ("missing.bin", None, "", "cannot open"),
            ("address.bin", b"x", "@12x", "is not hex"),
        ]
        for name, content, suffix, message in cases:
            with self.subTest(name):
                path = self.path(name, content)
                result = run("target", "--listen", "127.0.0.1:0", "--region", "0:4K", "--load", path + suffix)
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "", "the target never started")


if __name__ == "__main__":
    unittest.main()
