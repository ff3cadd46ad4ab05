# SPDX-License-Identifier: MIT
"""rmap.connect and rmap.serve_target on 127.0.0.1 with ports the system picks: Python against Python
in both framings, Python against the tool's target and the tool's client against Python (RMAP_TOOL
names the tool), errors as exceptions, and the pytest fixture."""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import textwrap
import threading
import unittest
from pathlib import Path

import _support  # noqa: F401  (puts this tree's package first)
import rmap

TOOL = os.environ.get("RMAP_TOOL", "")
TOOL = TOOL if os.path.isfile(TOOL) else ""  # a build of the bindings alone has no tool
TIMEOUT = 20
# The tool carries its own sanitizer runtime where it has one: not the one preloaded into Python.
TOOL_ENVIRONMENT = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}


class PythonAgainstPython(unittest.TestCase):
    def test_read_write_and_rmw_in_both_framings(self):
        for protocol in ("ssdtp2", "gresb"):
            with self.subTest(protocol=protocol), rmap.serve_target(protocol=protocol) as server:
                with rmap.connect(server.address, protocol=protocol, timeout=5) as link:
                    link.write(0x100, b"\xde\xad\xbe\xef\x01")
                    self.assertEqual(link.read(0x100, 5), b"\xde\xad\xbe\xef\x01")
                    self.assertEqual(link.rmw(0x100, b"\x00\xff", b"\x0f\x0f"), b"\xde\xad")
                    self.assertEqual(bytes(server.memory[0x100:0x102]), b"\xd0\xaf")
                    link.write(0x200, b"\x07", acknowledge=False)
                    self.assertEqual(link.read(0x200, 1), b"\x07")

    def test_errors_raise(self):
        with rmap.serve_target(key=0x20) as server, rmap.connect(server.address, timeout=5) as link:
            with self.assertRaises(rmap.ReplyError) as caught:
                link.read(0, 4)  # key 0, the target wants 0x20
            self.assertEqual(caught.exception.status, rmap.Status(3))
            self.assertEqual(str(caught.exception), "the target replied with status 3 (invalid key)")
            self.assertIsInstance(caught.exception, rmap.RMAPError)
            with self.assertRaises(ValueError) as caught:
                link.read(0, -1)
            self.assertIn("length", str(caught.exception))
            self.assertNotIn("data_length", str(caught.exception))
            with self.assertRaises(rmap.RMAPError) as caught:
                link.read(0xFFFF, 4, key=0x20)  # runs past the region
            self.assertEqual(caught.exception.status, rmap.Status(10))
            self.assertEqual(link.read(0xFFFC, 4, key=0x20), bytes(4), "the link goes on after errors")
        with rmap.serve_target(key=0x20) as server, rmap.connect(server.address, key=0x20, timeout=5) as link:
            link.write(0, b"\x01")  # the client's key, as the tool's --key
            self.assertEqual(link.read(0, 1), b"\x01")
        silent = socket.create_server(("127.0.0.1", 0))
        with silent, rmap.connect(silent.getsockname()[:2], timeout=0.1, retries=1) as link:
            with self.assertRaises(TimeoutError) as caught:
                link.read(0, 4)
            self.assertIn("(2 attempts)", str(caught.exception))
            # A write whose reply was lost may have been applied: resent only when asked.
            with self.assertRaises(ValueError) as caught:
                link.write(0, b"\x01")
            self.assertIn("retry_writes", str(caught.exception))
            with self.assertRaises(ValueError):
                link.rmw(0, b"\x01", b"\x01")
        silent = socket.create_server(("127.0.0.1", 0))
        with silent, rmap.connect(silent.getsockname()[:2], timeout=0.1, retries=1, retry_writes=True) as link:
            with self.assertRaises(TimeoutError):
                link.write(0, b"\x01")
        with self.assertRaises(ValueError):
            rmap.connect("127.0.0.1:1", protocol="spacewire")
        # Argument errors name the argument as the caller wrote it.
        for call, name in ((lambda: rmap.serve_target(logical_address=7), "logical_address"),
                           (lambda: rmap.serve_target(key=300, regions=[]), "key"),
                           (lambda: rmap.connect("127.0.0.1:1", retries=-1), "retries"),
                           (lambda: rmap.connect("127.0.0.1:1", key=256), "key")):
            with self.subTest(name), self.assertRaises(ValueError) as caught:
                call()
            self.assertTrue(str(caught.exception).startswith(name + " "), str(caught.exception))

    def test_garbage_closes_only_its_connection(self):
        with rmap.serve_target() as server, rmap.connect(server.address, timeout=5) as link:
            bad = socket.create_connection((server.host, server.port), timeout=5)
            with bad:
                bad.sendall(bytes([0x77]) + bytes(11))
                self.assertEqual(bad.recv(16), b"", "the server closes a connection out of step")
            self.assertEqual(link.read(0, 2), b"\0\0")

    def test_concurrent_clients_keep_every_read_modify_write(self):
        for protocol in ("ssdtp2", "gresb"):
            with self.subTest(protocol=protocol):
                self._race(protocol)

    def _race(self, protocol):
        with rmap.serve_target(protocol=protocol) as server:
            def client(index):
                with rmap.connect(server.address, protocol=protocol, timeout=5) as link:
                    for round_ in range(100):
                        link.rmw(0x40, bytes([0, 0, 0, (round_ + index) & 1 << index]), bytes([0, 0, 0, 1 << index]))
                    link.rmw(0x40, bytes([0, 0, 0, 1 << index]), bytes([0, 0, 0, 1 << index]))

            threads = [threading.Thread(target=client, args=(index,)) for index in range(4)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(timeout=TIMEOUT)
            self.assertEqual(bytes(server.memory[0x40:0x44]), b"\0\0\0\x0f")


    def test_time_codes_reach_the_target_and_long_writes_travel_in_frames(self):
        with rmap.serve_target() as server, rmap.connect(server.address, timeout=5, max_frame=64) as link:
            link.send_timecode(5, flags=1)
            data = bytes(range(256)) * 4  # 1 KiB in frames of 64 bytes
            link.write(0x400, data)
            self.assertEqual(link.read(0x400, len(data)), data)
            self.assertEqual(server.time_codes, [0x45])
            with self.assertRaises(ValueError):
                link.send_timecode(64)
        with rmap.serve_target(protocol="gresb") as server, rmap.connect(server.address, protocol="gresb") as link:
            with self.assertRaises(ValueError):
                link.send_timecode(1)

    def test_a_gresb_client_without_its_reply_connection_is_held_back_not_buffered(self):
        """A GRESB client that sends commands but never opens its reply connection: its replies wait
        (bounded), the server stops reading it, and everyone else is served."""
        notices = []
        with rmap.serve_target(protocol="gresb") as server:
            server.on_notice = lambda connection, peer, message: notices.append(message)
            with rmap.connect(server.address, protocol="gresb", timeout=5) as link:
                link.write(0, b"\x01")
            command = bytes(rmap.read_command(target=b"\xfe", reply=b"\xfe", transaction_id=1, data_length=65536))
            frame = bytes([0, 0, 0, len(command)]) + command
            flood = socket.create_connection((server.host, server.port), timeout=5)
            flood.setblocking(False)
            sent = 0
            block = frame * 100000  # 2 MB of reads of 64 KiB each: 6 GiB of replies asked for, 20 times over
            for _ in range(20):
                try:
                    sent += flood.send(block)
                except BlockingIOError:
                    threading.Event().wait(0.05)
            self.assertLess(sent, len(block) * 20, "the server went on reading a client whose replies cannot leave")
            with rmap.connect(server.address, protocol="gresb", timeout=5) as link:
                self.assertEqual(link.read(0, 1), b"\x01")
            flood.close()
        self.assertTrue(any("reply kept, not sent" in message for message in notices), notices[:5])

@unittest.skipUnless(TOOL, "RMAP_TOOL is not set")
class PythonAndTheTool(unittest.TestCase):
    def test_python_against_the_tool_target(self):
        for protocol in ("ssdtp2", "gresb"):
            with self.subTest(protocol=protocol):
                process = subprocess.Popen([TOOL, "target", "--listen", "127.0.0.1:0", "--protocol", protocol,
                                            "--quiet"], stdout=subprocess.PIPE, text=True, env=TOOL_ENVIRONMENT)
                try:
                    address = process.stdout.readline().split()[-1]
                    with rmap.connect(address, protocol=protocol, timeout=5) as link:
                        link.write(0x10, b"\x01\x02\x03")
                        self.assertEqual(link.read(0x10, 3), b"\x01\x02\x03")
                        self.assertEqual(link.rmw(0x10, b"\xff", b"\xf0"), b"\x01")
                        self.assertEqual(link.read(0x10, 1), b"\xf1")
                finally:
                    process.send_signal(signal.SIGTERM)
                    self.assertEqual(process.wait(timeout=TIMEOUT), 0)
                    process.stdout.close()

    def test_the_tool_against_a_python_target(self):
        for protocol in ("ssdtp2", "gresb"):
            with self.subTest(protocol=protocol), rmap.serve_target(protocol=protocol) as server:
                def tool(*arguments):
                    return subprocess.run([TOOL, *arguments, "--protocol", protocol], capture_output=True,
                                          text=True, timeout=TIMEOUT, env=TOOL_ENVIRONMENT)

                written = tool("write", server.address, "--address", "0x20", "--data", "CAFE")
                self.assertEqual(written.returncode, 0, written.stderr)
                self.assertEqual(bytes(server.memory[0x20:0x22]), b"\xca\xfe")
                read = tool("read", server.address, "--address", "0x20", "--length", "2")
                self.assertEqual((read.returncode, read.stdout), (0, "00000020  CA FE\n"), read.stderr)
                refused = tool("read", server.address, "--address", "0x20", "--length", "2", "--key", "9")
                self.assertEqual(refused.returncode, 1)
                self.assertIn("status 3", refused.stderr)


class LinksPageExample(unittest.TestCase):
    def test_the_links_page_python_example_prints_what_it_says(self):
        code = _support.doc_block("python", "# Links over TCP", page="docs/links.md")
        self.assertIsNotNone(code, "no Python example in docs/links.md")
        result = _support.run_python(code)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "deadbeef\ndead\n")


class PytestFixture(unittest.TestCase):
    def test_the_installed_plugin_serves_targets_as_each_test_asks(self):
        try:
            import pytest  # noqa: F401
        except ImportError:
            self.skipTest("pytest is not installed")
        with tempfile.TemporaryDirectory() as folder:
            test = Path(folder) / "test_uses_fixture.py"
            test.write_text(textwrap.dedent("""
                import pytest
                import rmap

                def test_write_then_read(rmap_target):
                    with rmap.connect(rmap_target.address) as link:
                        link.write(0x10, b"\\x2a")
                        assert link.read(0x10, 1) == b"\\x2a"
                    assert rmap_target.memory[0x10] == 0x2a

                @pytest.mark.rmap_target(key=0x20, logical_address=0xFD, protocol="gresb",
                                         regions=[rmap.Region(base=0x1000, size=16)])
                def test_configured_by_the_marker(rmap_target):
                    with rmap.connect(rmap_target.address, protocol="gresb", target=b"\\xfd", key=0x20) as link:
                        link.write(0x1000, b"\\x01")
                        with pytest.raises(rmap.ReplyError):
                            link.read(0, 1)
                    assert rmap_target.memory[0] == 1

                def test_the_factory_serves_several(rmap_target_factory):
                    first, second = rmap_target_factory(), rmap_target_factory(key=7)
                    with rmap.connect(second.address, key=7) as link:
                        link.write(0, b"\\x05")
                    assert (first.memory[0], second.memory[0]) == (0, 5)
                    with pytest.raises(TypeError, match="colour"):
                        rmap_target_factory(colour=1)
            """))
            # The package's metadata as an install writes it, entry point included: no -p option.
            sys.path.insert(0, str(_support.PACKAGE_ROOT))
            try:
                import _rmap_build
            finally:
                sys.path.remove(str(_support.PACKAGE_ROOT))
            metadata = Path(folder) / "site"
            _rmap_build.prepare_metadata_for_build_wheel(str(metadata))
            environment = dict(os.environ, PYTHONPATH=os.pathsep.join([str(metadata), str(_support.PACKAGE_ROOT)]))
            result = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", str(test)],
                                    capture_output=True, text=True, cwd=folder, env=environment, timeout=60)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertIn("3 passed", result.stdout)


if __name__ == "__main__":
    unittest.main()
