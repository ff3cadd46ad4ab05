# SPDX-License-Identifier: MIT
"""rmap decode --pcap as a user meets it: one line per packet, exit 1 when a packet fails,
exit 2 with a reason for a file it cannot read as asked.

usage: decode_usage.py RMAP CAPTURES_DIR
"""
import os
import subprocess
import sys
import tempfile


def run(tool, *args):
    result = subprocess.run([tool, "decode", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            check=False)
    return result.returncode, result.stdout, result.stderr


def main():
    tool, captures = sys.argv[1:]
    exchange = os.path.join(captures, "exchange.pcap")
    status, out, _ = run(tool, "--pcap", exchange)
    lines = out.splitlines()
    assert status == 1 and len(lines) == 21, (status, out)
    assert lines[0].split() == ["1", "0.000000000", "sent", "write", "command", "tid", "1", "address", "0x00001000",
                                "29", "bytes,", "success,", "reply", "in", "2"], lines[0]
    assert "success, status 3 (invalid key), answers 7" in lines[7], lines[7]
    assert "no reply" in lines[9] and "answers no command" in lines[10] and "ended by EEP" in lines[14], out
    assert "[malformed: truncated: 262144 of 300022 bytes captured]" in lines[20], lines[20]

    status, out, err = run(tool, "--pcap", os.path.join(captures, "ssdtp2.pcap"))
    assert status == 2 and "--tcp ssdtp2" in err and out == "", (status, err)
    by_tcp = run(tool, "--pcap", os.path.join(captures, "ssdtp2.pcap"), "--tcp", "ssdtp2")
    by_protocol = run(tool, "--pcap", os.path.join(captures, "ssdtp2.pcap"), "--protocol", "ssdtp2")
    assert by_tcp == by_protocol and by_protocol[1], "--protocol names the framing, --tcp stays its alias"
    status, _, err = run(tool, "--pcap", exchange, "--tcp", "ssdtp2")
    assert status == 2 and "link type 147" in err, (status, err)
    status, _, err = run(tool, "--pcap", os.path.join(captures, "damaged.pcap"))
    assert status == 2 and "after record 2" in err, (status, err)  # a damaged file is bad input
    with tempfile.NamedTemporaryFile(suffix=".pcap") as junk:
        junk.write(b"this is no capture file")
        junk.flush()
        status, _, err = run(tool, "--pcap", junk.name)
        assert status == 2 and "cannot read" in err, (status, err)
    missing = os.path.join(captures, "no such capture.pcap")
    status, _, err = run(tool, "--pcap", missing)
    assert status == 2 and err.count(missing) == 1, (status, err)  # the path once
    print("rmap decode --pcap: lines, exit statuses and messages as expected")


if __name__ == "__main__":
    main()
