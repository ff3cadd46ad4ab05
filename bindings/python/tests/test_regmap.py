# SPDX-License-Identifier: MIT
"""rmap.Device: registers by name over a link, against rmap.serve_target on 127.0.0.1 (port 0)."""

import contextlib
import io
import os
import tempfile
import unittest
from pathlib import Path

import _support  # noqa: F401  (the package under test)
import rmap

MAP = """blocks:
  - name: ctrl
    base: 0x1000
    registers:
      - name: CTRL
        offset: 0
        width: 4
        fields:
          - {name: MODE, bits: "3:0", values: {SLOW: 0, FAST: 3}}
          - {name: EN, bits: "4"}
          - {name: VERSION, bits: "31:24", access: ro}
      - name: STATUS
        offset: 4
        width: 2
        fields:
          - {name: IRQ, bits: "0", access: w1c}
          - {name: LEVEL, bits: "7:4"}
      - {name: WIDE, offset: 8, width: 8, fields: [{name: HIGH, bits: "63:32"}]}
      - {name: KEY, offset: 0x10, width: 4, access: wo, reset: 0xA5000000}
      - {name: BUF, offset: 0x100, width: 4, count: 8}
"""


class Recording:
    """A link that remembers each transaction's kind before passing it on."""

    def __init__(self, link):
        self.link, self.calls = link, []

    def read(self, address, length, **options):
        self.calls.append(("read", address))
        return self.link.read(address, length, **options)

    def write(self, address, data, **options):
        self.calls.append(("write", address))
        return self.link.write(address, data, **options)

    def rmw(self, address, data, mask, **options):
        self.calls.append(("rmw", address))
        return self.link.rmw(address, data, mask, **options)


def regmap_library_missing():
    """Why the tests cannot run where the library was not built (no yaml-cpp or pugixml); with
    RMAP_REGMAP_LIBRARY set, it must load."""
    if os.environ.get("RMAP_REGMAP_LIBRARY"):
        return None
    try:
        rmap.regmap.library()
    except OSError as error:
        return str(error)
    return None


@unittest.skipIf(regmap_library_missing(), "the register map library is not built")
class DeviceTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.path = Path(folder.name) / "dev.yaml"
        self.path.write_text(MAP)
        self.server = rmap.serve_target()
        self.addCleanup(self.server.close)
        self.client = rmap.connect(self.server.address, timeout=5)
        self.addCleanup(self.client.close)
        self.link = Recording(self.client)
        self.dev = rmap.Device(self.link, self.path)

    def test_fields_are_read_and_written_by_name_with_one_command_a_register(self):
        self.dev.CTRL.MODE = "FAST"
        self.dev.CTRL.EN = 1
        self.dev.write("STATUS.LEVEL=5", "STATUS.IRQ=0")
        self.assertEqual(self.link.calls, [("rmw", 0x1000), ("rmw", 0x1000), ("rmw", 0x1004)])
        value = self.dev.CTRL.read()
        self.assertEqual(int(value), 0x13)
        self.assertEqual(str(value), "CTRL = 0x00000013 MODE=FAST(3) EN=1 VERSION=0")
        self.assertEqual((value.MODE, value.MODE.name), (3, "FAST"))
        self.assertEqual(self.dev.CTRL.MODE.name, "FAST")
        self.assertEqual(self.dev.STATUS.LEVEL, 5)
        self.assertEqual(bytes(self.server.memory[0x1000:0x1006]), bytes.fromhex("00000013 0050"))

    def test_arrays_wide_and_write_only_registers(self):
        self.dev.BUF[3] = 0x1234
        self.assertEqual(int(self.dev.BUF[3].read()), 0x1234)
        self.assertEqual(len(self.dev.BUF), 8)
        self.assertEqual(int(self.dev["ctrl.BUF[3]"]), 0x1234)
        self.link.calls.clear()
        self.dev.WIDE.HIGH = 7  # eight bytes: a read then a write
        self.assertEqual(self.link.calls, [("read", 0x1008), ("write", 0x1008)])
        self.assertEqual(int(self.dev.WIDE), 7 << 32)
        self.dev.KEY = 0x3C  # write-only, whole
        self.assertEqual(bytes(self.server.memory[0x1010:0x1014]), bytes.fromhex("0000003C"))
        with self.assertRaisesRegex(ValueError, "KEY is write-only"):
            self.dev.KEY.read()

    def test_refusals_come_before_anything_is_sent(self):
        self.link.calls.clear()
        with self.assertRaisesRegex(ValueError, "CTRL.VERSION is read-only"):
            self.dev.CTRL.VERSION = 1
        with self.assertRaisesRegex(ValueError, "does not fit in 1 bits"):
            self.dev.CTRL.EN = 2
        with self.assertRaisesRegex(ValueError, "neither a number nor a value name"):
            self.dev.CTRL.MODE = "QUICK"
        with self.assertRaisesRegex(AttributeError, "no register NOPE"):
            self.dev.NOPE
        with self.assertRaises(IndexError):
            self.dev.BUF[8]
        self.assertEqual(self.link.calls, [])

    def test_dump_reads_every_readable_register(self):
        out = io.StringIO()
        values = self.dev.dump(out)
        self.assertNotIn("KEY", values)
        self.assertEqual(len(values), 3 + 8)
        self.assertIn("BUF[7] = 0x00000000", out.getvalue())

    def test_the_documented_example_runs(self):
        code = _support.doc_block("python", "## Python", page="docs/registers.md")
        example = _support.doc_block("yaml", "## The format", page="docs/registers.md")
        self.assertIsNotNone(code)
        self.assertIsNotNone(example)
        self.path.write_text(example)
        here = os.getcwd()
        os.chdir(self.path.parent)
        self.addCleanup(os.chdir, here)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            exec(compile(code, "docs/registers.md", "exec"), {})
        self.assertIn("CTRL = 0x00000013 MODE=FAST(3) EN=1 VERSION=0\nFAST\n", out.getvalue())

    def test_a_bad_map_names_its_file_line_and_register(self):
        bad = self.path.with_name("bad.yaml")
        bad.write_text(MAP.replace("offset: 4", "offset: 2"))
        with self.assertRaisesRegex(rmap.MapError, r"bad\.yaml:12: register STATUS: overlaps register CTRL"):
            rmap.Device(self.link, bad)


if __name__ == "__main__":
    unittest.main()
