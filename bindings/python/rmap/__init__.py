# SPDX-License-Identifier: MIT
"""Build and check SpaceWire RMAP packets with the rmap shared library.

    import rmap
    command = rmap.write_command(target=b"\\xfe", reply=b"\\x80", address=0x1000, data=b"\\x01\\x02")
    packet = rmap.check(command)
    print(packet.kind.name, hex(packet.address), packet.data)

Builders take keyword arguments only and return the packet as bytes, path bytes and padding
included. Address strings (target of a command, reply) are bytes: the path bytes, then the
logical address (32 or more). In the three reply builders, target is the replying target's
logical address as an int. A wrong argument raises ValueError (TypeError for a wrong type)
naming it.

check() takes received bytes from the logical address that opens the header, that is without
path bytes or padding in front, and returns an immutable Packet whose fields are copies.
"""

import ctypes
import enum
from dataclasses import dataclass
from typing import Optional, Tuple

from . import _native

__all__ = [
    "Diagnosis",
    "Packet",
    "PacketKind",
    "RMAPError",
    "ReplyError",
    "Status",
    "check",
    "crc",
    "diagnose",
    "library_version",
    "read_command",
    "read_reply",
    "rmw_command",
    "rmw_reply",
    "try_check",
    "write_command",
    "write_reply",
]


class PacketKind(enum.IntEnum):
    """Packet type codes, as the instruction byte gives them."""

    WRITE_COMMAND = 0x60
    WRITE_REPLY = 0x20
    READ_COMMAND = 0x40
    READ_REPLY = 0x00
    READ_MODIFY_WRITE_COMMAND = 0x50
    READ_MODIFY_WRITE_REPLY = 0x10
    INVALID = 0xFF


class Status(enum.IntEnum):
    """Results of the check and a reply's status field, numbered as the RMAP status codes. A code
    without a name (8, 13 to 255: a reply may carry any byte) never raises: Status(200) is a
    member whose value is 200 and whose name is None."""

    SUCCESS = 0
    GENERAL_ERROR = 1
    UNUSED_PACKET_TYPE = 2
    INVALID_KEY = 3
    INVALID_DATA_CRC = 4
    EARLY_EOP = 5
    TOO_MUCH_DATA = 6
    EARLY_EEP = 7
    VERIFY_BUFFER_OVERRUN = 9
    NOT_IMPLEMENTED_OR_NOT_AUTHORISED = 10
    RMW_DATA_LENGTH_ERROR = 11
    INVALID_TARGET_LOGICAL_ADDRESS = 12

    @property
    def words(self) -> str:
        """The status in words ("invalid key"), as the tool prints it; "" for a code without a name."""
        node = _native.node_library()
        if node is not None:
            return node.RMAP_GetStatusName(int(self)).decode()
        return (self.name or "").lower().replace("_", " ")

    @classmethod
    def _missing_(cls, value):
        if not isinstance(value, int) or isinstance(value, bool):
            return None
        member = int.__new__(cls, value)
        member._name_ = None
        member._value_ = value
        return cls._value2member_map_.setdefault(value, member)


class RMAPError(Exception):
    """A packet failed the check. status is the RMAP status; reason says which test failed, where,
    what it found and what it expected ("header CRC at offset 11 is 0x35, the header gives 0x34"),
    offset is the byte it looked at and diagnosis the whole Diagnosis. reason, offset and
    diagnosis are None when the node library (librmapnode) is not available."""

    def __init__(self, status, diagnosis=None):
        self.status = Status(status)
        self.diagnosis = diagnosis
        self.reason = diagnosis.reason if diagnosis is not None else None
        self.offset = diagnosis.offset if diagnosis is not None else None
        text = f"packet rejected: {self.status.name} ({int(self.status)})"
        super().__init__(f"{text}: {self.reason}" if self.reason else text)


class ReplyError(RMAPError):
    """The target answered with an error status (status, an rmap.Status): the command reached it and
    was refused, "the target replied with status 3 (invalid key)". An RMAPError, whose reason is the
    status in words."""

    def __init__(self, status):
        super().__init__(status)
        self.reason = self.status.words or None
        words = f" ({self.reason})" if self.reason else ""
        self.args = (f"the target replied with status {int(self.status)}{words}",)


@dataclass(frozen=True)
class Diagnosis:
    """Why check() gives its verdict: the test that failed (test, its name; "none" when the packet
    is accepted), the byte it looked at (offset; for a length test the buffer length), what was
    found there and what was expected, a one-line reason, the warnings, and every field whose bytes
    the buffer held (fields: name to value)."""

    status: Status
    test: str
    offset: int
    found: int
    expected: int
    reason: str
    warnings: Tuple[str, ...]
    fields: dict


_COMMANDS = frozenset({PacketKind.WRITE_COMMAND, PacketKind.READ_COMMAND, PacketKind.READ_MODIFY_WRITE_COMMAND})
_WITH_DATA = frozenset(
    {
        PacketKind.WRITE_COMMAND,
        PacketKind.READ_REPLY,
        PacketKind.READ_MODIFY_WRITE_COMMAND,
        PacketKind.READ_MODIFY_WRITE_REPLY,
    }
)


@dataclass(frozen=True)
class Packet:
    """A checked packet. Fields a kind does not have are None.

    target_address and reply_address are as received: a command's target address is its target
    logical address alone, its reply address is the reply address field (leading zeros included)
    followed by the initiator logical address; a reply's are the two logical addresses alone.
    data of a read-modify-write command is the data half, mask the mask half. data_length is the
    number of bytes a read command asks for.
    """

    kind: PacketKind
    target_address: bytes
    reply_address: bytes
    verify: bool
    acknowledge: bool
    increment: bool
    key: Optional[int]
    transaction_id: int
    extended_address: Optional[int]
    address: Optional[int]
    data: Optional[bytes]
    mask: Optional[bytes]
    status: Optional[int]
    header_crc: int
    data_crc: Optional[int]
    data_length: Optional[int]
    # Names of what the standard calls invalid but the check accepts ("invalid command code",
    # "reply without acknowledge"); () when none, None without the node library.
    warnings: Optional[Tuple[str, ...]] = None


# ---- Passing bytes to the library --------------------------------------------------

_MAX_U32 = 0xFFFFFFFF
_MAX_DATA = 0xFFFFFF
_MAX_REPLY_ADDRESS = 13
_NOTHING = (ctypes.c_uint8 * 1)()  # an empty input still gets a real pointer


class _Borrowed:
    """A pointer to a bytes-like object's bytes, valid while this object lives. Bytes and
    writable contiguous buffers are used in place; anything else is copied first.

    Pointers are made from plain addresses: ctypes.cast of a ctypes object would tie the two
    objects in a reference cycle and keep the caller's buffer exported until the next garbage
    collection, so that a bytearray could not be resized nor an mmap closed."""

    __slots__ = ("pointer", "length", "_address", "_keep")

    def __init__(self, name, value):
        if not isinstance(value, bytes):
            try:
                view = memoryview(value)
            except TypeError:
                raise TypeError(f"{name} must be bytes, not {type(value).__name__}") from None
            if view.readonly or not view.c_contiguous:
                value = view.tobytes()
            else:
                self.length = view.nbytes
                self._keep = (ctypes.c_uint8 * self.length).from_buffer(view) if self.length else _NOTHING
                self._address = ctypes.addressof(self._keep)
                self.pointer = ctypes.cast(self._address, _native.BytePointer)
                return
        self.length = memoryview(value).nbytes  # never len(): a subclass may lie
        if self.length:
            self._keep = ctypes.c_char_p(value)  # refers to value's own bytes, no copy
            self._address = ctypes.c_void_p.from_buffer(self._keep).value
        else:
            self._keep = _NOTHING
            self._address = ctypes.addressof(_NOTHING)
        self.pointer = ctypes.cast(self._address, _native.BytePointer)

    def at(self, offset):
        """A pointer offset bytes in."""
        return ctypes.cast(self._address + offset, _native.BytePointer)

    def last(self):
        return self.pointer[self.length - 1]


def _copy(pointer, length):
    """length bytes from pointer, as bytes (ctypes.string_at counts in a C int, so not that)."""
    if not length:
        return b""
    return (ctypes.c_char * length).from_address(ctypes.addressof(pointer.contents)).raw


_integer = _native.integer


def _flag(name, value):
    if isinstance(value, bool):
        return int(value)
    return _integer(name, value, 0, 1, "True, False, 0 or 1")


def _address(name, value, reply):
    borrowed = _Borrowed(name, value)
    if borrowed.length == 0:
        raise ValueError(f"{name} is empty; it needs at least the logical address")
    if reply and borrowed.length > _MAX_REPLY_ADDRESS:
        raise ValueError(f"{name} is {borrowed.length} bytes; a reply address holds at most 13")
    if borrowed.length > _MAX_U32:
        raise ValueError(f"{name} is longer than {_MAX_U32} bytes")
    if borrowed.last() < 32:
        raise ValueError(f"{name} ends in {borrowed.last():#04x}; its last byte, the logical address, must be 32 or more")
    return borrowed


def _data(name, value, most):
    borrowed = _Borrowed(name, value)
    if borrowed.length > most:
        raise ValueError(f"{name} is {borrowed.length} bytes; at most {most} fit")
    return borrowed


def _alignment(value):
    return _integer("alignment", value, 1, 127)


def _logical_address(name, value):
    return _integer(name, value, 32, 255, "a logical address, 32 to 255")


def _command_header(key, transaction_id, address, extended_address):
    """The key, transaction identifier, address and extended address of a command, checked in that order."""
    return (
        _integer("key", key, 0, 0xFF),
        _integer("transaction_id", transaction_id, 0, 0xFFFF),
        _integer("address", address, 0, _MAX_U32),
        _integer("extended_address", extended_address, 0, 0xFF),
    )


def _build(function_name, length_of, *arguments, alignment):
    """Calls one Build function, copies the packet out and frees the library's buffer at once."""
    library = _native.library()
    length = ctypes.c_uint32(0)
    buffer = getattr(library, function_name)(*arguments, ctypes.byref(length), None, alignment)
    if not buffer:
        if length_of() == 0:
            raise ValueError(f"target makes the packet longer than {_MAX_U32} bytes")
        raise MemoryError("the library could not allocate the packet")
    try:
        return _copy(buffer, length.value)
    finally:
        library.RMAP_FreeBuffer(buffer)


# ---- Builders ----------------------------------------------------------------------


def write_command(
    *,
    target,
    reply,
    data=b"",
    key=0,
    transaction_id=0,
    address=0,
    extended_address=0,
    verify=False,
    acknowledge=True,
    increment=True,
    alignment=1,
):
    """A write command carrying data (at most 0xFFFFFF bytes) to address."""
    target_ = _address("target", target, reply=False)
    reply_ = _address("reply", reply, reply=True)
    flags = (_flag("verify", verify), _flag("acknowledge", acknowledge), _flag("increment", increment))
    header = _command_header(key, transaction_id, address, extended_address)
    data_ = _data("data", data, _MAX_DATA)
    alignment = _alignment(alignment)
    return _build(
        "RMAP_BuildWriteCommandPacket",
        lambda: _native.library().RMAP_CalculateWriteCommandPacketLength(
            target_.length, reply_.length, data_.length, alignment
        ),
        target_.pointer,
        target_.length,
        reply_.pointer,
        reply_.length,
        *flags,
        *header,
        data_.pointer,
        data_.length,
        alignment=alignment,
    )


def write_reply(*, target, reply, status=0, transaction_id=0, verify=False, increment=True, alignment=1):
    """The write reply that target (the replying target's logical address) sends along reply."""
    reply_ = _address("reply", reply, reply=True)
    target = _logical_address("target", target)
    verify = _flag("verify", verify)
    increment = _flag("increment", increment)
    status = _integer("status", status, 0, 0xFF)
    transaction_id = _integer("transaction_id", transaction_id, 0, 0xFFFF)
    alignment = _alignment(alignment)
    return _build(
        "RMAP_BuildWriteReplyPacket",
        lambda: 1,
        reply_.pointer,
        reply_.length,
        target,
        verify,
        increment,
        status,
        transaction_id,
        alignment=alignment,
    )


def read_command(
    *,
    target,
    reply,
    data_length,
    key=0,
    transaction_id=0,
    address=0,
    extended_address=0,
    increment=True,
    alignment=1,
):
    """A read command asking for data_length (at most 0xFFFFFF) bytes from address."""
    target_ = _address("target", target, reply=False)
    reply_ = _address("reply", reply, reply=True)
    increment = _flag("increment", increment)
    header = _command_header(key, transaction_id, address, extended_address)
    data_length = _integer("data_length", data_length, 0, _MAX_DATA)
    alignment = _alignment(alignment)
    return _build(
        "RMAP_BuildReadCommandPacket",
        lambda: _native.library().RMAP_CalculateReadCommandPacketLength(target_.length, reply_.length, alignment),
        target_.pointer,
        target_.length,
        reply_.pointer,
        reply_.length,
        increment,
        *header,
        data_length,
        alignment=alignment,
    )


def read_reply(*, target, reply, data=b"", status=0, transaction_id=0, increment=True, alignment=1):
    """The read reply carrying data (at most 0xFFFFFF bytes) from target along reply."""
    reply_ = _address("reply", reply, reply=True)
    target = _logical_address("target", target)
    increment = _flag("increment", increment)
    status = _integer("status", status, 0, 0xFF)
    transaction_id = _integer("transaction_id", transaction_id, 0, 0xFFFF)
    data_ = _data("data", data, _MAX_DATA)
    alignment = _alignment(alignment)
    return _build(
        "RMAP_BuildReadReplyPacket",
        lambda: 1,
        reply_.pointer,
        reply_.length,
        target,
        increment,
        status,
        transaction_id,
        data_.pointer,
        data_.length,
        alignment=alignment,
    )


def rmw_command(
    *, target, reply, data=b"", mask=b"", key=0, transaction_id=0, address=0, extended_address=0, alignment=1
):
    """A read-modify-write command: data and mask of 0 to 4 bytes each, equally long."""
    target_ = _address("target", target, reply=False)
    reply_ = _address("reply", reply, reply=True)
    header = _command_header(key, transaction_id, address, extended_address)
    data_ = _data("data", data, 4)
    mask_ = _Borrowed("mask", mask)
    if mask_.length != data_.length:
        raise ValueError(f"mask is {mask_.length} bytes; it must be as long as data ({data_.length})")
    alignment = _alignment(alignment)
    both = 2 * data_.length  # the library takes data and mask as one length
    return _build(
        "RMAP_BuildReadModifyWriteCommandPacket",
        lambda: _native.library().RMAP_CalculateReadModifyWriteCommandPacketLength(
            target_.length, reply_.length, both, alignment
        ),
        target_.pointer,
        target_.length,
        reply_.pointer,
        reply_.length,
        *header,
        both,
        data_.pointer,
        mask_.pointer,
        alignment=alignment,
    )


def rmw_reply(*, target, reply, data=b"", status=0, transaction_id=0, alignment=1):
    """The read-modify-write reply carrying the 0 to 4 bytes read, from target along reply."""
    reply_ = _address("reply", reply, reply=True)
    target = _logical_address("target", target)
    status = _integer("status", status, 0, 0xFF)
    transaction_id = _integer("transaction_id", transaction_id, 0, 0xFFFF)
    data_ = _data("data", data, 4)
    alignment = _alignment(alignment)
    return _build(
        "RMAP_BuildReadModifyWriteReplyPacket",
        lambda: 1,
        reply_.pointer,
        reply_.length,
        target,
        status,
        transaction_id,
        data_.length,
        data_.pointer,
        alignment=alignment,
    )


# ---- CRC and check -----------------------------------------------------------------


def crc(data):
    """The RMAP CRC-8 of data."""
    borrowed = _Borrowed("data", data)
    library = _native.library()
    value, done = 0, 0
    while done < borrowed.length:  # the library counts in 32 bits; longer input goes in pieces
        length = min(borrowed.length - done, _MAX_U32)
        value = library.RMAP_CalculateCRCWithSeed(borrowed.at(done), length, value)
        done += length
    return value


def library_version():
    """The loaded library's version, 0x02000000 for 2.0.0."""
    return _native.library().RMAP_GetVersion()


def try_check(data, check_length=False) -> Tuple[Status, Optional[Packet]]:
    """As check(), but returns (status, packet), packet being None unless status is SUCCESS."""
    borrowed = _Borrowed("data", data)
    library = _native.library()
    record = _native.RMAP_Packet()
    exact = bool(check_length)
    if borrowed.length <= _MAX_U32:
        result = library.RMAP_CheckPacketValid(borrowed.pointer, borrowed.length, ctypes.byref(record), int(exact))
    else:
        # No packet is this long: it lies in the first 2**32 - 1 bytes and the rest is trailing,
        # which with check_length fails before the data CRC and data length are judged.
        result = library.RMAP_CheckPacketValid(borrowed.pointer, _MAX_U32, ctypes.byref(record), 0)
        if exact and result in (Status.SUCCESS, Status.INVALID_DATA_CRC, Status.RMW_DATA_LENGTH_ERROR):
            result = Status.GENERAL_ERROR
    if result != Status.SUCCESS:
        return Status(result), None
    # The record points into data's bytes, which borrowed keeps alive until every field is copied out.
    return Status.SUCCESS, _describe(library, record, borrowed)


def check(data, check_length=False) -> Packet:
    """Checks data as one RMAP packet, from its opening logical address on; raises RMAPError.
    With check_length, bytes after the end of the packet are an error."""
    status, packet = try_check(data, check_length)
    if packet is None:
        raise RMAPError(status, diagnose(data, check_length) if _native.node_library() else None)
    return packet


_FIELD_BITS = (
    (0x001, "kind", lambda d: PacketKind(d.packetType)),
    (0x001, "instruction", lambda d: d.instruction),
    (0x001, "protocol_identifier", lambda d: d.protocolIdentifier),
    (0x001, "key_or_status", lambda d: d.keyOrStatus),
    (0x002, "target_logical_address", lambda d: d.targetLogicalAddress),
    (0x004, "initiator_logical_address", lambda d: d.initiatorLogicalAddress),
    (0x008, "transaction_id", lambda d: d.transactionID),
    (0x010, "extended_address", lambda d: d.extendedAddress),
    (0x020, "address", lambda d: d.address),
    (0x040, "reserved", lambda d: d.reserved),
    (0x080, "data_length", lambda d: d.dataLength),
    (0x100, "header_crc", lambda d: d.headerCRC),
    (0x100, "computed_header_crc", lambda d: d.computedHeaderCRC),
    (0x200, "data_crc", lambda d: d.dataCRC),
    (0x200, "computed_data_crc", lambda d: d.computedDataCRC),
)


def _warning_names(node, bits):
    return tuple(node.RMAP_GetWarningName(1 << i).decode() for i in range(32) if bits >> i & 1)


def diagnose(data, check_length=False) -> Diagnosis:
    """Explains the verdict check() gives data: which test failed, where, and what the bytes say.
    Needs the node library (librmapnode); raises OSError without it."""
    node = _native.node_library()
    if node is None:
        raise OSError("the rmap node library (librmapnode) was not found; set RMAP_NODE_LIBRARY to its path")
    borrowed = _Borrowed("data", data)
    raw = _native.RMAP_Diagnosis()
    # No packet is 2**32 - 1 bytes long: the first that many hold it, the rest is trailing.
    node.RMAP_DiagnosePacket(borrowed.pointer, min(borrowed.length, _MAX_U32), int(bool(check_length)), raw)
    return Diagnosis(
        status=Status(raw.status),
        test=node.RMAP_GetTestName(raw.test).decode(),
        offset=raw.offset,
        found=raw.found,
        expected=raw.expected,
        reason=raw.message.decode(errors="replace"),
        warnings=_warning_names(node, raw.warnings),
        fields={name: read(raw) for bit, name, read in _FIELD_BITS if raw.fields & bit},
    )


def _describe(library, fields, borrowed):
    record = ctypes.byref(fields)
    kind = PacketKind(library.RMAP_GetPacketType(record))
    command = kind in _COMMANDS
    length = ctypes.c_uint32(0)
    target_address = _copy(library.RMAP_GetTargetAddress(record, ctypes.byref(length)), length.value)
    reply_address = _copy(library.RMAP_GetReplyAddress(record, ctypes.byref(length)), length.value)
    extended = ctypes.c_uint8(0)
    address = library.RMAP_GetAddress(record, ctypes.byref(extended))
    data = data_crc = mask = None
    if kind in _WITH_DATA:
        data = _copy(library.RMAP_GetData(record, ctypes.byref(length)), length.value)
        data_crc = library.RMAP_GetDataCRC(record)
    if kind == PacketKind.READ_MODIFY_WRITE_COMMAND:
        mask_length = ctypes.c_uint8(0)
        mask = _copy(library.RMAP_GetMask(record, ctypes.byref(mask_length)), mask_length.value)
    return Packet(
        kind=kind,
        target_address=target_address,
        reply_address=reply_address,
        verify=bool(library.RMAP_GetVerifyBeforeWrite(record)),
        acknowledge=bool(library.RMAP_GetPerformAcknowledgement(record)),
        increment=bool(library.RMAP_GetIncrementAddress(record)),
        key=library.RMAP_GetKey(record) if command else None,
        transaction_id=library.RMAP_GetTransactionID(record),
        extended_address=extended.value if command else None,
        address=address if command else None,
        data=data,
        mask=mask,
        status=None if command else library.RMAP_GetStatus(record),
        header_crc=library.RMAP_GetHeaderCRC(record),
        data_crc=data_crc,
        data_length=fields.dataLength if kind == PacketKind.READ_COMMAND else None,
        warnings=_warnings_of(borrowed),
    )


def _warnings_of(borrowed):
    node = _native.node_library()
    if node is None:
        return None
    return _warning_names(node, node.RMAP_GetPacketWarnings(borrowed.pointer, min(borrowed.length, _MAX_U32)))


# The node library's classes (librmapnode), loaded on first use as the packet library is.
from .node import (  # noqa: E402
    Access,
    End,
    Event,
    EventType,
    Initiator,
    InitiatorCounters,
    InitiatorError,
    Region,
    Started,
    StartError,
    Target,
)

__all__ += ["Access", "End", "Event", "EventType", "Initiator", "InitiatorCounters", "InitiatorError", "Region",
            "Started", "StartError", "Target"]

# SpaceWire packets over TCP (SSDTP2, GRESB) around the node library's codecs, target and initiator.
from .link import Client, TargetServer, connect, serve_target  # noqa: E402

__all__ += ["Client", "TargetServer", "connect", "serve_target"]

from .faults import Proxy  # noqa: E402

__all__ += ["Proxy"]

from .regmap import Device, MapError, RegisterMap  # noqa: E402

__all__ += ["Device", "MapError", "RegisterMap"]
