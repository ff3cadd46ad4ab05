# SPDX-License-Identifier: MIT
"""The three front ends agree on every default: for each kind, given only what it requires, the C++
builders (argv[1] prints them), rmap encode (argv[2]) and the Python builders give the same bytes,
and those bytes carry the documented defaults (acknowledged, incrementing, key 0, transaction 0)."""

import subprocess
import sys

import rmap

cpp_program, tool = sys.argv[1], sys.argv[2]
common = ["--target", "FE", "--reply", "80"]
tool_arguments = {
    "write-command": [*common, "--address", "0x1000", "--data", "0102"],
    "write-reply": common,
    "read-command": [*common, "--address", "0x1000", "--length", "4"],
    "read-reply": [*common, "--data", "0102"],
    "rmw-command": [*common, "--address", "0x1000", "--data", "0102", "--mask", "0F0F"],
    "rmw-reply": [*common, "--data", "0102"],
}
python_builders = {
    "write-command": lambda: rmap.write_command(target=b"\xfe", reply=b"\x80", address=0x1000, data=b"\x01\x02"),
    "write-reply": lambda: rmap.write_reply(target=0xFE, reply=b"\x80"),
    "read-command": lambda: rmap.read_command(target=b"\xfe", reply=b"\x80", address=0x1000, data_length=4),
    "read-reply": lambda: rmap.read_reply(target=0xFE, reply=b"\x80", data=b"\x01\x02"),
    "rmw-command": lambda: rmap.rmw_command(target=b"\xfe", reply=b"\x80", address=0x1000, data=b"\x01\x02",
                                            mask=b"\x0f\x0f"),
    "rmw-reply": lambda: rmap.rmw_reply(target=0xFE, reply=b"\x80", data=b"\x01\x02"),
}
# The instruction each kind's defaults give: every kind acknowledges and increments.
instructions = {"write-command": 0x6C, "write-reply": 0x2C, "read-command": 0x4C, "read-reply": 0x0C,
                "rmw-command": 0x5C, "rmw-reply": 0x1C}

cpp = {}
for line in subprocess.run([cpp_program], check=True, capture_output=True, text=True).stdout.splitlines():
    kind, _, hex_bytes = line.partition(" ")
    cpp[kind] = bytes.fromhex(hex_bytes)

failures = []
for kind, arguments in tool_arguments.items():
    encoded = subprocess.run([tool, "encode", kind, *arguments], check=True, capture_output=True, text=True)
    from_tool = bytes.fromhex(encoded.stdout)
    from_python = python_builders[kind]()
    if not (cpp.get(kind) == from_tool == from_python):
        failures.append(f"{kind}: C++ {cpp.get(kind, b'').hex(' ')}, tool {from_tool.hex(' ')}, "
                        f"Python {from_python.hex(' ')}")
    packet = rmap.check(from_python, check_length=True)
    if from_python[2] != instructions[kind] or packet.transaction_id != 0 or (packet.key or 0) != 0:
        failures.append(f"{kind}: instruction 0x{from_python[2]:02X}, expected 0x{instructions[kind]:02X}")
for failure in failures:
    print(failure)
print(f"{len(tool_arguments) - len(failures)} of {len(tool_arguments)} kinds agree")
sys.exit(1 if failures else 0)
