# SPDX-License-Identifier: MIT
"""Rejections that say why, warnings that leave the verdict alone, statuses that never raise, and
lengths that come from the buffer itself, not from len()."""

import unittest

import _support  # noqa: F401  (puts this source tree's package first)
import rmap


def _with(packet, offset, value):
    changed = bytearray(packet)
    changed[offset] = value
    return bytes(changed)


class LyingLength(bytes):
    """A bytes whose __len__ claims far more than it holds."""

    def __len__(self):
        return 1 << 30


class Diagnosis(unittest.TestCase):
    def test_rmap_error_carries_reason_and_offset(self):
        reply = rmap.read_reply(target=0xFE, reply=b"\x80", transaction_id=7, data=b"\xaa\xbb")
        good = reply[11]
        cases = [
            (_with(reply, 11, good ^ 1), False, "header CRC", 11,
             f"header CRC at offset 11 is 0x{good ^ 1:02X}, the header gives 0x{good:02X}"),
            (_with(reply, 1, 2), False, "protocol identifier", 1, "protocol identifier at offset 1 is 0x02, expected 0x01"),
            (_with(reply, 0, 0x1F), False, "initiator logical address", 0, None),
            (reply + b"\x00", True, "trailing bytes", len(reply), None),
            (reply[:5], False, "shortest packet", 5, "packet of 5 bytes is shorter than 8 bytes, the shortest packet"),
        ]
        for data, check_length, test, offset, reason in cases:
            with self.subTest(test=test):
                with self.assertRaises(rmap.RMAPError) as raised:
                    rmap.check(data, check_length)
                error = raised.exception
                self.assertEqual(error.diagnosis.test, test)
                self.assertEqual(error.offset, offset)
                self.assertEqual(error.status, rmap.try_check(data, check_length)[0])
                if reason is not None:
                    self.assertEqual(error.reason, reason)
                self.assertIn(error.reason, str(error))

    def test_fields_the_buffer_still_holds(self):
        command = rmap.write_command(target=b"\xfe", reply=b"\x80", transaction_id=0x0102, address=0x1000,
                                     data=b"\x01\x02\x03\x04")
        diagnosis = rmap.diagnose(command[:14])
        self.assertEqual(diagnosis.test, "header length")
        self.assertEqual(diagnosis.status, rmap.Status.EARLY_EOP)
        self.assertEqual(diagnosis.fields["transaction_id"], 0x0102)
        self.assertEqual(diagnosis.fields["address"], 0x1000)
        self.assertNotIn("data_length", diagnosis.fields)
        self.assertNotIn("header_crc", diagnosis.fields)
        self.assertEqual(rmap.diagnose(command).test, "none")
        self.assertEqual(rmap.diagnose(b"").fields, {})


class Warnings(unittest.TestCase):
    def test_flagged_without_changing_the_verdict(self):
        command = rmap.read_command(target=b"\xfe", reply=b"\x80", data_length=4)
        self.assertEqual(rmap.check(command).warnings, ())
        invalid = bytearray(command)
        invalid[2] = 0x40  # read command code 0000: no acknowledge, no increment
        invalid[15] = rmap.crc(bytes(invalid[:15]))
        packet = rmap.check(bytes(invalid), check_length=True)
        self.assertEqual(packet.warnings, ("invalid command code",))
        self.assertEqual(rmap.diagnose(bytes(invalid)).warnings, ("invalid command code",))
        reply = bytearray(rmap.write_reply(target=0xFE, reply=b"\x80"))
        reply[2] &= ~0x08
        reply[7] = rmap.crc(bytes(reply[:7]))
        self.assertEqual(rmap.check(bytes(reply)).warnings, ("reply without acknowledge",))


class Statuses(unittest.TestCase):
    def test_any_code_gives_a_status_without_raising(self):
        for code in (8, 13, 200, 255):
            with self.subTest(code=code):
                status = rmap.Status(code)
                self.assertEqual(int(status), code)
                self.assertIsNone(status.name)
                self.assertIs(rmap.Status(code), status)
        self.assertEqual(rmap.Status(3).name, "INVALID_KEY")
        self.assertEqual(rmap.RMAPError(200).status, 200)
        with self.assertRaises(ValueError):
            rmap.Status("x")


class Lengths(unittest.TestCase):
    def test_a_lying_len_never_reads_past_the_bytes(self):
        reply = rmap.write_reply(target=0xFE, reply=b"\x80", transaction_id=3)
        lying = LyingLength(reply)
        self.assertEqual(rmap.crc(lying), rmap.crc(reply))
        self.assertEqual(rmap.try_check(lying, True)[0], rmap.Status.SUCCESS)
        self.assertEqual(rmap.check(lying).transaction_id, 3)
        self.assertEqual(rmap.diagnose(lying).test, "none")
        self.assertEqual(rmap.write_command(target=LyingLength(b"\xfe"), reply=LyingLength(b"\x80"),
                                            data=LyingLength(b"\x01")),
                         rmap.write_command(target=b"\xfe", reply=b"\x80", data=b"\x01"))


if __name__ == "__main__":
    unittest.main()
