# SPDX-License-Identifier: MIT
"""The tool's register map commands against rmap target on a free loopback port: rmap regmap,
read and write by name, decode with names (hex and capture), and rmap batch."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TOOL = os.environ["RMAP_TOOL"]
SOURCE = Path(__file__).resolve().parents[2]

MAP = """byte_order: big
blocks:
  - name: ctrl
    base: 0x1000
    registers:
      - name: CTRL
        offset: 0x0
        width: 4
        fields:
          - {name: MODE, bits: "3:0", values: {SLOW: 0, FAST: 3}}
          - {name: EN, bits: "4"}
          - {name: VERSION, bits: "31:24", access: ro}
      - name: STATUS
        offset: 0x4
        width: 2
        fields:
          - {name: IRQ, bits: "0", access: w1c}
          - {name: LEVEL, bits: "7:4"}
      - {name: WIDE, offset: 0x8, width: 8}
      - {name: BUF, offset: 0x100, width: 4, count: 8}
  - name: far
    base: 0x8000
    registers:
      - {name: AWAY, offset: 0, width: 4}
"""


def rmap(*args, stdin=None, expect=0):
    done = subprocess.run([TOOL, *map(str, args)], input=stdin, capture_output=True, text=True, timeout=30)
    assert done.returncode == expect, (args, done.returncode, done.stdout, done.stderr)
    return done


def main():
    with tempfile.TemporaryDirectory() as folder:
        work = Path(folder)
        dev = work / "dev.yaml"
        dev.write_text(MAP)

        # rmap regmap: check, show, lua, import of each IP-XACT edition, and a bad map.
        assert rmap("regmap", "check", dev).stdout == "ok: 5 registers\n"
        shown = rmap("regmap", "show", dev).stdout
        assert "0x00001000  ctrl.CTRL" in shown and "3:0 MODE" in shown and "SLOW=0 FAST=3" in shown, shown
        assert "ctrl.BUF[8] stride 4" in shown, shown
        assert 'address = 0x1100, width = 4, count = 8' in rmap("regmap", "lua", dev).stdout
        for edition in ("2009", "2014", "2022"):
            xml = SOURCE / "fuzz" / "corpus" / "regmap_ipxact" / f"uart_{edition}.xml"
            imported = work / f"uart_{edition}.yaml"
            imported.write_text(rmap("regmap", "import", xml).stdout)
            assert "ok: " in rmap("regmap", "check", imported).stdout
        bad = work / "bad.yaml"
        bad.write_text(MAP.replace("offset: 0x4", "offset: 0x2"))
        refused = rmap("regmap", "check", bad, expect=2)
        assert f"{bad}:13: register STATUS: overlaps register CTRL at 0x1002" in refused.stderr, refused.stderr

        target = subprocess.Popen([TOOL, "target", "--listen", "127.0.0.1:0", "--region", "0x1000:4K", "--quiet"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            line = target.stdout.readline()
            assert line.startswith("listening on "), line
            server = line.split()[-1]
            by_name(work, dev, server)
            batch(work, dev, server)
        finally:
            target.terminate()
            target.wait(timeout=10)
    print("ok")


def by_name(work, dev, server):
    capture = work / "w.pcap"
    written = rmap("write", server, "--map", dev, "CTRL.MODE=FAST", "CTRL.EN=1", "STATUS.LEVEL=5", "--pcap", capture)
    assert written.stdout.splitlines() == [
        "CTRL <- 0x00000013 MODE=FAST(3) EN=1 VERSION=0 mask 0x0000001f (read-modify-write)",
        "STATUS <- 0x0050 IRQ=0 LEVEL=5 mask 0x00f1 (read-modify-write)",
    ], written.stdout
    read = rmap("read", server, "--map", dev, "CTRL", "ctrl.CTRL.MODE", "BUF[7]")
    assert read.stdout.splitlines() == ["CTRL = 0x00000013 MODE=FAST(3) EN=1 VERSION=0", "CTRL.MODE=FAST(3)",
                                        "BUF[7] = 0x00000000"], read.stdout
    record = json.loads(rmap("read", server, "--map", dev, "--json", "STATUS").stdout)[0]
    assert record["value"] == 0x50 and record["fields"]["LEVEL"] == {"value": 5}, record

    # Eight bytes: a read then a write, said to be not atomic; --no-rmw does the same for four.
    wide = rmap("write", server, "--map", dev, "WIDE=0x1122334455667788")
    assert "(write)" in wide.stdout
    partial = rmap("write", server, "--map", dev, "--no-rmw", "CTRL.EN=0")
    assert "read then write" in partial.stdout and "not atomic" in partial.stderr, partial
    assert rmap("read", server, "--map", dev, "CTRL").stdout.startswith("CTRL = 0x00000003")

    # Refusals before anything is sent, and the target's status named for a register outside its memory.
    refused = rmap("write", server, "--map", dev, "CTRL.VERSION=1", "--pcap", work / "none.pcap", expect=2)
    assert "CTRL.VERSION is read-only: nothing was sent" in refused.stderr
    assert not (work / "none.pcap").exists()  # refused before the link was even opened
    assert "no field NOPE in register CTRL" in rmap("read", server, "--map", dev, "CTRL.NOPE", expect=2).stderr
    away = rmap("read", server, "--map", dev, "AWAY", expect=1)
    assert "AWAY at 0x00008000: the target replied with status 10" in away.stderr, away.stderr
    assert "need --map" in rmap("read", server, "CTRL", expect=2).stderr

    # Decode names the registers: each command with its values, each reply paired with its command.
    decoded = rmap("decode", "--pcap", capture, "--map", dev).stdout.splitlines()
    assert decoded[0].endswith("CTRL = 0x00000013 MODE=FAST(3) EN=1 VERSION=0 (mask 0x0000001f)"), decoded
    assert decoded[1].endswith("CTRL = 0x00000000 MODE=SLOW(0) EN=0 VERSION=0"), decoded
    assert "STATUS = 0x0050 IRQ=0 LEVEL=5 (mask 0x00f1)" in decoded[2], decoded
    frames = [json.loads(x) for x in rmap("decode", "--pcap", capture, "--map", dev, "--json").stdout.splitlines()]
    assert frames[0]["registers"][0]["fields"]["MODE"] == {"value": 3, "name": "FAST"}, frames[0]
    # Wireshark names the same registers with the same values, from the table rmap regmap lua writes.
    tshark = shutil.which("tshark")
    if tshark:
        table = work / "dev.lua"
        table.write_text(rmap("regmap", "lua", dev).stdout)
        shown = subprocess.run([tshark, "-2", "-n", "-r", capture, "-X", f"lua_script:{SOURCE / 'wireshark' / 'rmap.lua'}",
                                "-o", f"rmap.regmap:{table}", "-T", "fields", "-e", "rmap.register"],
                               capture_output=True, text=True, timeout=60)
        assert shown.returncode == 0 and "Lua" not in shown.stderr, shown.stderr
        expected = [",".join(r["text"] for r in frame.get("registers", [])) for frame in frames]
        assert shown.stdout.splitlines() == expected, (shown.stdout, expected)
    command = rmap("encode", "write-command", "--target", "FE", "--reply", "80", "--address", "0x1100", "--data",
                   "0000000100000002").stdout
    one = rmap("decode", "--map", dev, stdin=command).stdout
    assert "register        BUF[0] = 0x00000001" in one and "register        BUF[1] = 0x00000002" in one, one


def batch(work, dev, server):
    steps = work / "steps.txt"
    steps.write_text("# set up\nwrite CTRL.MODE=SLOW\nexpect CTRL.MODE 0\nwrite 0x1100 DEADBEEF\n"
                     "rmw 0x1100 00FF 0F0F\nexpect 0x1100 0xD0AFBEEF\nread BUF[0]\nsleep 1\ntimecode 5\n"
                     "expect STATUS.LEVEL 4\nread 0x1000 4\n")
    ran = rmap("batch", server, "--map", dev, steps, expect=1)
    assert ran.stdout.splitlines()[-1] == "time-code 0x05 sent", ran.stdout
    assert "line 10: expect STATUS.LEVEL 0x4: read 0x5, which differs" in ran.stderr, ran.stderr
    kept = rmap("batch", server, "--map", dev, steps, "--json", "--keep-going", expect=1)
    lines = [json.loads(x) for x in kept.stdout.splitlines()]
    assert [x["line"] for x in lines] == [2, 3, 4, 5, 6, 7, 8, 9, 10, 11], lines
    assert lines[-1] == {"line": 11, "command": "read", "ok": True, "data": "00000000"}, lines[-1]
    # A bad line is named, and nothing is sent.
    bad = rmap("batch", server, "--map", dev, "-", stdin="write CTRL.MODE=1\nfrobnicate 3\n", expect=2)
    assert "line 2: 'frobnicate' is none of read" in bad.stderr and bad.stdout == "", bad
    assert "line 1: CTRL.VERSION is read-only" in rmap("batch", server, "--map", dev, stdin="write CTRL.VERSION=1\n",
                                                       expect=2).stderr
    assert "status 10" in rmap("batch", server, stdin="read 0x100000 4\n", expect=1).stderr


if __name__ == "__main__":
    sys.exit(main())
