# SPDX-License-Identifier: MIT
"""Client.read_bulk, write_bulk and verify_bulk (rmap.bulk) against a served target on 127.0.0.1 (a port the system picks), in both framings: an
area written, read back and verified in chunks with many transactions outstanding, progress reported,
and a refused chunk or a differing byte raised as a BulkError naming the address and the bytes done."""

import os
import unittest

import _support  # noqa: F401  (puts this tree's package first)
import rmap
from rmap import node

import rmap.bulk as bulk

SIZE = 1 << 20


class Bulk(unittest.TestCase):
    def serve(self, protocol):
        return rmap.serve_target(protocol=protocol, regions=[node.Region(base=0x1000, size=SIZE)])

    def test_write_read_and_verify_an_area(self):
        data = os.urandom(SIZE - 3)
        for protocol in ("ssdtp2", "gresb"):
            with self.subTest(protocol=protocol), self.serve(protocol) as server, \
                    rmap.connect(server.address, protocol=protocol, timeout=5) as link:
                seen = []
                link.write_bulk(0x1001, data, chunk=1000, window=16, progress=lambda done, total: seen.append((done, total)))
                self.assertEqual(seen[-1], (len(data), len(data)))
                self.assertEqual(bytes(server.memory[1:len(data) + 1]), data)
                self.assertEqual(link.read_bulk(0x1001, len(data)), data)
                self.assertEqual(link.read_bulk(0x1001, len(data), window=1, chunk=65536), data)
                link.verify_bulk(0x1001, data)
                self.assertEqual(link.read_bulk(0x1000, 0), b"")

    def test_read_into_a_buffer_of_the_callers(self):
        with self.serve("ssdtp2") as server, rmap.connect(server.address, timeout=5) as link:
            server.memory[:8192] = os.urandom(8192)
            room = bytearray(b"\xAA" * 10000)
            window = memoryview(room)[100:8292]
            self.assertIs(link.read_bulk(0x1000, 8192, into=window), window)
            self.assertEqual(bytes(room[100:8292]), bytes(server.memory[:8192]))
            self.assertEqual(room[:100] + room[8292:], b"\xAA" * (10000 - 8192))  # nothing past the area
            with self.assertRaises(TypeError):
                link.read_bulk(0x1000, 16, into=bytes(16))
            with self.assertRaises(ValueError):
                link.read_bulk(0x1000, 16, into=bytearray(15))

    def test_a_large_new_buffer_holds_every_byte_read(self):
        # Large enough for its pages to be faulted in ahead by threads of its own, and not zeroed first:
        # every byte returned must be the target's, sleeping or busy-polling.
        size = 12 << 20
        with rmap.serve_target(regions=[node.Region(base=0, size=size)]) as server, \
                rmap.connect(server.address, timeout=5) as link:
            server.memory[:] = os.urandom(size)
            for spin in (None, 0, 0.0005):
                with self.subTest(spin=spin):
                    data = link.read_bulk(0, size, spin=spin)
                    self.assertIs(type(data), bytearray)
                    self.assertTrue(data == server.memory[:size])
            with self.assertRaises(ValueError):
                link.read_bulk(0, 16, spin=-1)

    def test_a_failure_names_the_address_the_status_and_the_bytes_done(self):
        with self.serve("ssdtp2") as server, rmap.connect(server.address, timeout=5) as link:
            with self.assertRaises(bulk.BulkError) as caught:
                link.read_bulk(0x1000 + SIZE - 8192, 16384, chunk=4096)
            error = caught.exception
            self.assertEqual(error.status, rmap.Status.NOT_IMPLEMENTED_OR_NOT_AUTHORISED)
            self.assertEqual((error.failed_address, error.done), (0x1000 + SIZE, 8192))
            self.assertIn("0x101000 after 8192 bytes", str(error))

            memory = bytes(server.memory[:4096])
            changed = bytearray(memory)
            changed[1234] ^= 0xFF
            with self.assertRaises(bulk.BulkError) as caught:
                link.verify_bulk(0x1000, bytes(changed), chunk=512)
            self.assertEqual((caught.exception.failed_address, caught.exception.done), (0x1000 + 1234, 1234))
            link.close()
            with self.assertRaises(ConnectionError):
                link.read_bulk(0x1000, 4)


if __name__ == "__main__":
    unittest.main()
