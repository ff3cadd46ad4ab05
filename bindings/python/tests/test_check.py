# SPDX-License-Identifier: MIT
"""check and try_check: statuses and errors, packets that own copies of their fields, and input of
any shape or length that can never crash the interpreter."""

import dataclasses
import mmap
import sys
import unittest

import _support  # noqa: F401
import rmap

WRITE = rmap.write_command(target=b"\xfe", reply=b"\x80", transaction_id=7, address=0x40, data=b"\x01\x02\x03")


class Statuses(unittest.TestCase):
    def test_each_failure_gives_its_status(self):
        def changed(offset, value):
            packet = bytearray(WRITE)
            packet[offset] = value
            return bytes(packet)

        cases = [
            (WRITE, False, rmap.Status.SUCCESS),
            (WRITE + b"\x00", False, rmap.Status.SUCCESS),
            (WRITE + b"\x00", True, rmap.Status.GENERAL_ERROR),
            (WRITE[:-1], False, rmap.Status.EARLY_EOP),
            (WRITE[:7], False, rmap.Status.UNUSED_PACKET_TYPE),
            (b"", False, rmap.Status.UNUSED_PACKET_TYPE),
            (changed(1, 2), False, rmap.Status.GENERAL_ERROR),
            (changed(0, 0x1F), False, rmap.Status.INVALID_TARGET_LOGICAL_ADDRESS),
            (changed(len(WRITE) - 1, 0), False, rmap.Status.INVALID_DATA_CRC),
        ]
        for data, check_length, status in cases:
            with self.subTest(data=data.hex(), check_length=check_length):
                result, packet = rmap.try_check(data, check_length)
                self.assertIs(result, status)
                self.assertEqual(packet is None, status != rmap.Status.SUCCESS)
                if status == rmap.Status.SUCCESS:
                    self.assertIsInstance(rmap.check(data, check_length=check_length), rmap.Packet)
                else:
                    with self.assertRaises(rmap.RMAPError) as raised:
                        rmap.check(data, check_length=check_length)
                    self.assertIs(raised.exception.status, status)
                    self.assertIn(status.name, str(raised.exception))

    def test_read_modify_write_length(self):
        command = bytearray(rmap.rmw_command(target=b"\xfe", reply=b"\x80", data=b"\x01\x02", mask=b"\x03\x04"))
        command[14] = 3  # data length field: 3 bytes of data and mask
        command[15] = rmap.crc(command[:15])
        command = bytes(command[:-2]) + bytes([rmap.crc(command[16:19])])
        self.assertIs(rmap.try_check(command)[0], rmap.Status.RMW_DATA_LENGTH_ERROR)

    def test_enums_carry_the_rmap_numbers(self):
        self.assertEqual(
            {status.name: int(status) for status in rmap.Status},
            dict(SUCCESS=0, GENERAL_ERROR=1, UNUSED_PACKET_TYPE=2, INVALID_KEY=3, INVALID_DATA_CRC=4,
                 EARLY_EOP=5, TOO_MUCH_DATA=6, EARLY_EEP=7, VERIFY_BUFFER_OVERRUN=9,
                 NOT_IMPLEMENTED_OR_NOT_AUTHORISED=10, RMW_DATA_LENGTH_ERROR=11,
                 INVALID_TARGET_LOGICAL_ADDRESS=12),
        )
        self.assertEqual(
            {kind.name: int(kind) for kind in rmap.PacketKind},
            dict(WRITE_COMMAND=0x60, WRITE_REPLY=0x20, READ_COMMAND=0x40, READ_REPLY=0x00,
                 READ_MODIFY_WRITE_COMMAND=0x50, READ_MODIFY_WRITE_REPLY=0x10, INVALID=0xFF),
        )


class PacketObjects(unittest.TestCase):
    def test_fields_are_copies_that_outlive_the_input(self):
        buffer = bytearray(WRITE)
        packet = rmap.check(buffer)
        buffer[:] = bytes(len(buffer))  # the input may be reused or freed at once
        buffer.extend(b"more")          # and resized: no view of it is left behind
        del buffer
        self.assertEqual(packet.data, b"\x01\x02\x03")
        self.assertEqual((packet.address, packet.transaction_id), (0x40, 7))
        self.assertIsInstance(packet.data, bytes)

    def test_packets_are_immutable(self):
        packet = rmap.check(WRITE)
        with self.assertRaises(dataclasses.FrozenInstanceError):
            packet.address = 0
        self.assertEqual(packet, rmap.check(bytes(WRITE)))

    def test_every_field_is_there(self):
        names = [field.name for field in dataclasses.fields(rmap.Packet)]
        self.assertEqual(
            names,
            ["kind", "target_address", "reply_address", "verify", "acknowledge", "increment", "key",
             "transaction_id", "extended_address", "address", "data", "mask", "status", "header_crc", "data_crc",
             "data_length", "warnings"],
        )

    def test_empty_data_is_bytes_where_the_kind_has_data(self):
        packet = rmap.check(rmap.read_reply(target=0xFE, reply=b"\x80"))
        self.assertEqual((packet.data, packet.data_crc), (b"", 0))

    def test_input_shapes(self):
        expected = rmap.check(WRITE)
        shapes = [bytearray(WRITE), memoryview(WRITE), memoryview(bytearray(b"..") + WRITE)[2:],
                  memoryview(bytes(x for b in WRITE for x in (b, 0)))[::2]]
        for shape in shapes:
            with self.subTest(type(shape).__name__):
                self.assertEqual(rmap.check(shape), expected)
        for wrong in ("text", 5, None, [0xFE]):
            with self.assertRaises(TypeError):
                rmap.check(wrong)


class NoCrash(unittest.TestCase):
    def test_every_cut_and_every_corrupted_byte(self):
        packets = [
            WRITE,
            rmap.write_reply(target=0xFE, reply=b"\x80"),
            rmap.read_command(target=b"\xfe", reply=b"\x01\x02\x03\x80", data_length=8),
            rmap.read_reply(target=0xFE, reply=b"\x80", data=b"\x01\x02"),
            rmap.rmw_command(target=b"\xfe", reply=b"\x80", data=b"\x01", mask=b"\x02"),
            rmap.rmw_reply(target=0xFE, reply=b"\x80", data=b"\x01"),
        ]
        for packet in packets:
            variants = [packet[:n] for n in range(len(packet) + 1)]
            variants += [packet[:i] + bytes([packet[i] ^ x]) + packet[i + 1:] for i in range(len(packet))
                         for x in (0x01, 0x80, 0xFF)]
            for variant in variants:
                for check_length in (False, True):
                    status, checked = rmap.try_check(variant, check_length)
                    self.assertIsInstance(status, rmap.Status)
                    if checked is not None:
                        self.assertIsInstance(checked.kind, rmap.PacketKind)
                        self.assertLessEqual(len(checked.data or b""), len(variant))

    @unittest.skipUnless(sys.maxsize > 2**32 and sys.platform.startswith("linux"), "needs a 64-bit Linux")
    def test_input_longer_than_32_bits(self):
        # Untouched pages of a private mapping cost nothing; only the packet's page is written.
        size = 2**32 + 16
        try:
            memory = mmap.mmap(-1, size, flags=mmap.MAP_PRIVATE | getattr(mmap, "MAP_NORESERVE", 0x4000))
        except (OSError, OverflowError, ValueError) as error:
            self.skipTest(f"cannot map 4 GiB: {error}")
        try:
            memory[: len(WRITE)] = WRITE
            self.assertEqual(rmap.check(memory).data, b"\x01\x02\x03")
            self.assertIs(rmap.try_check(memory, check_length=True)[0], rmap.Status.GENERAL_ERROR)
            memory[len(WRITE) - 1] ^= 1
            self.assertIs(rmap.try_check(memory)[0], rmap.Status.INVALID_DATA_CRC)
            self.assertIs(rmap.try_check(memory, check_length=True)[0], rmap.Status.GENERAL_ERROR)
        finally:
            memory.close()  # raises BufferError if a view of it were still held


class Crc(unittest.TestCase):
    def test_values(self):
        self.assertEqual(rmap.crc(b"\x01\x02\x03\x04"), 0x5D)
        self.assertEqual(rmap.crc(b""), 0)
        self.assertEqual(rmap.crc(bytearray(b"\x01\x02\x03\x04")), 0x5D)
        header = WRITE[:15]
        self.assertEqual(rmap.crc(header), WRITE[15])
        self.assertEqual(rmap.library_version(), 0x02000000)


if __name__ == "__main__":
    unittest.main()
