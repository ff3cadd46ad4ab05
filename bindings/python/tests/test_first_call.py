# SPDX-License-Identifier: MIT
"""Every public entry point as the very first call into the package, each in a fresh interpreter
with a timeout: the libraries are found and loaded on first use, under locks, and a suite whose
earlier tests have loaded them already can never see a loader that deadlocks or fails when it is
entered from one particular place first.

Each entry point runs in three settings: with both libraries named (as this suite is run), with
only the packet library named (the node library is then looked for beside it), and with neither
named (installed libraries, then this source tree's builds)."""

import concurrent.futures
import os
import unittest

import _support
import rmap
import rmap.capture

WRITE_COMMAND = "bytes.fromhex('fe016c0080000000000000100000020b01028e')"
READ_REPLY = "bytes.fromhex('80010c00fe0000000000024801028e')"
_LISTENING = "import socket; s = socket.create_server(('127.0.0.1', 0)); address = '127.0.0.1:%d' % s.getsockname()[1]"

_MAP_FILE = ("import tempfile, os; path = os.path.join(tempfile.mkdtemp(), 'm.yaml'); "
             "open(path, 'w').write('blocks: []')")

# Public name: a first call that reaches the libraries (or libpcap).
FIRST_CALLS = {
    "check": f"rmap.check({WRITE_COMMAND})",
    "try_check": f"rmap.try_check({READ_REPLY})",
    "diagnose": "rmap.diagnose(b'\\xfe\\x01\\x4c')",
    "crc": "rmap.crc(b'\\x01\\x02')",
    "library_version": "rmap.library_version()",
    "write_command": "rmap.write_command(target=b'\\xfe', reply=b'\\x80', data=b'\\x01')",
    "write_reply": "rmap.write_reply(target=0xfe, reply=b'\\x80')",
    "read_command": "rmap.read_command(target=b'\\xfe', reply=b'\\x80', data_length=4)",
    "read_reply": "rmap.read_reply(target=0xfe, reply=b'\\x80', data=b'\\x01')",
    "rmw_command": "rmap.rmw_command(target=b'\\xfe', reply=b'\\x80', data=b'\\x01', mask=b'\\x01')",
    "rmw_reply": "rmap.rmw_reply(target=0xfe, reply=b'\\x80', data=b'\\x01')",
    "Initiator": "rmap.Initiator().read(target=b'\\xfe', reply=b'\\x80', data_length=4, now=0)",
    "Target": f"rmap.Target(regions=[rmap.Region(base=0, size=64)]).handle({WRITE_COMMAND})",
    "TargetServer": "rmap.TargetServer(rmap.Target()).close()",
    "serve_target": "rmap.serve_target().close()",
    "Proxy": "rmap.Proxy('127.0.0.1:1', faults='drop').close()",
    "connect": f"{_LISTENING}; rmap.connect(address, timeout=0.2).close()",
    "Client": f"{_LISTENING}; rmap.Client(address, timeout=0.2).close()",
    "ReplyError": "str(rmap.ReplyError(3))",
    "capture.PcapWriter": "import tempfile, os; d = tempfile.mkdtemp(); "
                          "rmap.capture.PcapWriter(os.path.join(d, 'a.pcap')).close()",
    "RegisterMap": f"{_MAP_FILE}; rmap.RegisterMap(path)",
    "Device": f"{_MAP_FILE}; rmap.Device(None, path)",
}

# Public names that are data alone: types, enumerations and records, which load nothing.
DATA_ONLY = {"Access", "Diagnosis", "End", "Event", "EventType", "InitiatorCounters", "InitiatorError", "Packet",
             "PacketKind", "RMAPError", "MapError", "Region", "Started", "StartError", "Status", "capture.LINK_TYPE"}


def _settings():
    every = dict(os.environ)
    packet_only = {k: v for k, v in every.items() if k != "RMAP_NODE_LIBRARY"}
    neither = {k: v for k, v in every.items() if k not in ("RMAP_LIBRARY", "RMAP_NODE_LIBRARY")}
    return {"both named": every, "packet library named": packet_only, "neither named": neither}


class FirstCall(unittest.TestCase):
    def test_every_public_name_is_covered(self):
        public = set(rmap.__all__) | {f"capture.{name}" for name in rmap.capture.__all__}
        self.assertEqual(public, set(FIRST_CALLS) | DATA_ONLY)

    def test_each_entry_point_works_as_the_first_call(self):
        cases = [(name, setting, environment) for name in FIRST_CALLS for setting, environment in _settings().items()]

        def run(case):
            name, _, environment = case
            code = f"import rmap, rmap.capture\n{FIRST_CALLS[name]}\nprint('done')"
            try:
                return _support.run_python(code, environment, timeout=20)
            except _support.subprocess.TimeoutExpired:
                return None

        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            results = list(pool.map(run, cases))
        for (name, setting, _), result in zip(cases, results):
            with self.subTest(entry=name, setting=setting):
                self.assertIsNotNone(result, "no answer within 20 s: the loader hangs")
                if setting == "neither named" and result.returncode != 0 and "cannot load" in result.stderr:
                    continue  # nothing installed and no build in this source tree: a clean refusal is right
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.strip().splitlines()[-1:], ["done"])


if __name__ == "__main__":
    unittest.main()
