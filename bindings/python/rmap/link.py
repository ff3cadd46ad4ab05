# SPDX-License-Identifier: MIT
"""SpaceWire packets over TCP, in SSDTP2 or GRESB frames, from Python.

    import rmap
    with rmap.serve_target() as server:          # a target on a free loopback port, on threads of its own
        with rmap.connect(server.address) as link:
            link.write(0x10, b"\\xde\\xad\\xbe\\xef")
            print(link.read(0x10, 4).hex())

A thin wrapper over the link library (librmaplink, its C ABI rmap_link.h): framing, fragments,
timers, GRESB's two connections and their pairing, the initiator's identifiers, timeouts and
retries are all the library's, the same engine the tool and C programs use. ctypes releases the GIL
during every call, so several Python threads may share one link.
"""

import ctypes
import threading
import warnings
from typing import Optional, Sequence, Tuple

from . import _native, node
from ._siblings import load

__all__ = ["Client", "TargetServer", "connect", "serve_target"]

_i32, _u32, _u64, _u16 = ctypes.c_int32, ctypes.c_uint32, ctypes.c_uint64, ctypes.c_uint16
_P = ctypes.POINTER(ctypes.c_uint8)
_SECOND = 1_000_000_000
_REASON = 160

_FRAMINGS = {"ssdtp2": 1, "gresb": 2}
_EOP, _EEP = 0, 1
_SENT = 1
_OK, _STATUS, _TIMEOUT, _INVALID_REPLY, _UNSUPPORTED, _COMMAND, _ARGUMENT = 0, 3, 4, 5, 8, 9, 1
_NOTICE_TIME_CODE = 4


class _LinkPacketEvent(ctypes.Structure):
    _fields_ = [("time", _u64), ("connection", _u64), ("direction", _i32), ("endMarker", _i32), ("bytes", _P),
                ("length", _u32)]


class _LinkNotice(ctypes.Structure):
    _fields_ = [("connection", _u64), ("kind", _i32), ("value", _u32), ("peer", ctypes.c_char_p),
                ("message", ctypes.c_char_p)]


_Observer = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(_LinkPacketEvent))
_NoticeFunction = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(_LinkNotice))


class _LinkClientOptions(ctypes.Structure):
    _fields_ = [("framing", _i32), ("mode", _i32), ("connectTimeout", _u64), ("timeout", _u64), ("retries", _u32),
                ("retryWrites", _u32), ("lenient", _u32), ("maxFrame", _u32), ("packetLimit", _u32),
                ("maxOutstanding", _u32), ("receiveQueue", _u32), ("observer", _Observer),
                ("observerContext", ctypes.c_void_p), ("notices", _NoticeFunction), ("noticeContext", ctypes.c_void_p),
                ("spinTime", _u64)]


class _LinkRequest(ctypes.Structure):
    _fields_ = [("targetAddress", _P), ("targetAddressLength", _u32), ("replyAddress", _P),
                ("replyAddressLength", _u32), ("key", _u32), ("extendedAddress", _u32), ("address", _u32),
                ("incrementAddress", _u32), ("verifyBeforeWrite", _u32), ("acknowledge", _u32), ("timeout", _u64),
                ("retries", _i32), ("retryWrites", _i32), ("lenient", _i32)]


class _LinkResult(ctypes.Structure):
    _fields_ = [("error", _i32), ("status", _i32), ("dataLength", _u32), ("attempts", _u32),
                ("transactionID", _u32), ("warnings", _u32), ("context", _u64), ("reason", ctypes.c_char * _REASON)]


class _LinkServerOptions(ctypes.Structure):
    _fields_ = [("framing", _i32), ("host", ctypes.c_char_p), ("port", _u16), ("threads", _u32),
                ("packetLimit", _u32), ("replyCapacity", _u32), ("maxConnections", _u32),
                ("maxWaitingReplyConnections", _u32), ("writeQueueLimit", _u32), ("maxFrame", _u32),
                ("idleTimeout", _u64), ("stallTimeout", _u64), ("minimumRate", _u32), ("pairingTimeout", _u64),
                ("observer", _Observer), ("observerContext", ctypes.c_void_p), ("notices", _NoticeFunction),
                ("noticeContext", ctypes.c_void_p), ("handled", ctypes.c_void_p), ("handledContext", ctypes.c_void_p),
                ("hook", ctypes.c_void_p), ("hookContext", ctypes.c_void_p), ("spinTime", _u64)]


_SIGNATURES = {
    "RMAP_LinkErrorName": (ctypes.c_char_p, [_i32]),
    "RMAP_LinkClientDefaultOptions": (None, [ctypes.POINTER(_LinkClientOptions)]),
    "RMAP_LinkOpen": (_i32, [ctypes.c_char_p, _u16, ctypes.POINTER(_LinkClientOptions), ctypes.POINTER(ctypes.c_void_p),
                             ctypes.c_char_p]),
    "RMAP_LinkClose": (None, [ctypes.c_void_p]),
    "RMAP_LinkDefaultRequest": (None, [ctypes.POINTER(_LinkRequest)]),
    "RMAP_LinkRead": (_i32, [ctypes.c_void_p, ctypes.POINTER(_LinkRequest), _u32, _P, ctypes.POINTER(_LinkResult)]),
    "RMAP_LinkWrite": (_i32, [ctypes.c_void_p, ctypes.POINTER(_LinkRequest), _P, _u32, ctypes.POINTER(_LinkResult)]),
    "RMAP_LinkReadModifyWrite": (_i32, [ctypes.c_void_p, ctypes.POINTER(_LinkRequest), _P, _P, _u32, _P,
                                        ctypes.POINTER(_LinkResult)]),
    "RMAP_LinkSendTimeCode": (_i32, [ctypes.c_void_p, ctypes.c_uint8]),
    "RMAP_LinkServerDefaultOptions": (None, [ctypes.POINTER(_LinkServerOptions)]),
    "RMAP_LinkServerStart": (_i32, [ctypes.c_void_p, ctypes.POINTER(_LinkServerOptions), ctypes.POINTER(ctypes.c_void_p),
                                    ctypes.c_char_p]),
    "RMAP_LinkServerPort": (_u16, [ctypes.c_void_p]),
    "RMAP_LinkServerStop": (None, [ctypes.c_void_p]),
}

_library = None
_library_lock = threading.Lock()


def _lib():
    global _library
    if _library is None:
        with _library_lock:
            if _library is None:
                _library = load("RMAP_LINK_LIBRARY", "librmaplink.so.1", "Link", _SIGNATURES, "rmap link")
    return _library


def _framing(protocol):
    if protocol not in _FRAMINGS:
        raise ValueError(f"protocol must be 'ssdtp2' or 'gresb', not {protocol!r}")
    return _FRAMINGS[protocol]


def _endpoint(address) -> Tuple[str, int]:
    if isinstance(address, tuple):
        host, port = address
    else:
        host, separator, port = str(address).rpartition(":")
        if not separator or not host:
            raise ValueError(f"expected 'HOST:PORT', not {address!r}")
        host = host[1:-1] if host.startswith("[") and host.endswith("]") else host
    port = int(port)
    if not 0 <= port <= 65535:
        raise ValueError(f"port {port} is not 0 to 65535")
    return host, port


def _buffer(data: bytes):
    return (ctypes.c_uint8 * max(1, len(data))).from_buffer_copy(bytes(data) or b"\0")


def _pcap_observer(pcap):
    """A C observer writing every packet to pcap (an rmap.capture.PcapWriter), or None."""
    if pcap is None:
        return None

    def observe(_context, event):
        e = event.contents
        pcap.write(ctypes.string_at(e.bytes, e.length) if e.length else b"", sent=e.direction == _SENT,
                   end="EEP" if e.endMarker == _EEP else "EOP", link=e.connection & 0xFF, time_ns=e.time)

    return _Observer(observe)


# ---- Client --------------------------------------------------------------------------------------


class Client(node._Closable):
    """An initiator over TCP (the link library's). An error reply raises rmap.ReplyError (an
    rmap.RMAPError: "the target replied with status 3 (invalid key)"), a reply that does not fit its
    command ConnectionError with the reason, no reply in time (after the retries) TimeoutError, a broken
    link ConnectionError. The defaults are the tool's: key 0, no retries, 1 s; retries resend reads
    only, unless retry_writes (a write or read-modify-write whose reply alone was lost is then
    applied twice); lenient accepts a reply whose instruction does not mirror the command's, with a
    warning (warnings.warn). max_frame bounds the frames sent (default 4096: longer packets travel in
    SSDTP2 continuation frames). Several threads may use one client at once."""

    def __init__(self, address, *, protocol="ssdtp2", target=b"\xfe", reply=b"\xfe", key=0, timeout=1.0,
                 retries=0, retry_writes=False, lenient=False, pcap=None, max_frame=4096):
        from ._native import integer

        framing = _framing(protocol)
        self._target = _buffer(target)
        self._target_length = len(target)
        self._reply = _buffer(reply)
        self._reply_length = len(reply)
        self._key = integer("key", key, 0, 255)
        self._retries = integer("retries", retries, 0, 255)
        self._retry_writes = bool(retry_writes)
        max_frame = integer("max_frame", max_frame, 16, 0xFFFFFFFF)
        if not timeout > 0:
            raise ValueError(f"timeout must be above 0 seconds, not {timeout}")
        self._timeout = float(timeout)
        self._pcap, self._owns_pcap = _recorder(pcap)
        host, port = _endpoint(address)
        self._library = _lib()
        options = _LinkClientOptions()
        self._library.RMAP_LinkClientDefaultOptions(ctypes.byref(options))
        options.framing = framing
        options.timeout = int(self._timeout * _SECOND)
        options.connectTimeout = max(options.connectTimeout, options.timeout)
        options.retries = self._retries
        options.retryWrites = self._retry_writes
        options.lenient = bool(lenient)
        options.maxFrame = max_frame
        self._observer = _pcap_observer(self._pcap)  # kept: the library calls it for the link's life
        if self._observer is not None:
            options.observer = self._observer
        handle = ctypes.c_void_p()
        reason = ctypes.create_string_buffer(_REASON)
        error = self._library.RMAP_LinkOpen(host.encode(), port, ctypes.byref(options), ctypes.byref(handle), reason)
        if error != _OK:
            if self._owns_pcap:
                self._pcap.close()
            raise ConnectionError(reason.value.decode(errors="replace") or self._error_name(error))
        self._handle = handle
        # Every request starts as a copy of this one: the library's defaults and this client's addresses.
        self._template = _LinkRequest()
        self._library.RMAP_LinkDefaultRequest(ctypes.byref(self._template))
        self._template.targetAddress = self._target
        self._template.targetAddressLength = self._target_length
        self._template.replyAddress = self._reply
        self._template.replyAddressLength = self._reply_length
        self._template.key = self._key

    def _error_name(self, error):
        return self._library.RMAP_LinkErrorName(error).decode()

    def close(self):
        handle, self._handle = getattr(self, "_handle", None), None
        if handle:
            self._library.RMAP_LinkClose(handle)
            if self._owns_pcap:
                self._pcap.close()

    def _request(self, address, key, extended_address, increment=True, verify=False, acknowledge=True,
                 resendable_kind=True):
        if not self._handle:
            raise ConnectionError("the link is closed")
        request = _LinkRequest.from_buffer_copy(self._template)
        if key is not None:
            request.key = _native.integer("key", key, 0, 255)
        if type(extended_address) is not int or extended_address != 0:
            request.extendedAddress = _native.integer("extended_address", extended_address, 0, 255)
        request.address = _native.integer("address", address, 0, 0xFFFFFFFF)
        if not increment:
            request.incrementAddress = 0
        if verify:
            request.verifyBeforeWrite = 1
        if not acknowledge:
            request.acknowledge = 0
        # A write or read-modify-write asks for the link's retries outright, so that the initiator's
        # rule refuses them unless retry_writes (rather than sending it once, unretried).
        if not resendable_kind and acknowledge:
            request.retries = self._retries
        return request

    def _outcome(self, error, result):
        if error == _OK and not result.warnings:
            return
        from . import ReplyError

        reason = result.reason.decode(errors="replace")
        if error == _OK:
            warnings.warn(f"{reason} (accepted: lenient)", stacklevel=3)
            return
        if error == _STATUS:
            raise ReplyError(result.status)
        if error == _TIMEOUT:
            attempts = result.attempts
            raise TimeoutError(f"no reply within {self._timeout} s ({attempts} attempt{'s' if attempts > 1 else ''})")
        if error == _INVALID_REPLY:
            raise ConnectionError(f"the reply does not fit the command: {reason} (status {result.status})")
        if error == _COMMAND and "retr" in reason:
            raise ValueError("retries resend reads only: pass retry_writes=True to resend a write or "
                             "read-modify-write, which the target applies twice if only its reply was lost")
        if error in (_ARGUMENT, _COMMAND):
            raise ValueError(reason)
        raise ConnectionError(reason or self._error_name(error))

    def read(self, address, length, *, key=None, extended_address=0, increment=True) -> bytes:
        """The length bytes at address; key None: the client's."""
        length = _native.integer("length", length, 0, 0xFFFFFF)
        request = self._request(address, key, extended_address, increment)
        data = (ctypes.c_uint8 * max(1, length))()
        result = _LinkResult()
        error = self._library.RMAP_LinkRead(self._handle, ctypes.byref(request), length, data, ctypes.byref(result))
        self._outcome(error, result)
        return ctypes.string_at(data, min(result.dataLength, length))

    def write(self, address, data, *, key=None, extended_address=0, verify=False, acknowledge=True, increment=True):
        """Writes data at address; without acknowledge, returns once it is sent."""
        data = bytes(data)
        request = self._request(address, key, extended_address, increment, verify, acknowledge,
                                resendable_kind=False)
        result = _LinkResult()
        error = self._library.RMAP_LinkWrite(self._handle, ctypes.byref(request), _buffer(data), len(data),
                                             ctypes.byref(result))
        self._outcome(error, result)

    def rmw(self, address, data, mask, *, key=None, extended_address=0) -> bytes:
        """Sets the bits of mask to those of data at address; returns the bytes before."""
        data, mask = bytes(data), bytes(mask)
        if len(data) != len(mask):
            raise ValueError("data and mask must have the same length")
        request = self._request(address, key, extended_address, resendable_kind=False)
        before = (ctypes.c_uint8 * max(1, len(data)))()
        result = _LinkResult()
        error = self._library.RMAP_LinkReadModifyWrite(self._handle, ctypes.byref(request), _buffer(data),
                                                       _buffer(mask), len(data), before, ctypes.byref(result))
        self._outcome(error, result)
        return bytes(before[:result.dataLength])

    def read_bulk(self, address, length, **options):
        """A whole area in chunks with many transactions outstanding: see rmap.bulk.read_bulk."""
        from . import bulk

        return bulk.read_bulk(self, address, length, **options)

    def write_bulk(self, address, data, **options) -> None:
        """data written in chunks with many transactions outstanding: see rmap.bulk.write_bulk."""
        from . import bulk

        bulk.write_bulk(self, address, data, **options)

    def verify_bulk(self, address, data, **options) -> None:
        """The area compared with data: see rmap.bulk.verify_bulk."""
        from . import bulk

        bulk.verify_bulk(self, address, data, **options)

    def send_timecode(self, value, *, flags=0):
        """Sends one time-code (value 0 to 63, flags 0 to 3); GRESB defines none this library can send."""
        from ._native import integer

        code = integer("flags", flags, 0, 3) << 6 | integer("value", value, 0, 63)
        if not self._handle:
            raise ConnectionError("the link is closed")
        error = self._library.RMAP_LinkSendTimeCode(self._handle, code)
        if error == _UNSUPPORTED:
            raise ValueError("GRESB carries no time-code this library can send (its format is unpublished)")
        if error != _OK:
            raise ConnectionError(self._error_name(error))


def connect(address, *, protocol="ssdtp2", target=b"\xfe", reply=b"\xfe", key=0, timeout=1.0, retries=0,
            retry_writes=False, lenient=False, pcap=None, max_frame=4096) -> Client:
    """A client connected to the target at 'HOST:PORT', with the tool's defaults (key 0, 1 s, no
    retries; see Client). With pcap (a file name, or an rmap.capture.PcapWriter to share), every
    packet sent and received is recorded there."""
    return Client(address, protocol=protocol, target=target, reply=reply, key=key, timeout=timeout, retries=retries,
                  retry_writes=retry_writes, lenient=lenient, pcap=pcap, max_frame=max_frame)


def _recorder(pcap):
    """The PcapWriter to record into, and whether the client opened it (and closes it)."""
    if pcap is None or hasattr(pcap, "write"):
        return pcap, False
    from .capture import PcapWriter

    return PcapWriter(pcap), True


# ---- Server --------------------------------------------------------------------------------------


class TargetServer(node._Closable):
    """A target served on TCP by the link library, on threads of its own (as the tool's). address is
    'HOST:PORT' (GRESB: the first of its two ports), memory the first region's bytes, target the
    rmap.Target; time_codes lists the time-code bytes received, and on_notice (a function of the
    connection number, the peer and the message), when set, hears every log line the link has."""

    def __init__(self, target, listen="127.0.0.1:0", *, protocol="ssdtp2", threads=0, on_notice=None):
        from ._native import integer

        self.target = target
        self.proxy = None  # with faults: the rmap.Proxy in front, whose address this one's is
        self.time_codes = []
        self.on_notice = on_notice
        host, port = _endpoint(listen)
        self._library = _lib()
        options = _LinkServerOptions()
        self._library.RMAP_LinkServerDefaultOptions(ctypes.byref(options))
        options.framing = _framing(protocol)
        self._host = host.encode()
        options.host = self._host
        options.port = port
        options.threads = integer("threads", threads, 0, 256)
        self._notices = _NoticeFunction(self._notice)  # kept: the library calls it while the server runs
        options.notices = self._notices
        handle = ctypes.c_void_p()
        reason = ctypes.create_string_buffer(_REASON)
        error = self._library.RMAP_LinkServerStart(target._live(), ctypes.byref(options),
                                                   ctypes.byref(handle), reason)
        if error != _OK:
            raise OSError(reason.value.decode(errors="replace"))
        self._handle = handle
        self.host = host
        self.port = self._library.RMAP_LinkServerPort(handle)

    def _notice(self, _context, notice):
        n = notice.contents
        if n.kind == _NOTICE_TIME_CODE:
            self.time_codes.append(n.value)
        if self.on_notice is not None:
            self.on_notice(n.connection, (n.peer or b"").decode(), (n.message or b"").decode())

    @property
    def address(self) -> str:
        return f"{self.host}:{self.port}"

    @property
    def memory(self):
        return self.target.memory(0)

    def close(self):
        proxy, self.proxy = getattr(self, "proxy", None), None
        if proxy is not None:
            proxy.close()
        handle, self._handle = getattr(self, "_handle", None), None
        if handle:
            self._library.RMAP_LinkServerStop(handle)



def serve_target(listen="127.0.0.1:0", *, protocol="ssdtp2", logical_address=0xFE, key=0,
                 regions: Optional[Sequence["node.Region"]] = None, verify_buffer_size=0, target=None,
                 threads=0, faults=None, seed=0) -> TargetServer:
    """Serves a target (by default: logical address 0xFE, key 0, one 64 KiB region at 0 allowing every
    access) on 'HOST:PORT' from the link library's threads; port 0 picks a free one. Stop it with
    close() or a with block. With faults (rule text or a list of rules, see rmap.Proxy), a fault proxy
    listens on 'HOST:PORT' in front of the target, seed the seed of its p= draws; .proxy is that
    rmap.Proxy."""
    if target is None:
        from ._native import integer

        # Judged here, so that an error names the argument as the caller wrote it.
        logical_address = integer("logical_address", logical_address, 32, 255)
        key = integer("key", key, 0, 255)
        if regions is None:
            regions = [node.Region(base=0, size=64 * 1024, key=key)]
        target = node.Target(logical_addresses=(logical_address,), default_key=key, regions=regions,
                             verify_buffer_size=verify_buffer_size)
    if not faults:
        return TargetServer(target, listen, protocol=protocol, threads=threads)
    from .faults import Proxy

    server = TargetServer(target, "127.0.0.1:0", protocol=protocol, threads=threads)
    try:
        server.proxy = Proxy(server.address, listen, protocol=protocol, faults=faults, seed=seed)
    except BaseException:
        server.close()
        raise
    server.host, server.port = server.proxy.host, server.proxy.port
    return server
