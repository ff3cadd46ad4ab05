# SPDX-License-Identifier: MIT
"""A Python client records its exchange: rmap.connect(..., pcap=FILE) against rmap.serve_target
on 127.0.0.1 (port chosen by the system). The capture holds every packet sent and received,
rmap decode pairs them, and tshark with the dissector agrees on every packet.

usage: python_link_recording.py TSHARK RMAP DISSECTOR OUT.pcap   (PYTHONPATH: bindings/python)
"""
import json
import os
import subprocess
import sys

import rmap

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    tshark, tool, dissector, path = sys.argv[1:]
    with rmap.serve_target() as server:
        with rmap.connect(server.address, timeout=5.0, pcap=path) as client:
            client.write(0x20, b"\x01\x02\x03\x04")
            assert client.read(0x20, 4) == b"\x01\x02\x03\x04"
    out = subprocess.run([tool, "decode", "--pcap", path, "--json"], stdout=subprocess.PIPE, text=True, timeout=20,
                         check=False)
    packets = [json.loads(line) for line in out.stdout.splitlines()]
    assert out.returncode == 0, out.stdout
    assert [(p["kind"], p["direction"]) for p in packets] == [
        ("write command", "sent"), ("write reply", "received"), ("read command", "sent"), ("read reply", "received")
    ], packets
    assert packets[0]["replyIn"] == 2 and packets[3]["commandIn"] == 3 and packets[3]["data"] == "01020304"
    subprocess.run([sys.executable, os.path.join(HERE, "compare_with_tshark.py"), tshark, tool, dissector, path],
                   timeout=60, check=True)


if __name__ == "__main__":
    main()
