# SPDX-License-Identifier: MIT
"""rmap.Initiator and rmap.Target: what the classes add to the node library's C API (arguments
checked by name, contexts, bytes copied out, lifetimes), and the two talking to each other."""

import gc
import unittest

import _support  # noqa: F401  (puts this source tree's package first)
import rmap

TARGET = b"\x03\xfe"
REPLY = b"\x80"


def read_reply(transaction_id, data=b"", status=0):
    return rmap.read_reply(target=0xFE, reply=REPLY, transaction_id=transaction_id, data=data, status=status)


class InitiatorTransactions(unittest.TestCase):
    def test_a_read_builds_its_command_and_matches_its_reply(self):
        initiator = rmap.Initiator(first_transaction_id=0xFFFF)
        started = initiator.read(target=TARGET, reply=REPLY, address=0x1000, key=0x20, data_length=4, now=0,
                                 context={"why": "test"})
        self.assertEqual(started.transaction_id, 0xFFFF)
        command = rmap.check(started.command[1:], check_length=True)  # the router spends the path byte
        self.assertEqual((command.kind, command.address, command.key, command.data_length),
                         (rmap.PacketKind.READ_COMMAND, 0x1000, 0x20, 4))
        event = initiator.receive(read_reply(0xFFFF, b"\x01\x02\x03\x04"))
        self.assertEqual(event.type, rmap.EventType.REPLY)
        self.assertTrue(event.completes)
        self.assertEqual((event.status, event.data, event.context), (0, b"\x01\x02\x03\x04", {"why": "test"}))
        self.assertEqual(event.packet_type, rmap.PacketKind.READ_COMMAND)
        self.assertEqual(initiator.read(target=TARGET, reply=REPLY, data_length=1, now=0).transaction_id, 0)

    def test_what_completes_nothing_is_reported_and_counted(self):
        initiator = rmap.Initiator()
        started = initiator.write(target=TARGET, reply=REPLY, data=b"\xaa", now=0, context="mine")
        reply = rmap.write_reply(target=0xFE, reply=REPLY, transaction_id=started.transaction_id)
        cases = [
            (b"\x80\x01", rmap.EventType.CORRUPT),
            (started.command[1:], rmap.EventType.NOT_A_REPLY),
            (read_reply(started.transaction_id), rmap.EventType.MISMATCHED),
            (rmap.write_reply(target=0xFE, reply=REPLY, transaction_id=started.transaction_id + 1),
             rmap.EventType.UNMATCHED),
        ]
        for packet, expected in cases:
            with self.subTest(expected=expected.name):
                event = initiator.receive(packet)
                self.assertEqual(event.type, expected)
                self.assertIsNone(event.context)
        self.assertEqual(initiator.receive(bytearray(reply)).context, "mine")
        self.assertEqual(initiator.receive(reply).type, rmap.EventType.UNMATCHED)
        counters = initiator.counters
        self.assertEqual((counters.corrupt, counters.not_replies, counters.mismatched, counters.unmatched,
                          counters.replies, counters.outstanding), (1, 1, 1, 2, 1, 0))

    def test_timeouts_resend_then_expire_on_the_callers_clock(self):
        initiator = rmap.Initiator()
        started = initiator.read(target=TARGET, reply=REPLY, data_length=4, now=1000, timeout=500, retries=1,
                                 context=7)
        self.assertEqual(initiator.next_deadline(), 1500)
        self.assertEqual(initiator.poll(1499), [])
        (resend,) = initiator.poll(1500)
        self.assertEqual((resend.type, resend.data, resend.attempts, resend.context),
                         (rmap.EventType.RESEND, started.command, 2, 7))
        (timeout,) = initiator.poll(2000)
        self.assertEqual((timeout.type, timeout.context), (rmap.EventType.TIMEOUT, 7))
        self.assertIsNone(initiator.next_deadline())

    def test_refusals_name_their_reason(self):
        initiator = rmap.Initiator(max_outstanding=1, retained_command_length=0)
        with self.assertRaises(rmap.InitiatorError) as refused:
            initiator.read(target=TARGET, reply=REPLY, data_length=4, now=0, retries=1)
        self.assertEqual(refused.exception.error, rmap.StartError.NOT_RETAINED)
        with self.assertRaises(rmap.InitiatorError) as refused:
            initiator.write(target=TARGET, reply=REPLY, data=b"", now=0, retries=1)
        self.assertEqual(refused.exception.error, rmap.StartError.RETRY_KIND)
        first = initiator.read(target=TARGET, reply=REPLY, data_length=4, now=0)
        with self.assertRaises(rmap.InitiatorError) as refused:
            initiator.read(target=TARGET, reply=REPLY, data_length=4, now=0)
        self.assertEqual(refused.exception.error, rmap.StartError.FULL)
        self.assertTrue(initiator.cancel(first.transaction_id))
        self.assertFalse(initiator.cancel(first.transaction_id))
        for call, error in [
            (lambda: initiator.read(target=b"", reply=REPLY, data_length=4, now=0), ValueError),
            (lambda: initiator.read(target=TARGET, reply=REPLY, data_length=1 << 24, now=0), ValueError),
            (lambda: initiator.read(target=TARGET, reply=REPLY, data_length=4, now=-1), ValueError),
            (lambda: initiator.rmw(target=TARGET, reply=REPLY, data=b"\x01", mask=b"", now=0), ValueError),
            (lambda: initiator.write(target="fe", reply=REPLY, data=b"", now=0), TypeError),
            (lambda: rmap.Initiator(max_outstanding=0), ValueError),
        ]:
            with self.assertRaises(error):
                call()

    def test_a_closed_initiator_refuses_every_call(self):
        with rmap.Initiator() as initiator:
            pass
        with self.assertRaises(ValueError):
            initiator.poll(0)
        with self.assertRaises(ValueError):
            initiator.read(target=TARGET, reply=REPLY, data_length=4, now=0)
        initiator.close()  # twice is harmless
        gc.collect()


if __name__ == "__main__":
    unittest.main()
