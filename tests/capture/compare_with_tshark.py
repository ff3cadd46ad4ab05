# SPDX-License-Identifier: MIT
"""Reads one capture with tshark and the Lua dissector, and with rmap decode
--pcap --json, and fails unless the two agree on every packet of every frame.

usage: compare_with_tshark.py TSHARK RMAP DISSECTOR CAPTURE [--tcp FRAMING [--tcp-port PORT]]
(with --tcp-port, tshark is given the same port through the dissector's preference)
"""
import json
import subprocess
import sys

# tshark field, and how to read its text.
FIELDS = [
    "frame.number", "spw.dir", "spw.end", "spw.link", "spw.problem", "spw.protocol", "spw.path",
    "rmap.verdict", "rmap.type", "rmap.command_code", "rmap.tid", "rmap.key", "rmap.status", "rmap.address",
    "rmap.extended_address", "rmap.data_length", "rmap.header_crc", "rmap.data_crc", "rmap.reply_in",
    "rmap.command_in", "rmap.time", "rmap.unanswered", "rmap.unsolicited", "_ws.lua.error",
]
# Only a packet that passed its check has these in the tool's output.
ACCEPTED_ONLY = {"rmap.tid", "rmap.key", "rmap.status", "rmap.address", "rmap.extended_address",
                 "rmap.data_length", "rmap.header_crc", "rmap.data_crc"}
DIRECTIONS = {"received": 0, "sent": 1}
END_MARKERS = {"EOP": 0, "EEP": 1, "none": 2, "reserved": 3}
COMMANDS = {0x60, 0x40, 0x50}


def number(text):
    return int(text, 16) if text.startswith("0x") else int(text)


def nanoseconds(text):
    negative = text.startswith("-")
    whole, _, fraction = text.lstrip("-").partition(".")
    ns = int(whole) * 1_000_000_000 + int((fraction + "000000000")[:9])
    return -ns if negative else ns


READERS = {"spw.problem": str, "spw.path": str.lower, "rmap.time": nanoseconds, "_ws.lua.error": str}


def tshark_frames(tshark, dissector, capture, extra):
    command = [tshark, "-2", "-n", "-r", capture, "-X", "lua_script:" + dissector, "-T", "fields",
               "-E", "occurrence=a", "-E", "aggregator=|", "-E", "separator=\t"] + extra
    for field in FIELDS:
        command += ["-e", field]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=False)
    # A file that ends inside a record is read up to there, as the tool reads it.
    if result.returncode != 0 and "cut short in the middle of a packet" not in result.stderr:
        sys.exit(f"tshark failed ({result.returncode}): {result.stderr}")
    if "Lua" in result.stderr and "rror" in result.stderr:
        sys.exit(f"tshark reported a Lua error: {result.stderr}")
    frames = {}
    for line in result.stdout.splitlines():
        values = line.split("\t")
        row = {}
        for field, text in zip(FIELDS, values):
            if text != "":
                read = READERS.get(field, number)
                row[field] = [read(v) for v in text.split("|")]
        frames[row["frame.number"][0]] = row
    return frames


def tool_frames(rmap, capture, tcp, port):
    command = [rmap, "decode", "--pcap", capture, "--json"] + (["--tcp", tcp] if tcp else [])
    if port:
        command += ["--tcp-port", port]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=False)
    # 2 with "after record": a damaged file, whose records before the damage are decoded all the same.
    if result.returncode not in (0, 1) and not (result.returncode == 2 and "after record" in result.stderr):
        sys.exit(f"rmap decode failed ({result.returncode}): {result.stderr}")
    frames = {}
    for line in result.stdout.splitlines():
        packet = json.loads(line)
        frames.setdefault(packet["frame"], []).append(packet)
    return frames


def expected_fields(packets):
    """What tshark must show for the tool's packets of one frame."""
    out = {}

    def put(field, value):
        out.setdefault(field, []).append(value)

    accepted = all(p.get("verdict", {}).get("code") == 0 for p in packets if p.get("protocol") == 1)
    for p in packets:
        if "direction" in p:
            put("spw.dir", DIRECTIONS[p["direction"]])
            put("spw.end", END_MARKERS[p["endMarker"]])
            put("spw.link", p["link"])
        for problem in p["problems"]:
            put("spw.problem", problem)
        if p.get("protocol") is not None:
            put("spw.protocol", p["protocol"])
        if p.get("path"):
            put("spw.path", p["path"].lower())
        if p.get("protocol") != 1:
            continue
        put("rmap.verdict", p["verdict"]["code"])
        if p["packetType"] != 0xFF:
            put("rmap.type", p["packetType"])
        if "commandCode" in p:
            put("rmap.command_code", p["commandCode"]["code"])
        if accepted:
            put("rmap.tid", p["transactionID"])
            if p["packetType"] in COMMANDS:
                put("rmap.key", p["key"])
                put("rmap.extended_address", p["extendedAddress"])
                put("rmap.address", p["address"])
            else:
                put("rmap.status", p["status"]["code"])
            if "dataLength" in p:
                put("rmap.data_length", p["dataLength"] + p.get("maskLength", 0))
            put("rmap.header_crc", p["headerCRC"])
            if p.get("dataCRC") is not None:
                put("rmap.data_crc", p["dataCRC"])
        for key, field in (("replyIn", "rmap.reply_in"), ("commandIn", "rmap.command_in")):
            if key in p:
                put(field, p[key])
        if "responseTime" in p:
            put("rmap.time", nanoseconds(p["responseTime"]))
        if p.get("unanswered"):
            put("rmap.unanswered", 1)
        if p.get("unsolicited"):
            put("rmap.unsolicited", 1)
    return out, accepted


def main():
    args = sys.argv[1:]
    tcp = port = None
    if "--tcp-port" in args:
        i = args.index("--tcp-port")
        port = args[i + 1]
        del args[i:i + 2]
    if "--tcp" in args:
        i = args.index("--tcp")
        tcp = args[i + 1]
        del args[i:i + 2]
    tshark, rmap, dissector, capture = args
    preference = "gresb.first_port" if tcp == "gresb" else "ssdtp2.port"
    shown = tshark_frames(tshark, dissector, capture, ["-o", f"{preference}:{port}"] if port else [])
    decoded = tool_frames(rmap, capture, tcp, port)
    failures = []
    for frame, row in sorted(shown.items()):
        if "_ws.lua.error" in row:
            failures.append(f"frame {frame}: Lua error {row['_ws.lua.error']}")
    for frame, packets in sorted(decoded.items()):
        expected, accepted = expected_fields(packets)
        row = shown.get(frame, {})
        for field in FIELDS[1:-1]:
            if field in ACCEPTED_ONLY and not accepted:
                continue
            want, got = expected.get(field, []), row.get(field, [])
            if want != got:
                failures.append(f"frame {frame}: {field}: rmap decode {want}, tshark {got}")
    # Every frame tshark shows a SpaceWire packet in, the tool decoded too.
    for frame, row in sorted(shown.items()):
        if frame not in decoded and ("spw.dir" in row or "rmap.verdict" in row):
            failures.append(f"frame {frame}: tshark shows a packet, rmap decode none")
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    packets = sum(len(p) for p in decoded.values())
    print(f"{capture}: tshark and rmap decode agree on {packets} packets in {len(decoded)} frames")


if __name__ == "__main__":
    main()
