# SPDX-License-Identifier: MIT
"""The conformance suite (librmapconformance) from Python: judge any RMAP target by what it answers.

    import rmap.conformance
    results = rmap.conformance.run("127.0.0.1:10030", region=(0x1000, 4096), unmapped=[0x2000])
    for r in results.cases:
        print(r.identifier, r.verdict.name, r.reason)

run() takes a "HOST:PORT" (reached through the link library's raw packet mode, with protocol=
"ssdtp2" or "gresb") or a transport: any object with send(packet: bytes, eep: bool) and
receive(timeout: float), which returns (packet: bytes, eep: bool), or None when nothing came within
timeout seconds, and raises ConnectionError (or EOFError) when the connection is gone. So a user's
own interface driver or a simulator works as well as a socket.

The library is found from RMAP_CONFORMANCE_LIBRARY, beside the node library (a wheel, an install),
in the build tree the node library came from, or installed (librmapconformance.so.1); the link
library (for a HOST:PORT) likewise, from RMAP_LINK_LIBRARY.
"""

import ctypes
import ctypes.util
import enum
import os
import threading
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Iterable, List, Optional, Tuple

from . import _native, link, node

__all__ = ["Case", "CaseResult", "Results", "Verdict", "cases", "matches", "run"]

_u8 = ctypes.c_uint8
_u32 = ctypes.c_uint32
_i32 = ctypes.c_int32
_u64 = ctypes.c_uint64
_P = ctypes.POINTER(ctypes.c_uint8)
MAX_UNMAPPED = 16


class _Case(ctypes.Structure):
    _fields_ = [("identifier", ctypes.c_char_p), ("description", ctypes.c_char_p), ("clause", ctypes.c_char_p)]


class _Config(ctypes.Structure):
    _fields_ = [
        ("targetLogicalAddress", _u8),
        ("key", _u8),
        ("initiatorLogicalAddress", _u8),
        ("carriesEEP", _u8),
        ("regionBase", _u64),
        ("regionSize", _u32),
        ("unmapped", _u64 * MAX_UNMAPPED),
        ("unmappedCount", _u32),
        ("verifyBufferSize", _u32),
        ("replyPath", _P),
        ("replyPathLength", _u32),
        ("timeout", _u64),
        ("only", ctypes.c_char_p),
    ]


class _Action(ctypes.Structure):
    _fields_ = [("kind", _i32), ("endMarker", _u32), ("packet", _P), ("length", _u32), ("deadline", _u64)]


class _Result(ctypes.Structure):
    _fields_ = [
        ("identifier", ctypes.c_char_p),
        ("description", ctypes.c_char_p),
        ("clause", ctypes.c_char_p),
        ("verdict", _i32),
        ("reason", ctypes.c_char_p),
        ("started", _u64),
        ("finished", _u64),
    ]


class _Summary(ctypes.Structure):
    _fields_ = [
        ("state", _i32),
        ("passed", _u32),
        ("failed", _u32),
        ("skipped", _u32),
        ("notRun", _u32),
        ("restored", _u32),
        ("reason", ctypes.c_char_p),
        ("packetsSent", _u64),
        ("packetsReceived", _u64),
        ("unexpectedPackets", _u64),
    ]


_PE = ctypes.c_void_p
SIGNATURES = {
    "RMAP_ConformanceCaseCount": (_u32, []),
    "RMAP_ConformanceGetCase": (_i32, [_u32, ctypes.POINTER(_Case)]),
    "RMAP_ConformanceMatches": (_i32, [ctypes.c_char_p, ctypes.c_char_p]),
    "RMAP_ConformanceDefaultConfig": (None, [ctypes.POINTER(_Config)]),
    "RMAP_ConformanceCreate": (_PE, [ctypes.POINTER(_Config), ctypes.POINTER(ctypes.c_char_p)]),
    "RMAP_ConformanceDestroy": (None, [_PE]),
    "RMAP_ConformanceNext": (_i32, [_PE, _u64, ctypes.POINTER(_Action)]),
    "RMAP_ConformanceReceive": (None, [_PE, _P, _u32, _u32, _u64]),
    "RMAP_ConformanceTimeout": (None, [_PE, _u64]),
    "RMAP_ConformanceClosed": (None, [_PE, ctypes.c_char_p, _u64]),
    "RMAP_ConformanceResultCount": (_u32, [_PE]),
    "RMAP_ConformanceGetResult": (_i32, [_PE, _u32, ctypes.POINTER(_Result)]),
    "RMAP_ConformanceGetSummary": (None, [_PE, ctypes.POINTER(_Summary)]),
}

_SEND, _WAIT, _DONE = 1, 2, 3
_CANNOT_RUN = 2


class Verdict(enum.IntEnum):
    PASS = 0
    FAIL = 1
    SKIP = 2
    NOT_RUN = 3


@dataclass(frozen=True)
class Case:
    identifier: str
    description: str
    clause: str


@dataclass(frozen=True)
class CaseResult:
    identifier: str
    description: str
    clause: str
    verdict: Verdict
    reason: str  # the first thing that differed, or why skipped; "" on a pass
    seconds: float


@dataclass(frozen=True)
class Results:
    cases: List[CaseResult]
    can_run: bool  # False: the target did not answer the first plain read, or the connection closed
    restored: bool  # the saved bytes were written back
    reason: str  # why it cannot run, or why the restore failed; else ""

    @property
    def failed(self) -> List[CaseResult]:
        return [c for c in self.cases if c.verdict in (Verdict.FAIL, Verdict.NOT_RUN)]

    @property
    def ok(self) -> bool:
        """Nothing failed (skips allowed) and the suite could run."""
        return self.can_run and not self.failed


# ---- Finding the libraries ---------------------------------------------------------------


from ._siblings import load as _load  # noqa: E402  (the libraries beside the node library)


_lock = threading.Lock()
_libraries = {}


def _library(name):
    with _lock:
        if name not in _libraries:
            if name == "conformance":
                _libraries[name] = _load("RMAP_CONFORMANCE_LIBRARY", "librmapconformance.so.1", "Conformance",
                                         SIGNATURES, "rmap conformance")
            else:
                _libraries[name] = _load("RMAP_LINK_LIBRARY", "librmaplink.so.1", "Link", _LINK_SIGNATURES,
                                         "rmap link")
        return _libraries[name]


# ---- The link's raw packet mode, for a HOST:PORT ------------------------------------------


# The link's options, mirrored once in link.py.
_LinkOptions = link._LinkClientOptions


_LINK_SIGNATURES = {
    "RMAP_LinkClientDefaultOptions": (None, [ctypes.POINTER(_LinkOptions)]),
    "RMAP_LinkOpen": (_i32, [ctypes.c_char_p, ctypes.c_uint16, ctypes.POINTER(_LinkOptions),
                             ctypes.POINTER(ctypes.c_void_p), ctypes.c_char_p]),
    "RMAP_LinkClose": (None, [ctypes.c_void_p]),
    "RMAP_LinkSendPacket": (_i32, [ctypes.c_void_p, _P, _u32, _i32]),
    "RMAP_LinkReceivePacket": (_i32, [ctypes.c_void_p, _u64, _P, _u32, ctypes.POINTER(_u32), ctypes.POINTER(_i32)]),
    "RMAP_LinkErrorName": (ctypes.c_char_p, [_i32]),
}
_LINK_OK, _LINK_TIMEOUT, _LINK_BUFFER = 0, 4, 7
_FRAMINGS = {"ssdtp2": 1, "gresb": 2}
_MODE_RAW = 1


class _RawLink:
    """A transport over the link library: packets sent as given, every packet received handed back."""

    def __init__(self, address, protocol):
        if protocol not in _FRAMINGS:
            raise ValueError(f"protocol must be ssdtp2 or gresb, not {protocol!r}")
        host, _, port = str(address).rpartition(":")
        if not host or not port.isdigit() or not 0 < int(port) < 65536:
            raise ValueError(f"address must be HOST:PORT, not {address!r}")
        self._library = _library("link")
        options = _LinkOptions()
        self._library.RMAP_LinkClientDefaultOptions(ctypes.byref(options))
        options.framing = _FRAMINGS[protocol]
        options.mode = _MODE_RAW
        handle = ctypes.c_void_p()
        reason = ctypes.create_string_buffer(160)
        error = self._library.RMAP_LinkOpen(host.strip("[]").encode(), int(port), ctypes.byref(options),
                                            ctypes.byref(handle), reason)
        if error != _LINK_OK:
            raise ConnectionError(f"cannot connect to {address}: {reason.value.decode() or self._name(error)}")
        self._handle = handle
        self._buffer = (ctypes.c_uint8 * 65536)()

    def _name(self, error):
        return self._library.RMAP_LinkErrorName(error).decode()

    def send(self, packet, eep):
        block = (ctypes.c_uint8 * max(1, len(packet))).from_buffer_copy(bytes(packet) or b"\0")
        error = self._library.RMAP_LinkSendPacket(self._handle, block, len(packet), 1 if eep else 0)
        if error != _LINK_OK:
            raise ConnectionError(self._name(error))

    def receive(self, timeout):
        length, end = _u32(0), _i32(0)
        wait = max(0, int(timeout * 1e9))
        error = self._library.RMAP_LinkReceivePacket(self._handle, wait, self._buffer, len(self._buffer),
                                                     ctypes.byref(length), ctypes.byref(end))
        if error == _LINK_BUFFER:
            self._buffer = (ctypes.c_uint8 * length.value)()
            error = self._library.RMAP_LinkReceivePacket(self._handle, 0, self._buffer, len(self._buffer),
                                                         ctypes.byref(length), ctypes.byref(end))
        if error == _LINK_TIMEOUT:
            return None
        if error != _LINK_OK:
            raise ConnectionError(self._name(error))
        return bytes(self._buffer[: length.value]), end.value == 1

    def close(self):
        handle, self._handle = self._handle, None
        if handle:
            self._library.RMAP_LinkClose(handle)


# ---- The suite ----------------------------------------------------------------------------


def cases() -> List[Case]:
    """The catalogue, in the order the cases run."""
    library = _library("conformance")
    found = []
    record = _Case()
    for index in range(library.RMAP_ConformanceCaseCount()):
        library.RMAP_ConformanceGetCase(index, ctypes.byref(record))
        found.append(Case(record.identifier.decode(), record.description.decode(), record.clause.decode()))
    return found


def matches(pattern: Optional[str], identifier: str) -> bool:
    """Whether pattern (comma-separated globs or dotted prefixes, as --only takes; None: all) selects identifier."""
    return bool(_library("conformance").RMAP_ConformanceMatches(pattern.encode() if pattern else None,
                                                                identifier.encode()))


def _config(target, initiator, key, region, unmapped, verify_buffer, reply_path, timeout, carries_eep, only):
    integer = _native.integer
    config = _Config()
    _library("conformance").RMAP_ConformanceDefaultConfig(ctypes.byref(config))
    config.targetLogicalAddress = integer("target", target, 32, 255)
    config.initiatorLogicalAddress = integer("initiator", initiator, 32, 255)
    config.key = integer("key", key, 0, 255)
    base, size = region
    config.regionBase = integer("region base", base, 0, 2**40 - 1)
    config.regionSize = integer("region size", size, 48, 2**32 - 1, "48 to 2**32 - 1")
    addresses = list(unmapped)
    if len(addresses) > MAX_UNMAPPED:
        raise ValueError(f"at most {MAX_UNMAPPED} unmapped addresses, not {len(addresses)}")
    for index, address in enumerate(addresses):
        config.unmapped[index] = integer("unmapped address", address, 0, 2**40 - 1)
    config.unmappedCount = len(addresses)
    config.verifyBufferSize = 0 if verify_buffer is None else integer("verify_buffer", verify_buffer, 1, 0xFFFFFF)
    path = bytes(reply_path)
    config.replyPathLength = len(path)
    keep = (ctypes.c_uint8 * max(1, len(path))).from_buffer_copy(path or b"\0")
    config.replyPath = ctypes.cast(keep, _P)
    if not timeout > 0:
        raise ValueError(f"timeout must be above 0 seconds, not {timeout}")
    config.timeout = int(timeout * 1e9)
    config.carriesEEP = 1 if carries_eep else 0
    config.only = only.encode() if only else None
    return config, keep


def _drive(library, engine, transport):
    action = _Action()
    while True:
        now = time.monotonic_ns()
        kind = library.RMAP_ConformanceNext(engine, now, ctypes.byref(action))
        if kind == _SEND:
            try:
                transport.send(ctypes.string_at(action.packet, action.length), action.endMarker == 1)
            except (ConnectionError, EOFError, OSError) as gone:
                library.RMAP_ConformanceClosed(engine, str(gone).encode(), time.monotonic_ns())
            continue
        if kind != _WAIT:
            return
        try:
            got = transport.receive(max(0.0, (action.deadline - now) / 1e9))
        except (ConnectionError, EOFError, OSError) as gone:
            library.RMAP_ConformanceClosed(engine, (str(gone) or type(gone).__name__).encode(), time.monotonic_ns())
            continue
        if got is None:
            library.RMAP_ConformanceTimeout(engine, time.monotonic_ns())
            continue
        packet, eep = got
        packet = bytes(packet)
        block = (ctypes.c_uint8 * max(1, len(packet))).from_buffer_copy(packet or b"\0")
        library.RMAP_ConformanceReceive(engine, block, len(packet), 1 if eep else 0, time.monotonic_ns())


def run(link_or_transport, *, protocol="ssdtp2", target=0xFE, initiator=0xFE, key=0,
        region: Tuple[int, int] = (0, 65536), unmapped: Iterable[int] = (), verify_buffer: Optional[int] = None,
        reply_path: bytes = b"", only: Optional[str] = None, timeout=1.0, carries_eep: Optional[bool] = None) -> Results:
    """Runs the suite against a target at "HOST:PORT" (protocol: ssdtp2 or gresb) or over a transport, and
    returns its Results. region is the scratch memory (base, size) the suite may write (read first, written
    back last); unmapped the addresses the target must refuse (only these are used to see refusals);
    verify_buffer the target's longest verified write if declared; reply_path the path bytes that bring
    replies back; only a pattern of cases ("write.verified,*.eep"); timeout the seconds to wait per reply;
    carries_eep whether the transport can end a packet with an EEP (default: True, False for GRESB)."""
    library = _library("conformance")
    owned = None
    transport = link_or_transport
    if isinstance(link_or_transport, str):
        owned = transport = _RawLink(link_or_transport, protocol)
    elif not (callable(getattr(transport, "send", None)) and callable(getattr(transport, "receive", None))):
        raise TypeError("run() takes a 'HOST:PORT' or a transport with send(packet, eep) and receive(timeout)")
    if carries_eep is None:
        carries_eep = protocol != "gresb"
    try:
        config, keep = _config(target, initiator, key, region, unmapped, verify_buffer, reply_path, timeout,
                               carries_eep, only)
        error = ctypes.c_char_p()
        engine = library.RMAP_ConformanceCreate(ctypes.byref(config), ctypes.byref(error))
        if not engine:
            raise ValueError(error.value.decode() if error.value else "the suite cannot be made")
        try:
            _drive(library, engine, transport)
            return _results(library, engine)
        finally:
            library.RMAP_ConformanceDestroy(engine)
            del keep
    finally:
        if owned is not None:
            owned.close()


def _results(library, engine) -> Results:
    record = _Result()
    found = []
    for index in range(library.RMAP_ConformanceResultCount(engine)):
        library.RMAP_ConformanceGetResult(engine, index, ctypes.byref(record))
        seconds = (record.finished - record.started) / 1e9 if record.finished > record.started else 0.0
        found.append(CaseResult(record.identifier.decode(), record.description.decode(), record.clause.decode(),
                                Verdict(record.verdict), record.reason.decode(), seconds))
    summary = _Summary()
    library.RMAP_ConformanceGetSummary(engine, ctypes.byref(summary))
    return Results(found, summary.state != _CANNOT_RUN, bool(summary.restored), summary.reason.decode())
