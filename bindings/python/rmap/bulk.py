# SPDX-License-Identifier: MIT
"""Memory in bulk: an area read, written or verified in chunks with many transactions outstanding.

    import rmap.bulk
    with rmap.bulk.connect("127.0.0.1:10030") as link:
        link.write_bulk(0x0, image)
        memory = link.read_bulk(0x0, len(image), window=64, progress=lambda done, total: print(done, total))

The same engine as `rmap dump`, `load` and `verify`: the link library's RMAP_LinkBulk (librmaplink,
found as the conformance module finds it, or from RMAP_LINK_LIBRARY), which runs the node library's
bulk engine over the link's submitted transactions. Nothing here loops over transactions: one ctypes
call moves the whole area, with the interpreter's lock released.
"""

import ctypes
import threading
from typing import Callable, Optional

from . import RMAPError, Status
from .conformance import _LINK_SIGNATURES, _FRAMINGS, _LinkOptions, _load
from .link import _LinkRequest, _endpoint

__all__ = ["BulkError", "BulkLink", "connect"]

_u8 = ctypes.c_uint8
_u32 = ctypes.c_uint32
_i32 = ctypes.c_int32
_u64 = ctypes.c_uint64
_P = ctypes.POINTER(ctypes.c_uint8)

_READ, _WRITE, _VERIFY = 0, 1, 2
_OK, _STATUS = 0, 3
_REASON_SIZE = 160


# The link's request, mirrored once in link.py.
_Request = _LinkRequest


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
    ]


class _LinkBulkResult(ctypes.Structure):
    _fields_ = [("error", _i32), ("bulk", _BulkResult), ("reason", ctypes.c_char * _REASON_SIZE)]


_SIGNATURES = {
    **_LINK_SIGNATURES,
    "RMAP_LinkDefaultRequest": (None, [ctypes.POINTER(_Request)]),
    "RMAP_LinkBulkDefaultOptions": (None, [ctypes.POINTER(_Options)]),
    "RMAP_LinkBulk": (_i32, [ctypes.c_void_p, _i32, ctypes.POINTER(_Request), _u64, ctypes.POINTER(_Options),
                             ctypes.POINTER(_LinkBulkResult)]),
}
_library = None
_library_lock = threading.Lock()


def _lib():
    global _library
    with _library_lock:
        if _library is None:
            _library = _load("RMAP_LINK_LIBRARY", "librmaplink.so.1", "Link", _SIGNATURES, "rmap link")
    return _library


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


class BulkLink:
    """A connection to a target for bulk transfers, through the link C ABI. address is 'HOST:PORT';
    the route, key, timeout and retries are those of every chunk (retries resend reads; writes
    too only with retry_writes). Not for use from several threads at once."""

    def __init__(self, address, *, protocol="ssdtp2", target=b"\xfe", reply=b"\xfe", key=0, timeout=1.0,
                 retries=0, retry_writes=False, max_outstanding=64):
        if protocol not in _FRAMINGS:
            raise ValueError(f"protocol must be 'ssdtp2' or 'gresb', not {protocol!r}")
        host, port = _endpoint(address)
        self._target = (ctypes.c_uint8 * len(target)).from_buffer_copy(bytes(target))
        self._reply = (ctypes.c_uint8 * len(reply)).from_buffer_copy(bytes(reply))
        self._request = _Request()
        library = _lib()
        library.RMAP_LinkDefaultRequest(ctypes.byref(self._request))
        self._request.targetAddress = self._target
        self._request.targetAddressLength = len(target)
        self._request.replyAddress = self._reply
        self._request.replyAddressLength = len(reply)
        self._request.key = key
        self._request.timeout = int(timeout * 1e9)
        self._request.retries = retries
        self._request.retryWrites = 1 if retry_writes else 0
        options = _LinkOptions()
        library.RMAP_LinkClientDefaultOptions(ctypes.byref(options))
        options.framing = _FRAMINGS[protocol]
        options.maxOutstanding = max_outstanding
        handle = ctypes.c_void_p()
        reason = ctypes.create_string_buffer(_REASON_SIZE)
        error = library.RMAP_LinkOpen(host.encode(), port, ctypes.byref(options), ctypes.byref(handle), reason)
        if error != _OK:
            raise ConnectionError(reason.value.decode(errors="replace") or library.RMAP_LinkErrorName(error).decode())
        self._handle = handle

    def close(self):
        if self._handle:
            _lib().RMAP_LinkClose(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        self.close()

    def _run(self, operation, address, length, *, window, chunk, progress, extended_address, increment, key,
             into=None, source=None):
        if not self._handle:
            raise ValueError("the link is closed")
        library = _lib()
        options = _Options()
        library.RMAP_LinkBulkDefaultOptions(ctypes.byref(options))
        if window is not None:
            options.window = window
        if chunk is not None:
            options.chunk = chunk
        options.noIncrement = 0 if increment else 1
        if into is not None:
            options.into = into
        if source is not None:
            options.from_ = source
        if progress is not None:
            total = length

            def report(context, state):
                progress(state.contents.done, total)
                return 0

            options.progress = _Progress(report)
        request = _Request.from_buffer_copy(self._request)
        request.extendedAddress = extended_address
        request.address = address
        if key is not None:
            request.key = key
        result = _LinkBulkResult()
        error = library.RMAP_LinkBulk(self._handle, operation, ctypes.byref(request), length, ctypes.byref(options),
                                      ctypes.byref(result))
        if error != _OK:
            name = library.RMAP_LinkErrorName(error).decode() if error < 64 else {
                64: "the target holds other bytes", 65: "the input ended early", 66: "stopped"}.get(error, "error")
            raise BulkError(name, result)
        return result.bulk

    def read_bulk(self, address, length, *, window=None, chunk=None, progress: Optional[Callable] = None,
                  extended_address=0, increment=True, key=None) -> bytearray:
        """length bytes from address (extended_address: bits 39-32) in chunks (default 4096 bytes),
        window transactions outstanding (default 64); progress(done, total) a few times a second.
        The bytes land straight in the bytearray returned (no copy after). Raises BulkError at the
        first failing chunk."""
        buffer = bytearray(length)
        into = (ctypes.c_uint8 * length).from_buffer(buffer) if length else None
        self._run(_READ, address, length, window=window, chunk=chunk, progress=progress,
                  extended_address=extended_address, increment=increment, key=key, into=into)
        return buffer

    def write_bulk(self, address, data, *, window=None, chunk=None, progress: Optional[Callable] = None,
                   extended_address=0, increment=True, key=None) -> None:
        """data written at address as read_bulk reads; each chunk acknowledged. Raises BulkError."""
        source = (ctypes.c_uint8 * len(data)).from_buffer_copy(data) if len(data) else None
        self._run(_WRITE, address, len(data), window=window, chunk=chunk, progress=progress,
                  extended_address=extended_address, increment=increment, key=key, source=source)

    def verify_bulk(self, address, data, *, window=None, chunk=None, progress: Optional[Callable] = None,
                    extended_address=0, increment=True, key=None) -> None:
        """Reads the area and compares it with data; BulkError names the first byte that differs."""
        source = (ctypes.c_uint8 * len(data)).from_buffer_copy(data) if len(data) else None
        self._run(_VERIFY, address, len(data), window=window, chunk=chunk, progress=progress,
                  extended_address=extended_address, increment=increment, key=key, source=source)


def connect(address, **options) -> BulkLink:
    """A BulkLink to 'HOST:PORT'; options as BulkLink takes them."""
    return BulkLink(address, **options)
