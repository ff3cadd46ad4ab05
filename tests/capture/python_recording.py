# SPDX-License-Identifier: MIT
"""A capture written from Python (rmap.capture.PcapWriter) reads back through rmap decode
--pcap with every packet's time, direction, end marker, link and fields as written.

usage: python_recording.py RMAP OUT.pcap   (with PYTHONPATH leading to bindings/python)
"""
import json
import subprocess
import sys

import rmap
from rmap.capture import PcapWriter


def main():
    tool, path = sys.argv[1:]
    command = rmap.read_command(target=b"\x03\xfe", reply=b"\x80", transaction_id=9, address=0x40, data_length=4)
    reply = rmap.read_reply(reply=b"\x80", target=0xFE, transaction_id=9, data=b"\x01\x02\x03\x04")
    written = [
        (command, True, "EOP", 2, 1_700_000_000_000_000_001),
        (reply, False, "EOP", 2, 1_700_000_000_000_250_001),
        (reply[:5], False, "EEP", 255, 1_700_000_001_000_000_000),
    ]
    with PcapWriter(path) as pcap:
        for packet, sent, end, link, stamp in written:
            pcap.write(packet, sent=sent, end=end, link=link, time_ns=stamp)
    out = subprocess.run([tool, "decode", "--pcap", path, "--json"], stdout=subprocess.PIPE, text=True, check=False)
    decoded = [json.loads(line) for line in out.stdout.splitlines()]
    assert len(decoded) == len(written), decoded
    for (packet, sent, end, link, stamp), got in zip(written, decoded):
        seconds, nanoseconds = divmod(stamp, 1_000_000_000)
        assert got["time"] == f"{seconds}.{nanoseconds:09d}", got
        assert got["direction"] == ("sent" if sent else "received"), got
        assert got["endMarker"] == end and got["link"] == link and not got["malformed"], got
    assert decoded[0]["kind"] == "read command" and decoded[0]["path"] == "03" and decoded[0]["replyIn"] == 2
    assert decoded[1]["commandIn"] == 1 and decoded[1]["responseTime"] == "0.000250000"
    assert decoded[2]["verdict"]["code"] != 0
    try:
        pcap.write(command, sent=True)
    except ValueError:
        pass
    else:
        raise AssertionError("a closed capture took a packet")
    print(f"{path}: {len(decoded)} packets written from Python read back as written")


if __name__ == "__main__":
    main()
