#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Instructions per call of small-packet fill, build and check, and of the node
library's target and initiator, from callgrind.

Runs rmap_instruction_counts under valgrind --tool=callgrind and prints, for
each figure, the instructions one call executes and its bound. A library call
is counted inclusively (the library function and everything it calls, malloc
and free included for build); a C++ binding figure counts the whole loop body
of its measurement. With --check the script fails when a figure exceeds its
bound by more than the tolerance. Instruction counts, unlike times, do not
depend on how busy the machine is.

Usage: instruction_counts.py BUILD_DIR [--check] [--tolerance 0.10]
"""
import argparse
import collections
import os
import pathlib
import subprocess
import sys
import tempfile

CALLS = 1000  # kCalls in instruction_counts.cpp

# figure -> (measurement function, library function or None for the whole
# loop body, bound, whether the bound is a stated target or a guard against
# regression set from a measured run with GCC 12). The read-modify-write
# command carries 4 data and 4 mask bytes; the read command asks for 4 bytes.
# The same bounds hold for a Release (-O3) and a RelWithDebInfo (-O2) build.
FIGURES = [
    ("fill write command", "measure_fill_write_command", "RMAP_FillWriteCommandPacket", 300, "target"),
    ("fill read command", "measure_fill_read_command", "RMAP_FillReadCommandPacket", 300, "target"),
    ("fill write reply", "measure_fill_write_reply", "RMAP_FillWriteReplyPacket", 300, "target"),
    ("fill read reply", "measure_fill_read_reply", "RMAP_FillReadReplyPacket", 380, "target"),
    ("fill read-modify-write command", "measure_fill_read_modify_write_command",
     "RMAP_FillReadModifyWriteCommandPacket", 320, "guard"),
    ("fill read-modify-write reply", "measure_fill_read_modify_write_reply",
     "RMAP_FillReadModifyWriteReplyPacket", 200, "guard"),
    ("build write command", "measure_build_write_command", "RMAP_BuildWriteCommandPacket", 305, "guard"),
    ("build read command", "measure_build_read_command", "RMAP_BuildReadCommandPacket", 240, "guard"),
    ("check write command", "measure_check_write_command", "RMAP_CheckPacketValid", 190, "guard"),
    ("check read command", "measure_check_read_command", "RMAP_CheckPacketValid", 140, "guard"),
    ("check write reply", "measure_check_write_reply", "RMAP_CheckPacketValid", 100, "guard"),
    ("check read reply", "measure_check_read_reply", "RMAP_CheckPacketValid", 160, "guard"),
    ("check read-modify-write command", "measure_check_read_modify_write_command", "RMAP_CheckPacketValid", 220,
     "guard"),
    ("check read-modify-write reply", "measure_check_read_modify_write_reply", "RMAP_CheckPacketValid", 160,
     "guard"),
    ("CRC of 4 bytes", "measure_crc_4", "RMAP_CalculateCRC", 39, "target"),
    # A check, then every field of the kind through the C accessors (one call
    # each) or through the C++ binding's PacketView (inline reads).
    ("check and every field through the C accessors, write command", "measure_c_fields_write_command", None,
     379, "target"),
    ("check and every field through the C accessors, read command", "measure_c_fields_read_command", None,
     274, "target"),
    ("check and every field through the C accessors, write reply", "measure_c_fields_write_reply", None,
     196, "target"),
    ("check and every field through the C accessors, read reply", "measure_c_fields_read_reply", None,
     307, "target"),
    ("check and every field through PacketView, write command", "measure_cpp_fields_write_command", None,
     327, "target"),
    ("check and every field through PacketView, read command", "measure_cpp_fields_read_command", None,
     266, "target"),
    ("check and every field through PacketView, write reply", "measure_cpp_fields_write_reply", None,
     152, "target"),
    ("check and every field through PacketView, read reply", "measure_cpp_fields_read_reply", None,
     240, "target"),
    ("C++ check of a read command", "measure_cpp_check_read_command", None, None, None),
    # The node library (the target owning its memory, one region with the command's key).
    ("target handling a write command", "measure_target_write", "RMAP_TargetHandlePacket", 450, "guard"),
    ("target handling a read command", "measure_target_read", "RMAP_TargetHandlePacket", 450, "guard"),
    ("check write command + fill write reply", "measure_library_write", None, None, None),
    ("check read command + fill read reply", "measure_library_read", None, None, None),
    # The initiator also checks that the reply mirrors the command's instruction and carries exactly the bytes asked.
    ("initiator-target round trip, read", "measure_round_trip", None, 1020, "guard"),
    ("library fill and check of its two packets", "measure_library_round_trip", None, None, None),
]
# (figure, numerator, denominator, bound, whether the bound is a stated target
# or a guard set from a measured run)
RATIOS = [
    ("C++ check and every field / check alone, read command",
     "check and every field through PacketView, read command", "C++ check of a read command", 1.3, "target"),
    ("target handling a write / check + fill", "target handling a write command",
     "check write command + fill write reply", 1.5, "target"),
    ("target handling a read / check + fill", "target handling a read command",
     "check read command + fill read reply", 1.5, "target"),
    ("round trip / library fill and check", "initiator-target round trip, read",
     "library fill and check of its two packets", 1.5, "target"),
]


def run_callgrind(program):
    with tempfile.TemporaryDirectory() as tmp:
        out = pathlib.Path(tmp) / "callgrind.out"
        env = dict(os.environ, LD_BIND_NOW="1")  # no lazy symbol resolution inside a measured call
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", "--compress-strings=no",
                        "--compress-pos=no", "--dump-instr=no", "--dump-line=no", str(program)],
                       check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        return out.read_text()


def parse(text):
    """Self cost and, per callee, (calls, inclusive cost) of every function."""
    self_cost = collections.Counter()
    calls = collections.defaultdict(lambda: [0, 0])
    fn = callee = None
    pending = False
    for line in text.splitlines():
        if line.startswith("fn="):
            fn = line[3:]
        elif line.startswith("cfn="):
            callee = line[4:]
        elif line.startswith("calls="):
            calls[(fn, callee)][0] += int(line[6:].split()[0])
            pending = True
        elif line and (line[0].isdigit() or line[0] in "+-*"):
            parts = line.split()
            cost = int(parts[1]) if len(parts) > 1 else 0
            if pending:
                calls[(fn, callee)][1] += cost
                pending = False
            elif fn is not None:
                self_cost[fn] += cost
    return self_cost, calls


def per_call(self_cost, calls, measure, library):
    if library is None:
        inclusive = self_cost[measure] + sum(c for (f, _), (_, c) in calls.items() if f == measure)
        return inclusive / CALLS
    count, cost = calls.get((measure, library), (0, 0))
    if count == 0:
        raise SystemExit(f"instruction_counts: {measure} made no call of {library}")
    return cost / count


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir", type=pathlib.Path)
    parser.add_argument("--check", action="store_true", help="fail when a figure exceeds its bound")
    parser.add_argument("--tolerance", type=float, default=0.10)
    args = parser.parse_args()
    program = args.build_dir / "bench" / "rmap_instruction_counts"
    self_cost, calls = parse(run_callgrind(program))

    figures = {}
    over = []
    print("| call (4 data bytes, alignment 1) | instructions | bound |")
    print("| --- | --- | --- |")
    for name, measure, library, bound, kind in FIGURES:
        value = per_call(self_cost, calls, measure, library)
        figures[name] = value
        shown = f"at most {bound} ({kind})" if bound else "-"
        print(f"| {name} | {value:.0f} | {shown} |")
        if bound and value > bound * (1 + args.tolerance):
            over.append(f"{name}: {value:.0f} > {bound}")
    for name, top, bottom, bound, kind in RATIOS:
        value = figures[top] / figures[bottom]
        print(f"| {name} | {value:.2f} | at most {bound} ({kind}) |")
        if value > bound * (1 + args.tolerance):
            over.append(f"{name}: {value:.2f} > {bound}")
    if args.check and over:
        print("instruction_counts: over bound by more than "
              f"{args.tolerance:.0%}: " + "; ".join(over), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
