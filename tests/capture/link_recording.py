# SPDX-License-Identifier: MIT
"""An exchange recorded with --pcap on both ends: rmap target serves on 127.0.0.1 (port chosen
by the system), rmap write and rmap read talk to it, each recording what it sends and receives.
Each capture holds the exchange as each end saw it, and tshark with the dissector agrees with
rmap decode on every packet.

usage: link_recording.py TSHARK RMAP DISSECTOR WORK_DIR
"""
import json
import os
import selectors
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 20


def listening_port(target):
    """The port from the target's first line, "listening on HOST:PORT"."""
    chooser = selectors.DefaultSelector()
    chooser.register(target.stdout, selectors.EVENT_READ)
    if not chooser.select(timeout=TIMEOUT):
        raise SystemExit("the target did not say where it listens")
    line = target.stdout.readline()
    assert line.startswith("listening on "), line
    return line.rsplit(":", 1)[1].strip()


def decoded(tool, capture):
    out = subprocess.run([tool, "decode", "--pcap", capture, "--json"], stdout=subprocess.PIPE, text=True,
                         timeout=TIMEOUT, check=False)
    assert out.returncode == 0, (capture, out.returncode, out.stdout)
    return [json.loads(line) for line in out.stdout.splitlines()]


def expect(packets, kinds_and_directions):
    got = [(p["kind"], p["direction"], p["endMarker"]) for p in packets]
    want = [(kind, direction, "EOP") for kind, direction in kinds_and_directions]
    assert got == want, got
    for command, reply in zip(packets[0::2], packets[1::2]):
        assert command["replyIn"] == reply["frame"] and reply["commandIn"] == command["frame"], (command, reply)
        assert command["transactionID"] == reply["transactionID"]


def main():
    tshark, tool, dissector, work = sys.argv[1:]
    os.makedirs(work, exist_ok=True)
    served, wrote, read = (os.path.join(work, name) for name in ("target.pcap", "write.pcap", "read.pcap"))
    target = subprocess.Popen([tool, "target", "--listen", "127.0.0.1:0", "--quiet", "--pcap", served],
                              stdout=subprocess.PIPE, text=True)
    try:
        server = "127.0.0.1:" + listening_port(target)
        subprocess.run([tool, "write", server, "--address", "0x10", "--data", "CAFEF00D", "--pcap", wrote],
                       timeout=TIMEOUT, check=True, stdout=subprocess.DEVNULL)
        subprocess.run([tool, "read", server, "--address", "0x10", "--length", "4", "--pcap", read],
                       timeout=TIMEOUT, check=True, stdout=subprocess.DEVNULL)
    finally:
        target.terminate()
        target.wait(timeout=TIMEOUT)

    at_target = decoded(tool, served)
    expect(at_target, [("write command", "received"), ("write reply", "sent"),
                       ("read command", "received"), ("read reply", "sent")])
    assert at_target[3]["data"] == "CAFEF00D", at_target[3]
    expect(decoded(tool, wrote), [("write command", "sent"), ("write reply", "received")])
    at_reader = decoded(tool, read)
    expect(at_reader, [("read command", "sent"), ("read reply", "received")])
    assert at_reader[1]["data"] == "CAFEF00D"
    for capture in (served, wrote, read):
        subprocess.run([sys.executable, os.path.join(HERE, "compare_with_tshark.py"), tshark, tool, dissector, capture],
                       timeout=TIMEOUT * 3, check=True)


if __name__ == "__main__":
    main()
