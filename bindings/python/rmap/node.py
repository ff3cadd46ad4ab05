# SPDX-License-Identifier: MIT
"""The node library (librmapnode) from Python: rmap.Target answers commands, rmap.Initiator tracks
transactions. Both are sans-I/O, as the library is: they take bytes and give bytes, and never open a
socket or read a clock; time is an argument, int nanoseconds on a clock that never goes back
(time.monotonic_ns() will do).

    initiator = rmap.Initiator()
    started = initiator.read(target=b"\\xfe", reply=b"\\x80", address=0x1000, data_length=4, now=0)
    # send started.command; for every packet received:
    event = initiator.receive(packet)
    if event.type == rmap.EventType.REPLY: print(event.data)

The library is found as librmap is (see rmap._native): the path in RMAP_NODE_LIBRARY; beside the loaded
librmap (the wheel, an installed prefix); the node library
beside the one named by RMAP_LIBRARY; the installed librmapnode.so.1; the newest build in this source
tree (build*/Node/).
"""

import ctypes
import ctypes.util
import enum
import os
import sys
import threading
import weakref
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable, List, Optional, Sequence, Tuple

from . import _native

__all__ = [
    "Access",
    "End",
    "Event",
    "EventType",
    "Initiator",
    "InitiatorCounters",
    "InitiatorError",
    "Region",
    "StartError",
    "Started",
    "Target",
]

ENVIRONMENT_VARIABLE = "RMAP_NODE_LIBRARY"
SONAME = "librmapnode.so.1"
MAJOR_VERSION = 1

_u8 = ctypes.c_uint8
_u32 = ctypes.c_uint32
_i32 = ctypes.c_int32
_u64 = ctypes.c_uint64
_P = _native.BytePointer
_PU32 = ctypes.POINTER(_u32)
_PU64 = ctypes.POINTER(_u64)


# ---- The C records -----------------------------------------------------------------


class _InitiatorConfig(ctypes.Structure):
    _fields_ = [("maxOutstanding", _u32), ("retainedCommandLength", _u32), ("firstTransactionID", _u32)]


class _InitiatorRequest(ctypes.Structure):
    _fields_ = [
        ("targetAddress", _P),
        ("targetAddressLength", _u32),
        ("replyAddress", _P),
        ("replyAddressLength", _u32),
        ("key", _u32),
        ("extendedAddress", _u32),
        ("address", _u32),
        ("incrementAddress", _u32),
        ("verifyBeforeWrite", _u32),
        ("acknowledge", _u32),
        ("timeout", _u64),
        ("retries", _u32),
        ("retryAnyKind", _u32),
        ("context", _u64),
        ("lenient", _u32),
    ]


class _InitiatorEvent(ctypes.Structure):
    _fields_ = [
        ("type", _i32),
        ("packetType", _i32),
        ("transactionID", _u32),
        ("status", _i32),
        ("data", _P),
        ("dataLength", _u32),
        ("attempts", _u32),
        ("context", _u64),
    ]


class _InitiatorCounters(ctypes.Structure):
    _fields_ = [
        ("started", _u64),
        ("replies", _u64),
        ("invalidReplies", _u64),
        ("timeouts", _u64),
        ("resends", _u64),
        ("cancelled", _u64),
        ("corrupt", _u64),
        ("notReplies", _u64),
        ("unmatched", _u64),
        ("mismatched", _u64),
        ("outstanding", _u32),
    ]


_ReadFunction = ctypes.CFUNCTYPE(_u8, ctypes.c_void_p, _u64, _P, _u32)
_WriteFunction = ctypes.CFUNCTYPE(_u8, ctypes.c_void_p, _u64, _P, _u32)


class _TargetRegion(ctypes.Structure):
    _fields_ = [
        ("extendedAddress", _u8),
        ("address", _u32),
        ("size", _u32),
        ("hasKey", _u8),
        ("key", _u8),
        ("access", _u32),
        ("alignment", _u32),
        ("wordWidth", _u32),
        ("backing", _u32),
        ("memory", _P),
        ("read", _ReadFunction),
        ("write", _WriteFunction),
        ("context", ctypes.c_void_p),
    ]


class _TargetConfig(ctypes.Structure):
    _fields_ = [
        ("logicalAddresses", _P),
        ("logicalAddressCount", _u32),
        ("defaultKey", _u8),
        ("verifyBufferSize", _u32),
        ("readBufferSize", _u32),
        ("replyToReservedPacketType", _u8),
        ("regions", ctypes.POINTER(_TargetRegion)),
        ("regionCount", _u32),
    ]


_PI = ctypes.c_void_p  # RMAP_Initiator * and RMAP_Target *, opaque
_PEvent = ctypes.POINTER(_InitiatorEvent)
_PRequest = ctypes.POINTER(_InitiatorRequest)

SIGNATURES = {
    "RMAP_NodeGetVersion": (_u32, []),
    "RMAP_InitiatorDefaultConfig": (None, [ctypes.POINTER(_InitiatorConfig)]),
    "RMAP_InitiatorCreate": (_PI, [ctypes.POINTER(_InitiatorConfig)]),
    "RMAP_InitiatorDestroy": (None, [_PI]),
    "RMAP_InitiatorStartWrite": (_i32, [_PI, _PRequest, _P, _u32, _u64, _P, _u32, _PU32, _PU32]),
    "RMAP_InitiatorStartRead": (_i32, [_PI, _PRequest, _u32, _u64, _P, _u32, _PU32, _PU32]),
    "RMAP_InitiatorStartReadModifyWrite": (_i32, [_PI, _PRequest, _P, _P, _u32, _u64, _P, _u32, _PU32, _PU32]),
    "RMAP_InitiatorReceive": (_i32, [_PI, _P, _u32, _PEvent]),
    "RMAP_InitiatorPoll": (_i32, [_PI, _u64, _PEvent]),
    "RMAP_InitiatorNextDeadline": (_i32, [_PI, _PU64]),
    "RMAP_InitiatorCancel": (_i32, [_PI, _u32]),
    "RMAP_InitiatorGetCounters": (None, [_PI, ctypes.POINTER(_InitiatorCounters)]),
    "RMAP_InitiatorLastNote": (ctypes.c_char_p, [_PI]),
    "RMAP_TargetCreate": (_PI, [ctypes.POINTER(_TargetConfig)]),
    "RMAP_TargetDestroy": (None, [_PI]),
    "RMAP_TargetHandlePacket": (_i32, [_PI, _P, _u32, _u32, _u64, _P, _u32, _PU32]),
    "RMAP_TargetCount": (_u64, [_PI, _i32]),
    "RMAP_TargetResetCounters": (None, [_PI]),
    "RMAP_TargetRegionMemory": (_P, [_PI, _u32]),
}


# ---- Finding the library ---------------------------------------------------------------


def _open(path):
    return _native.open_checked(path, SIGNATURES, "RMAP_NodeGetVersion", MAJOR_VERSION, "rmap node")


def _candidates():
    loaded = _native.library_path()  # the wheel and an installed prefix carry both libraries side by side
    if os.path.sep in loaded:
        for pattern in ("librmapnode.so.1", "librmapnode*.dylib", "rmapnode.dll"):
            yield from sorted(Path(loaded).resolve().parent.glob(pattern))
    named = os.environ.get(_native.ENVIRONMENT_VARIABLE)
    if named:  # a build's Library/librmap.so beside its Node/librmapnode.so
        for pattern in ("librmapnode.so*", "librmapnode*.dylib", "rmapnode.dll"):
            yield from sorted((Path(named).resolve().parent.parent / "Node").glob(pattern))
    if sys.platform.startswith("linux"):
        yield SONAME
    found = ctypes.util.find_library("rmapnode")
    if found:
        yield found
    root = Path(__file__).resolve().parents[3]
    built = {}
    for folder in ("build*/Node", "build*/*/Node"):
        for pattern in ("librmapnode.so*", "librmapnode*.dylib", "rmapnode.dll"):
            for path in root.glob(f"{folder}/{pattern}"):
                if path.is_file() and not _native._sanitized(path.parent.parent):
                    built.setdefault(path.resolve(), path)
    yield from sorted(built, key=lambda path: path.stat().st_mtime, reverse=True)


_lock = threading.Lock()
_library = None


def library():
    """The loaded node library, found on first use."""
    global _library
    if _library is not None:
        return _library
    with _lock:
        if _library is None:
            _library = _find()
    return _library


def _find():
    named = os.environ.get(ENVIRONMENT_VARIABLE)
    if named:
        try:
            return _open(named)
        except OSError as error:
            raise OSError(f"{ENVIRONMENT_VARIABLE}={named}: {error}") from None
    _native.library()  # the packet library first, from where RMAP_LIBRARY says
    failures = []
    for candidate in _candidates():
        try:
            return _open(candidate)
        except OSError as error:
            failures.append(f"{candidate}: {error}")
    tried = "; ".join(failures) if failures else "no candidate found"
    raise OSError(f"cannot load the rmap node library ({tried}); set {ENVIRONMENT_VARIABLE} to librmapnode's path")


# ---- Arguments ---------------------------------------------------------------------------


_integer = _native.integer


def _bytes(name, value):
    try:
        return bytes(memoryview(value))
    except TypeError:
        raise TypeError(f"{name} must be bytes, not {type(value).__name__}") from None


def _buffer(value):
    """A ctypes array holding value's bytes (at least one byte, so that the pointer is real)."""
    return (ctypes.c_uint8 * max(1, len(value))).from_buffer_copy(value or b"\0")


def _copy(pointer, length):
    """length bytes from pointer, as bytes."""
    if not length:
        return b""
    return (ctypes.c_char * length).from_address(ctypes.cast(pointer, ctypes.c_void_p).value).raw


def _now(now):
    return _integer("now", now, 0, 2**64 - 1)


# ---- Initiator ---------------------------------------------------------------------------


class StartError(enum.IntEnum):
    ARGUMENT = 1
    FULL = 2
    BUFFER = 3
    NOT_RETAINED = 4
    RETRY_KIND = 5


class EventType(enum.IntEnum):
    NONE = 0
    REPLY = 1
    INVALID_REPLY = 2
    TIMEOUT = 3
    RESEND = 4
    CORRUPT = 5
    NOT_A_REPLY = 6
    UNMATCHED = 7
    MISMATCHED = 8


_COMPLETING = (EventType.REPLY, EventType.INVALID_REPLY, EventType.TIMEOUT)


class InitiatorError(Exception):
    """A transaction did not start; error says why (a StartError)."""

    def __init__(self, error):
        self.error = StartError(error)
        super().__init__(f"the transaction did not start: {self.error.name}")


@dataclass(frozen=True)
class Started:
    transaction_id: int
    command: bytes  # path bytes first: send as it is


@dataclass(frozen=True)
class Event:
    """What a received packet or the passing of time did. REPLY, INVALID_REPLY and TIMEOUT end their
    transaction; RESEND carries the command to send again in data."""

    type: EventType
    packet_type: Any  # PacketKind: the command's (the received packet's when it completed nothing)
    transaction_id: int
    status: Optional[int]  # REPLY, INVALID_REPLY: the reply's status byte; CORRUPT: the check's status
    data: Optional[bytes]
    attempts: int
    context: Any
    # REPLY, INVALID_REPLY from receive(): why it does not fit ("asked for 16 bytes, the reply carries 2"),
    # or the warning of a lenient request; "" otherwise.
    note: str = ""

    @property
    def completes(self):
        return self.type in _COMPLETING


@dataclass(frozen=True)
class InitiatorCounters:
    started: int
    replies: int
    invalid_replies: int
    timeouts: int
    resends: int
    cancelled: int
    corrupt: int
    not_replies: int
    unmatched: int
    mismatched: int
    outstanding: int


class _Closable:
    """A native handle with close(): closed when collected or on leaving a with block; _live() refuses a closed one."""

    _noun = "handle"

    def __del__(self):
        self.close()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def _live(self):
        if not self._handle:
            raise ValueError(f"the {self._noun} is closed")
        return self._handle


class Initiator(_Closable):
    """Tracks up to max_outstanding transactions at once; see rmap_node.h for every rule. Not safe for
    concurrent use from several threads without a lock of the caller's."""

    _noun = "initiator"

    def __init__(self, max_outstanding=64, retained_command_length=64, first_transaction_id=0):
        config = _InitiatorConfig(
            _integer("max_outstanding", max_outstanding, 1, 65536),
            _integer("retained_command_length", retained_command_length, 0, 2**32 - 1),
            _integer("first_transaction_id", first_transaction_id, 0, 0xFFFF),
        )
        self._library = library()
        self._handle = self._library.RMAP_InitiatorCreate(ctypes.byref(config))
        if not self._handle:
            raise MemoryError("the initiator could not be allocated")
        self._contexts = {}  # transaction identifier: the caller's context

    def close(self):
        """Releases the initiator; also done when it is collected."""
        handle, self._handle = getattr(self, "_handle", None), None
        if handle:
            self._library.RMAP_InitiatorDestroy(handle)


    def _request(self, target, reply, key, extended_address, address, increment, verify, acknowledge, timeout,
                 retries, retry_any_kind, lenient):
        target = _bytes("target", target)
        reply = _bytes("reply", reply)
        if not target or not reply:
            raise ValueError("target and reply need at least the logical address")
        keep = (_buffer(target), _buffer(reply))
        request = _InitiatorRequest(
            ctypes.cast(keep[0], _P),
            len(target),
            ctypes.cast(keep[1], _P),
            len(reply),
            _integer("key", key, 0, 0xFF),
            _integer("extended_address", extended_address, 0, 0xFF),
            _integer("address", address, 0, 2**32 - 1),
            int(bool(increment)),
            int(bool(verify)),
            int(bool(acknowledge)),
            _integer("timeout", timeout, 0, 2**64 - 1),
            _integer("retries", retries, 0, 255),
            int(bool(retry_any_kind)),
            0,
            int(bool(lenient)),
        )
        return request, keep

    def _start(self, request, keep, context, call, room, tracked=True):
        buffer = (ctypes.c_uint8 * room)()
        length = _u32(0)
        identifier = _u32(0)
        result = call(ctypes.byref(request), buffer, room, ctypes.byref(length), ctypes.byref(identifier))
        del keep  # the addresses were read while the command was built
        if result != 0:
            raise InitiatorError(result)
        if context is not None and tracked:  # a write without acknowledgement is not outstanding
            self._contexts[identifier.value] = context
        return Started(identifier.value, bytes(buffer[: length.value]))

    def write(self, *, target, reply, data, address=0, now, extended_address=0, key=0, verify=False,
              acknowledge=True, increment=True, timeout=0, retries=0, retry_any_kind=False, lenient=False,
              context=None):
        """Starts a write of data; timeout in nanoseconds (0: none). Raises InitiatorError. With lenient, a
        reply whose instruction does not mirror the command's completes as a REPLY whose note warns of it."""
        data = _bytes("data", data)
        if len(data) > 0xFFFFFF:
            raise ValueError(f"data is {len(data)} bytes; at most 0xFFFFFF fit")
        request, keep = self._request(target, reply, key, extended_address, address, increment, verify, acknowledge,
                                      timeout, retries, retry_any_kind, lenient)
        data_ = _buffer(data)
        now = _now(now)
        return self._start(
            request, keep, context,
            lambda r, b, n, length, i: self._library.RMAP_InitiatorStartWrite(
                self._live(), r, ctypes.cast(data_, _P), len(data), now, ctypes.cast(b, _P), n, length, i),
            len(target) + len(reply) + len(data) + 32,
            tracked=bool(acknowledge),
        )

    def read(self, *, target, reply, data_length, address=0, now, extended_address=0, key=0, increment=True, timeout=0,
             retries=0, lenient=False, context=None):
        """Starts a read of data_length bytes; retries resend the same command after each timeout."""
        length = _integer("data_length", data_length, 0, 0xFFFFFF)
        request, keep = self._request(target, reply, key, extended_address, address, increment, False, True,
                                      timeout, retries, False, lenient)
        now = _now(now)
        return self._start(
            request, keep, context,
            lambda r, b, n, out, i: self._library.RMAP_InitiatorStartRead(
                self._live(), r, length, now, ctypes.cast(b, _P), n, out, i),
            len(target) + len(reply) + 32,
        )

    def rmw(self, *, target, reply, data, mask, address=0, now, extended_address=0, key=0, timeout=0, retries=0,
            retry_any_kind=False, lenient=False, context=None):
        """Starts a read-modify-write: data and mask of 0 to 4 bytes each, equally long."""
        data = _bytes("data", data)
        mask = _bytes("mask", mask)
        if len(data) > 4 or len(mask) != len(data):
            raise ValueError("data and mask must be 0 to 4 bytes each, equally long")
        request, keep = self._request(target, reply, key, extended_address, address, True, True, True, timeout,
                                      retries, retry_any_kind, lenient)
        data_, mask_ = _buffer(data), _buffer(mask)
        now = _now(now)
        return self._start(
            request, keep, context,
            lambda r, b, n, out, i: self._library.RMAP_InitiatorStartReadModifyWrite(
                self._live(), r, ctypes.cast(data_, _P), ctypes.cast(mask_, _P), len(data), now,
                ctypes.cast(b, _P), n, out, i),
            len(target) + len(reply) + 40,
        )

    def _event(self, native, note=""):
        kind = EventType(native.type)
        data = None
        if native.data:
            data = _copy(native.data, native.dataLength)
        elif kind == EventType.REPLY:
            data = b""
        received_only = kind in (EventType.CORRUPT, EventType.NOT_A_REPLY, EventType.UNMATCHED,
                                 EventType.MISMATCHED)
        context = None if received_only else self._contexts.get(native.transactionID)
        if kind in _COMPLETING:
            self._contexts.pop(native.transactionID, None)
        from . import PacketKind  # the package imports this module last

        return Event(kind, PacketKind(native.packetType), native.transactionID, None if native.status < 0 else native.status,
                     data, native.attempts, context, note)

    def receive(self, packet):
        """One received packet, from our logical address on (no path bytes in front)."""
        packet = _bytes("packet", packet)
        if len(packet) > 2**32 - 1:
            packet = packet[: 2**32 - 1]
        native = _InitiatorEvent()
        block = _buffer(packet)
        self._library.RMAP_InitiatorReceive(self._live(), ctypes.cast(block, _P), len(packet), ctypes.byref(native))
        return self._event(native, self._library.RMAP_InitiatorLastNote(self._live()).decode())

    def poll(self, now) -> List[Event]:
        """Every timeout and resend due at now, earliest first."""
        now = _now(now)
        events = []
        native = _InitiatorEvent()
        while self._library.RMAP_InitiatorPoll(self._live(), now, ctypes.byref(native)) != EventType.NONE:
            events.append(self._event(native))
        return events

    def next_deadline(self) -> Optional[int]:
        """When poll() next has something to give, or None when no transaction can expire."""
        deadline = _u64(0)
        if not self._library.RMAP_InitiatorNextDeadline(self._live(), ctypes.byref(deadline)):
            return None
        return deadline.value

    def cancel(self, transaction_id) -> bool:
        """Ends an outstanding transaction without an event; False when there was none."""
        transaction_id = _integer("transaction_id", transaction_id, 0, 0xFFFF)
        cancelled = bool(self._library.RMAP_InitiatorCancel(self._live(), transaction_id))
        if cancelled:
            self._contexts.pop(transaction_id, None)
        return cancelled

    @property
    def counters(self) -> InitiatorCounters:
        native = _InitiatorCounters()
        self._library.RMAP_InitiatorGetCounters(self._live(), ctypes.byref(native))
        return InitiatorCounters(*(getattr(native, name) for name, _ in _InitiatorCounters._fields_))


# ---- Target ------------------------------------------------------------------------------


class End(enum.IntEnum):
    """How a packet ended."""

    EOP = 0
    EEP = 1


class Access(enum.IntFlag):
    READ = 0x01
    WRITE = 0x02
    READ_MODIFY_WRITE = 0x04
    INCREMENT = 0x08
    SINGLE_ADDRESS = 0x10
    VERIFIED_WRITE_ONLY = 0x20
    ALL = 0x1F


@dataclass
class Region:
    """One memory region of a target: size bytes from the 40-bit address base. Backed by memory the
    target owns (the default), by memory lent (a writable buffer, e.g. a bytearray, that must outlive the
    target), or by read(address, length) -> bytes and write(address, data) callables, which may raise to
    fail the access (status 1)."""

    base: int
    size: int
    access: int = Access.ALL
    key: Optional[int] = None  # None: the target's default key
    alignment: int = 0
    word_width: int = 0
    memory: Any = None
    read: Optional[Callable[[int, int], bytes]] = None
    write: Optional[Callable[[int, bytes], None]] = None


class Target(_Closable):
    """A memory-backed RMAP target; see rmap_node.h for the order of its checks and what each writes.
    handle() gives the reply to send, or None."""

    _noun = "target"
    REPLY_CAPACITY_BEYOND_DATA = 25

    def __init__(self, *, logical_addresses: Sequence[int] = (0xFE,), default_key=0, regions: Sequence[Region] = (),
                 verify_buffer_size=0, read_buffer_size=0, reply_to_reserved_packet_type=False):
        addresses = bytes(_integer("logical_addresses", a, 32, 255) for a in logical_addresses)
        self._library = library()
        self._keep = []  # what the C side points at: lent buffers and callbacks
        natives = (_TargetRegion * max(1, len(regions)))()
        largest = 0
        for index, region in enumerate(regions):
            natives[index] = self._region(region)
            largest = max(largest, region.size)
        address_buffer = _buffer(addresses)
        config = _TargetConfig(
            ctypes.cast(address_buffer, _P), len(addresses),
            _integer("default_key", default_key, 0, 255),
            _integer("verify_buffer_size", verify_buffer_size, 0, 2**32 - 1),
            _integer("read_buffer_size", read_buffer_size, 0, 2**32 - 1),
            int(bool(reply_to_reserved_packet_type)),
            natives, len(regions),
        )
        self._handle = self._library.RMAP_TargetCreate(ctypes.byref(config))
        if not self._handle:
            raise ValueError("the target configuration was refused (overlapping or empty regions, a logical "
                             "address below 32, an alignment or word width not a power of two)")
        self._regions = list(regions)
        self._views = []  # weak references to the arrays behind the views memory() gave
        self._reply = (ctypes.c_uint8 * (min(largest, 0xFFFFFF) + self.REPLY_CAPACITY_BEYOND_DATA))()

    def _region(self, region):
        base = _integer("base", region.base, 0, 2**40 - 1)
        native = _TargetRegion()
        native.extendedAddress = base >> 32
        native.address = base & 0xFFFFFFFF
        native.size = _integer("size", region.size, 1, 2**32 - 1)
        native.hasKey = region.key is not None
        native.key = 0 if region.key is None else _integer("key", region.key, 0, 255)
        native.access = _integer("access", int(region.access), 0, 2**32 - 1)
        native.alignment = _integer("alignment", region.alignment, 0, 2**32 - 1)
        native.wordWidth = _integer("word_width", region.word_width, 0, 2**32 - 1)
        if region.read is not None or region.write is not None:
            if region.read is None or region.write is None:
                raise ValueError("a callback region needs both read and write")
            native.backing = 2
            native.read = self._reader(region.read)
            native.write = self._writer(region.write)
            self._keep += [native.read, native.write]
        elif region.memory is not None:
            view = memoryview(region.memory)
            if view.readonly or view.nbytes < region.size:
                raise ValueError("lent memory must be writable and hold size bytes")
            lent = (ctypes.c_uint8 * view.nbytes).from_buffer(view)
            self._keep.append(lent)
            native.backing = 1
            native.memory = ctypes.cast(lent, _P)
        else:
            native.backing = 0
        return native

    @staticmethod
    def _reader(function):
        def read(_context, address, out, length):
            try:
                data = bytes(function(address, length))
            except Exception:  # a failed access, answered with status 1
                return 0
            if len(data) != length:
                return 0
            ctypes.memmove(out, data, length)
            return 1

        return _ReadFunction(read)

    @staticmethod
    def _writer(function):
        def write(_context, address, data, length):
            try:
                function(address, _copy(data, length))
            except Exception:
                return 0
            return 1

        return _WriteFunction(write)

    def close(self):
        """Releases the target and the memory it owns; refused (BufferError) while a view that
        memory() gave is alive, as that memory would go with it."""
        if any(view() is not None for view in getattr(self, "_views", ())):
            raise BufferError("a view of the target's memory is still in use")
        handle, self._handle = getattr(self, "_handle", None), None
        if handle:
            self._library.RMAP_TargetDestroy(handle)


    def handle(self, packet, end=End.EOP, time=0) -> Tuple[int, Optional[bytes]]:
        """Handles one packet (from the target logical address on) that ended with end; returns
        (outcome, reply or None): outcome is a status code 0 to 12 or a discard code (0x100 on)."""
        packet = _bytes("packet", packet)
        block = _buffer(packet)
        length = _u32(0)
        outcome = self._library.RMAP_TargetHandlePacket(
            self._live(), ctypes.cast(block, _P), len(packet), int(End(end)), _now(time),
            ctypes.cast(self._reply, _P), len(self._reply), ctypes.byref(length))
        reply = bytes(self._reply[: length.value]) if length.value else None
        return outcome, reply

    def count(self, outcome) -> int:
        """How many packets had this outcome (a status code or a discard code), or a counter's value."""
        return self._library.RMAP_TargetCount(self._live(), _integer("outcome", outcome, -2**31, 2**31 - 1))

    def reset_counters(self):
        self._library.RMAP_TargetResetCounters(self._live())

    def memory(self, index) -> Optional[memoryview]:
        """The bytes backing region index (owned or lent) as a writable view, or None for a callback region.
        The view keeps the target alive; changing the bytes while another thread handles packets is a race."""
        index = _integer("index", index, 0, len(self._regions) - 1)
        pointer = self._library.RMAP_TargetRegionMemory(self._live(), index)
        if not pointer:
            return None
        array = (ctypes.c_uint8 * self._regions[index].size).from_address(ctypes.addressof(pointer.contents))
        array._target = self  # the memory lives as long as the target
        self._views = [view for view in self._views if view() is not None] + [weakref.ref(array)]
        return memoryview(array).cast("B")
