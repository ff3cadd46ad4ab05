# SPDX-License-Identifier: MIT
"""The six builders: each keyword reaches its byte (pinned by known packets and by reading every
field back through check), and every wrong argument is refused by name before the library runs."""

import unittest

import _support
import rmap


def received(packet, path_and_padding):
    """What the far end checks: the packet without the bytes the routers spend."""
    return packet[path_and_padding:]


class KnownPackets(unittest.TestCase):
    def test_write_command(self):
        packet = rmap.write_command(
            target=b"\xfe", reply=b"\x80", key=0x20, transaction_id=0x102, address=0x100, data=b"\x01\x02\x03\x04"
        )
        header = bytes.fromhex("fe 01 6c 20 80 01 02 00 00 00 01 00 00 00 04")
        self.assertEqual(packet, header + bytes([rmap.crc(header)]) + bytes.fromhex("01 02 03 04 5d"))

    def test_write_replies(self):
        self.assertEqual(
            rmap.write_reply(target=0xFE, reply=b"\x80", transaction_id=0x102), bytes.fromhex("80 01 2c 00 fe 01 02 dd")
        )
        self.assertEqual(
            rmap.write_reply(target=0xFE, reply=b"\x80", transaction_id=0x102, verify=True)[-1], 0x45
        )
        self.assertEqual(
            rmap.write_reply(target=0xFE, reply=b"\x05\x06\x80", transaction_id=0x102, alignment=4),
            bytes.fromhex("05 06 00 00 80 01 2d 00 fe 01 02 34"),
        )

    def test_read_command(self):
        packet = rmap.read_command(
            target=b"\x03\xfe", reply=b"\x05\x80", increment=False, key=0x77, transaction_id=1, address=0x10,
            data_length=0x100, alignment=8,
        )
        header = bytes.fromhex("fe 01 49 77 00 00 00 05 80 00 01 00 00 00 00 10 00 01 00")
        self.assertEqual(packet, bytes.fromhex("03 00 00 00") + header + bytes([rmap.crc(header)]))

    def test_read_modify_write_packets(self):
        command = rmap.rmw_command(target=b"\xfe", reply=b"\x80", data=b"\x11\x22\x33\x44", mask=b"\xff\x00\xff\x00")
        self.assertEqual(command[16:], bytes.fromhex("11 22 33 44 ff 00 ff 00 03"))
        self.assertEqual(command[2], 0x5C)
        self.assertEqual(
            rmap.rmw_reply(target=0xFE, reply=b"\x01\x02\x80", transaction_id=1, data=b"\x01\x02\x03\x04", alignment=4),
            bytes.fromhex("01 02 00 80 01 1d 00 fe 00 01 00 00 00 04 ea 01 02 03 04 5d"),
        )

    def test_read_reply(self):
        packet = rmap.read_reply(target=0xFE, reply=b"\x80", status=3, transaction_id=9, data=b"\xaa", increment=False)
        header = bytes.fromhex("80 01 08 03 fe 00 09 00 00 00 01")
        self.assertEqual(packet, header + bytes([rmap.crc(header), 0xAA, rmap.crc(b"\xaa")]))


class RoundTrips(unittest.TestCase):
    """Distinct values in every field, read back from the checked packet."""

    def test_commands(self):
        common = dict(target=b"\x01\x02\xfe", reply=b"\x11\x22\x80", key=0x5A, transaction_id=0xBEEF,
                      address=0x12345678, extended_address=0x07, alignment=4)
        cases = [
            (rmap.write_command(**common, data=b"\x09\x08\x07", verify=True, acknowledge=False, increment=False),
             dict(kind=rmap.PacketKind.WRITE_COMMAND, verify=True, acknowledge=False, increment=False,
                  data=b"\x09\x08\x07", mask=None, data_length=None)),
            (rmap.read_command(**common, data_length=0xFFFFFF, increment=False),
             dict(kind=rmap.PacketKind.READ_COMMAND, verify=False, acknowledge=True, increment=False,
                  data=None, mask=None, data_length=0xFFFFFF, data_crc=None)),
            (rmap.rmw_command(**common, data=b"\xa1\xa2\xa3", mask=b"\x0f\xf0\xff"),
             dict(kind=rmap.PacketKind.READ_MODIFY_WRITE_COMMAND, verify=True, acknowledge=True, increment=True,
                  data=b"\xa1\xa2\xa3", mask=b"\x0f\xf0\xff", data_length=None)),
        ]
        for packet, expected in cases:
            with self.subTest(expected["kind"].name):
                self.assertEqual(len(packet) % 4, 0)
                checked = rmap.check(received(packet, packet.index(b"\xfe\x01")), check_length=True)
                self.assertEqual(checked.target_address, b"\xfe")
                self.assertEqual(checked.reply_address, b"\x00\x00\x11\x22\x80")
                self.assertEqual(checked.key, 0x5A)
                self.assertEqual(checked.transaction_id, 0xBEEF)
                self.assertEqual(checked.address, 0x12345678)
                self.assertEqual(checked.extended_address, 0x07)
                self.assertIsNone(checked.status)
                for name, value in expected.items():
                    self.assertEqual(getattr(checked, name), value, name)

    def test_replies(self):
        common = dict(target=0xFE, reply=b"\x11\x22\x80", status=0x0A, transaction_id=0x4321)
        cases = [
            (rmap.write_reply(**common, verify=True, increment=False, alignment=8),
             dict(kind=rmap.PacketKind.WRITE_REPLY, verify=True, increment=False, data=None, data_crc=None)),
            (rmap.read_reply(**common, data=b"\xde\xad", increment=False),
             dict(kind=rmap.PacketKind.READ_REPLY, verify=False, increment=False, data=b"\xde\xad",
                  data_crc=rmap.crc(b"\xde\xad"))),
            (rmap.rmw_reply(**common, data=b"\xbe\xef\x01"),
             dict(kind=rmap.PacketKind.READ_MODIFY_WRITE_REPLY, verify=True, increment=True, data=b"\xbe\xef\x01")),
        ]
        for packet, expected in cases:
            with self.subTest(expected["kind"].name):
                self.assertEqual(packet[:2], b"\x11\x22")
                checked = rmap.check(received(packet, packet.index(b"\x80\x01")), check_length=True)
                self.assertEqual((checked.target_address, checked.reply_address), (b"\xfe", b"\x80"))
                self.assertEqual(checked.status, 0x0A)
                self.assertEqual(checked.transaction_id, 0x4321)
                self.assertTrue(checked.acknowledge)
                for absent in ("key", "address", "extended_address", "mask", "data_length"):
                    self.assertIsNone(getattr(checked, absent), absent)
                for name, value in expected.items():
                    self.assertEqual(getattr(checked, name), value, name)

    def test_bytes_like_arguments(self):
        expected = rmap.write_command(target=b"\xfe", reply=b"\x80", data=b"\x01\x02")
        self.assertEqual(
            rmap.write_command(target=bytearray(b"\xfe"), reply=memoryview(b"\x80"), data=bytearray(b"\x01\x02")),
            expected,
        )
        self.assertEqual(rmap.write_command(target=b"\xfe", reply=b"\x80", data=memoryview(b"\x00\x01\x02")[1:]),
                         expected)


class WrongArguments(unittest.TestCase):
    COMMAND = dict(target=b"\xfe", reply=b"\x80")
    REPLY = dict(target=0xFE, reply=b"\x80")

    def test_values_are_refused_by_name(self):
        """The shared table of builder arguments, which the C++ binding's test also runs."""
        for case in _support.builder_argument_cases():
            builder = getattr(rmap, case["builder"])
            with self.subTest(builder=case["builder"], change=str(case["change"])[:40]):
                if case["refused"] is None:
                    builder(**case["arguments"])
                    continue
                with self.assertRaises(ValueError) as raised:
                    builder(**case["arguments"])
                self.assertTrue(str(raised.exception).startswith(case["refused"] + " "), str(raised.exception))

    def test_types_are_refused_by_name(self):
        cases = [
            (rmap.write_command, dict(target=0xFE), "target"),
            (rmap.write_command, dict(reply="\x80"), "reply"),
            (rmap.write_command, dict(data=None), "data"),
            (rmap.write_command, dict(key="1"), "key"),
            (rmap.write_command, dict(address=1.0), "address"),
            (rmap.write_reply, dict(reply=b"\x80", target=b"\xfe"), "target"),
        ]
        for builder, change, name in cases:
            with self.subTest(name):
                with self.assertRaises(TypeError) as raised:
                    builder(**{**self.COMMAND, **change})
                self.assertTrue(str(raised.exception).startswith(name + " "), str(raised.exception))

    def test_arguments_are_keywords(self):
        with self.assertRaises(TypeError):
            rmap.write_command(b"\xfe", b"\x80")


if __name__ == "__main__":
    unittest.main()
