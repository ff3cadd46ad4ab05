# SPDX-License-Identifier: MIT
"""Memory in bulk: an area read, written or verified in chunks with many transactions outstanding.

    import rmap
    with rmap.connect("127.0.0.1:10030") as link:
        link.write_bulk(0x0, image)
        memory = link.read_bulk(0x0, len(image), window=64, progress=lambda done, total: print(done, total))

The same engine as `rmap dump`, `load` and `verify`: the link library's RMAP_LinkBulk, which runs the
node library's bulk engine over the client link's submitted transactions. Nothing here loops over
transactions: one ctypes call moves the whole area, with the interpreter's lock released. The
functions below take an rmap.Client, whose read_bulk, write_bulk and verify_bulk call them.
"""

import ctypes
import mmap
import os
import sys
import threading
from typing import Callable, Optional

from . import RMAPError, Status
from ._native import declare, integer
from .link import _LinkRequest

__all__ = ["BulkError", "read_bulk", "write_bulk", "verify_bulk"]

_u8 = ctypes.c_uint8
_u32 = ctypes.c_uint32
_i32 = ctypes.c_int32
_u64 = ctypes.c_uint64
_P = ctypes.POINTER(ctypes.c_uint8)

_READ, _WRITE, _VERIFY = 0, 1, 2
_OK, _STATUS = 0, 3
_REASON_SIZE = 160


class _BulkResult(ctypes.Structure):
    _fields_ = [
        ("error", _i32),
        ("status", _i32),
        ("failedAddress", _u64),
        ("failedOffset", _u64),
        ("failedLength", _u32),
        ("replyLength", _u32),
        ("expected", _u8),
        ("found", _u8),
        ("reserved", _u8 * 2),
        ("done", _u64),
        ("length", _u64),
        ("chunks", _u64),
        ("resends", _u64),
        ("outstanding", _u32),
    ]


_Progress = ctypes.CFUNCTYPE(_i32, ctypes.c_void_p, ctypes.POINTER(_BulkResult))


class _Options(ctypes.Structure):
    _fields_ = [
        ("chunk", _u32),
        ("window", _u32),
        ("noIncrement", _u32),
        ("into", _P),
        ("from_", _P),
        ("sink", ctypes.c_void_p),
        ("sinkContext", ctypes.c_void_p),
        ("source", ctypes.c_void_p),
        ("sourceContext", ctypes.c_void_p),
        ("progress", _Progress),
        ("progressContext", ctypes.c_void_p),
        ("progressInterval", _u64),
        ("spinTime", _u64),
    ]


class _LinkBulkResult(ctypes.Structure):
    _fields_ = [("error", _i32), ("bulk", _BulkResult), ("reason", ctypes.c_char * _REASON_SIZE)]


_SIGNATURES = {
    "RMAP_LinkBulkDefaultOptions": (None, [ctypes.POINTER(_Options)]),
    "RMAP_LinkBulk": (_i32, [ctypes.c_void_p, _i32, ctypes.POINTER(_LinkRequest), _u64, ctypes.POINTER(_Options),
                             ctypes.POINTER(_LinkBulkResult)]),
}
_declared = None
_declared_lock = threading.Lock()
_NAMES = {64: "the target holds other bytes", 65: "the input ended early", 66: "stopped"}


def _lib(client):
    """The client's link library, with the bulk functions declared on it once."""
    global _declared
    with _declared_lock:
        if _declared is not client._library:
            declare(client._library, _SIGNATURES)
            _declared = client._library
    return client._library


class BulkError(RMAPError):
    """A bulk transfer stopped: at failed_address (the first failing chunk, or the first byte that
    differs), with done bytes moved in order before it. error names why ("no reply in time", "the
    target holds other bytes"...), status is the reply's status (an rmap.Status) or None, and reason
    is the link library's line."""

    def __init__(self, error, result: _LinkBulkResult):
        Exception.__init__(self)
        bulk = result.bulk
        self.error = error
        self.status = Status(bulk.status) if bulk.status >= 0 else None
        self.failed_address = bulk.failedAddress
        self.done = bulk.done
        self.resends = bulk.resends
        self.reason = result.reason.decode(errors="replace")
        self.diagnosis = None
        self.offset = bulk.failedOffset
        self.args = (f"{error} at 0x{bulk.failedAddress:X} after {bulk.done} bytes: {self.reason}",)


def _run(client, operation, address, length, *, window, chunk, progress, extended_address, increment, key, spin,
         into=None, source=None):
    library = _lib(client)
    request = client._request(address, key, extended_address, increment)
    options = _Options()
    library.RMAP_LinkBulkDefaultOptions(ctypes.byref(options))
    if window is not None:
        options.window = window
    if chunk is not None:
        options.chunk = chunk
    if spin is not None:
        options.spinTime = integer("spin", round(spin * 1e9), 0, 10 ** 12)
    options.noIncrement = 0 if increment else 1
    options.into = into
    options.from_ = source
    if progress is not None:
        def report(_context, state):
            progress(state.contents.done, length)
            return 0

        options.progress = _Progress(report)  # kept alive by options for the call
    result = _LinkBulkResult()
    error = library.RMAP_LinkBulk(client._handle, operation, ctypes.byref(request), length, ctypes.byref(options),
                                  ctypes.byref(result))
    if error != _OK:
        raise BulkError(_NAMES.get(error) or library.RMAP_LinkErrorName(error).decode(), result)
    return result.bulk


def _bytes_of(data):
    return (ctypes.c_uint8 * len(data)).from_buffer_copy(data) if len(data) else None


def read_bulk(client, address, length, *, window=None, chunk=None, progress: Optional[Callable] = None,
              extended_address=0, increment=True, key=None, spin=None, into=None):
    """length bytes from address (extended_address: bits 39-32) in chunks (default 4096 bytes), window
    transactions outstanding (default 64); progress(done, total) a few times a second; spin the seconds
    each wait busy-polls after the last byte before it sleeps (default 200 us; 0: sleep at once). The
    bytes land straight in the bytearray returned, or in into (any writable buffer of at least length
    bytes, such as a bytearray, a memoryview slice or an mmap), which is then returned: a caller that
    reads often spares allocating and first touching the memory each time. Raises BulkError at the
    first failing chunk (into then holds the bytes done)."""
    if into is not None:
        view = memoryview(into)
        if view.readonly:
            raise TypeError("into must be a writable buffer")
        if view.nbytes < length:
            raise ValueError(f"into holds {view.nbytes} bytes, fewer than the {length} asked for")
    buffer = _new_buffer(length) if into is None else into
    target = (ctypes.c_uint8 * length).from_buffer(buffer) if length else None
    with _Populating(ctypes.addressof(target) if into is None and length else 0, length):
        _run(client, _READ, address, length, window=window, chunk=chunk, progress=progress,
             extended_address=extended_address, increment=increment, key=key, spin=spin, into=target)
    return buffer


def write_bulk(client, address, data, *, window=None, chunk=None, progress: Optional[Callable] = None,
               extended_address=0, increment=True, key=None, spin=None) -> None:
    """data written at address as read_bulk reads, each chunk acknowledged. Raises BulkError."""
    _run(client, _WRITE, address, len(data), window=window, chunk=chunk, progress=progress,
         extended_address=extended_address, increment=increment, key=key, spin=spin, source=_bytes_of(data))


def verify_bulk(client, address, data, *, window=None, chunk=None, progress: Optional[Callable] = None,
                extended_address=0, increment=True, key=None, spin=None) -> None:
    """The area read and compared with data; BulkError names the first byte that differs."""
    _run(client, _VERIFY, address, len(data), window=window, chunk=chunk, progress=progress,
         extended_address=extended_address, increment=increment, key=key, spin=spin, source=_bytes_of(data))


# ---- A new buffer for read_bulk -----------------------------------------------------------------

def _bytearray_maker():
    """CPython's PyByteArray_FromStringAndSize, or None where the interpreter has no such C API."""
    try:
        make = ctypes.pythonapi.PyByteArray_FromStringAndSize
    except (AttributeError, ValueError):
        return None
    make.restype = ctypes.py_object
    make.argtypes = [ctypes.c_char_p, ctypes.c_ssize_t]
    return make


def _madvise_call():
    """libc's madvise, or None where there is no such call."""
    if not sys.platform.startswith("linux"):
        return None
    try:
        function = ctypes.CDLL(None, use_errno=True).madvise
    except (AttributeError, OSError):
        return None
    function.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
    function.restype = ctypes.c_int
    return function


_make_bytearray = _bytearray_maker()
_madvise = _madvise_call()


def _new_buffer(length):
    """A bytearray of length bytes for a read to fill. Where the interpreter offers it (CPython's C API),
    its bytes are not zeroed first: the read writes every one of them before the buffer is returned, and
    a failed read never returns it. Elsewhere a plain bytearray(length)."""
    return _make_bytearray(None, length) if _make_bytearray is not None else bytearray(length)


_MADV_POPULATE_WRITE = 23  # Linux 5.14; an older kernel refuses it, and the read then faults each page itself
_POPULATE_FROM = 8 << 20   # below this, the read's own page faults cost too little to be worth a thread
_POPULATE_PIECE = 1 << 20
_POPULATE_THREADS = 4      # at most, and a third of the cores: faults taken on 4 cores cost a third of 1's time


class _Populating:
    """While a read fills a new buffer, a few threads fault its pages in ahead of it. The first touch of a
    large new buffer costs a page fault per page, which on a virtual machine takes as long as the transfer
    itself: taken by the receiving thread, that time adds to the transfer's, while threads of their own
    take it on other cores and the read writes into memory that is there. Of n threads, each takes every
    n-th megabyte from the buffer's start, the order in which the read fills it; they stop when the read
    ends."""

    def __init__(self, address, length):
        page = mmap.PAGESIZE
        self._start = (address + page - 1) & ~(page - 1)
        self._end = (address + length) & ~(page - 1)
        self._stop = False
        self._threads = []
        count = min(_POPULATE_THREADS, (os.cpu_count() or 1) // 3)
        if _madvise is None or not address or length < _POPULATE_FROM or count == 0:
            return
        for turn in range(count):
            thread = threading.Thread(target=self._fault, args=(turn, count), daemon=True)
            thread.start()
            self._threads.append(thread)

    def _fault(self, turn, count):
        at = self._start + turn * _POPULATE_PIECE
        while at < self._end and not self._stop:
            if _madvise(at, min(_POPULATE_PIECE, self._end - at), _MADV_POPULATE_WRITE) != 0:
                return  # a kernel without it: the read faults the pages itself
            at += count * _POPULATE_PIECE

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self._stop = True
        for thread in self._threads:
            thread.join()
