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

    def test_a_reply_that_does_not_fit_completes_as_invalid_with_its_reason(self):
        initiator = rmap.Initiator()
        read = initiator.read(target=TARGET, reply=REPLY, data_length=16, now=0)
        event = initiator.receive(read_reply(read.transaction_id, b"\x01\x02"))
        self.assertEqual((event.type, event.status, event.data), (rmap.EventType.INVALID_REPLY, 0, None))
        self.assertEqual(event.note, "asked for 16 bytes, the reply carries 2")
        for lenient, expected in ((False, rmap.EventType.INVALID_REPLY), (True, rmap.EventType.REPLY)):
            with self.subTest(lenient=lenient):
                write = initiator.write(target=TARGET, reply=REPLY, data=b"\x01", now=0, lenient=lenient)
                event = initiator.receive(rmap.write_reply(target=0xFE, reply=REPLY, verify=True,
                                                           transaction_id=write.transaction_id))
                self.assertEqual(event.type, expected)
                self.assertIn("the verify bit differs", event.note)
        write = initiator.write(target=TARGET, reply=REPLY, data=b"\x01", now=0)
        event = initiator.receive(rmap.write_reply(target=0xFE, reply=REPLY, transaction_id=write.transaction_id))
        self.assertEqual((event.type, event.note), (rmap.EventType.REPLY, ""))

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


def write_command(transaction_id=1, address=0x1000, data=b"\x01\x02\x03\x04", **fields):
    return rmap.write_command(target=b"\xfe", reply=REPLY, transaction_id=transaction_id, address=address, data=data,
                              **fields)


class TargetRegions(unittest.TestCase):
    def test_owned_lent_and_callback_regions_each_take_a_write_and_give_a_read(self):
        lent = bytearray(16)
        registers = {}
        failing = []

        def read(address, length):
            if failing:
                raise OSError("bus error")
            return bytes(registers.get(address + i, 0) for i in range(length))

        def write(address, data):
            registers.update((address + i, byte) for i, byte in enumerate(data))

        target = rmap.Target(regions=[
            rmap.Region(base=0x1000, size=64),
            rmap.Region(base=0x2000, size=16, memory=lent),
            rmap.Region(base=0x3000, size=8, read=read, write=write),
        ])
        for address in (0x1000, 0x2000, 0x3000):
            with self.subTest(address=hex(address)):
                outcome, reply = target.handle(write_command(address=address))
                self.assertEqual(outcome, rmap.Status.SUCCESS)
                self.assertEqual(rmap.check(reply).status, 0)
                outcome, reply = target.handle(rmap.read_command(target=b"\xfe", reply=REPLY, transaction_id=2,
                                                                 address=address, data_length=4))
                self.assertEqual(rmap.check(reply).data, b"\x01\x02\x03\x04")
        self.assertEqual(target.memory(0)[:4].tobytes(), b"\x01\x02\x03\x04")
        self.assertEqual(lent[:4], b"\x01\x02\x03\x04")
        self.assertEqual(registers, {0x3000: 1, 0x3001: 2, 0x3002: 3, 0x3003: 4})
        self.assertIsNone(target.memory(2))
        failing.append(True)  # a callback that raises fails the access
        outcome, reply = target.handle(rmap.read_command(target=b"\xfe", reply=REPLY, address=0x3000, data_length=4))
        self.assertEqual((outcome, rmap.check(reply).status), (rmap.Status.GENERAL_ERROR, 1))
        self.assertEqual(target.count(rmap.Status.SUCCESS), 6)

    def test_what_is_discarded_gets_no_reply_and_is_counted(self):
        target = rmap.Target(regions=[rmap.Region(base=0, size=16)])
        damaged = bytearray(write_command(address=0))
        damaged[6] ^= 0xFF  # in the header: its CRC no longer holds
        self.assertEqual(target.handle(damaged), (0x102, None))
        outcome, reply = target.handle(write_command(address=0), end=rmap.End.EEP)
        self.assertEqual((outcome, rmap.check(reply).status), (rmap.Status.EARLY_EEP, rmap.Status.EARLY_EEP))
        self.assertEqual(target.memory(0)[:4].tobytes(), bytes(4))  # an early EEP writes nothing
        self.assertEqual(target.count(0x102), 1)
        target.reset_counters()
        self.assertEqual(target.count(0x102), 0)

    def test_a_configuration_the_library_refuses_raises(self):
        for regions in ([rmap.Region(base=0, size=16), rmap.Region(base=8, size=16)],
                        [rmap.Region(base=0, size=16, alignment=3)]):
            with self.assertRaises(ValueError):
                rmap.Target(regions=regions)
        with self.assertRaises(ValueError):
            rmap.Target(logical_addresses=[0x10])
        with self.assertRaises(ValueError):  # lent memory must be writable
            rmap.Target(regions=[rmap.Region(base=0, size=16, memory=bytes(16))])

    def test_memory_views_keep_the_target_and_refuse_its_closing(self):
        target = rmap.Target(regions=[rmap.Region(base=0, size=16)])
        view = target.memory(0)
        del target
        gc.collect()
        view[0] = 0xAB  # the target is still there
        self.assertEqual(view[0], 0xAB)
        target = view.obj._target
        with self.assertRaises(BufferError):
            target.close()
        del view
        gc.collect()
        target.close()
        with self.assertRaises(ValueError):
            target.handle(write_command())


class TargetAndInitiator(unittest.TestCase):
    def test_every_kind_round_trips(self):
        target = rmap.Target(regions=[rmap.Region(base=0x100, size=16)])
        initiator = rmap.Initiator()
        route = dict(target=b"\xfe", reply=REPLY, address=0x100, now=0)
        for started, data in [
            (initiator.write(data=b"\x0f\x0f", **route), b""),
            (initiator.rmw(data=b"\xff\xff", mask=b"\xf0\x0f", **route), b"\x0f\x0f"),
            (initiator.read(data_length=2, **route), b"\xff\x0f"),  # (mask AND data) OR (NOT mask AND old)
        ]:
            _, reply = target.handle(started.command)
            event = initiator.receive(reply)
            self.assertEqual((event.type, event.status, event.data), (rmap.EventType.REPLY, 0, data))


class Readme(unittest.TestCase):
    def test_the_target_and_initiator_script_prints_what_its_page_says(self):
        script = _support.doc_block("python", "# Target and initiator", page="docs/target-and-initiator.md")
        if script is None:
            self.skipTest("no docs/target-and-initiator.md next to this package")
        self.assertLessEqual(len(script.strip().splitlines()), 20)
        result = _support.run_python(script)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines(),
                         ["0 REPLY 0 b''", "1 REPLY 0 b'\\xca\\xfe'", "target memory: cafe outstanding: 0"])


if __name__ == "__main__":
    unittest.main()
