# SPDX-License-Identifier: MIT
"""SpaceWire packets over TCP, in SSDTP2 or GRESB frames, from Python.

    import rmap
    with rmap.serve_target() as server:          # a target on a free loopback port, in a thread
        with rmap.connect(server.address) as link:
            link.write(0x10, b"\\xde\\xad\\xbe\\xef")
            print(link.read(0x10, 4).hex())

The sockets here are a thin loop: framing, the target and the initiator are the node library's
(librmapnode), through rmap.Target and rmap.Initiator. GRESB uses two connections, as the bridge
does: packets to the target go to PORT, packets from it come back on PORT + 1.
"""

import ctypes
import selectors
import socket
import threading
import time
from typing import List, Optional, Sequence, Tuple

from . import node

__all__ = ["Client", "TargetServer", "connect", "serve_target"]

SSDTP2 = 1
GRESB = 2
_HOST = 0
_BRIDGE = 1
_EOP = 0
_EEP = 1
_EVENT_PACKET = 1
_EVENT_ERROR = 4
_MAX_HEADER = 12
_READ_SIZE = 65536
_QUEUE_LIMIT = 256 * 1024  # a connection's replies beyond this: its commands wait until it reads

_P = ctypes.POINTER(ctypes.c_uint8)


class _FramingEvent(ctypes.Structure):
    _fields_ = [
        ("kind", ctypes.c_int32),
        ("error", ctypes.c_int32),
        ("endMarker", ctypes.c_int32),
        ("truncated", ctypes.c_int32),
        ("flag", ctypes.c_uint8),
        ("timeCode", ctypes.c_uint8),
        ("reserved", ctypes.c_uint8 * 2),
        ("data", _P),
        ("length", ctypes.c_uint32),
    ]


_SIGNATURES = {
    "RMAP_FramingDecoderCreate": (ctypes.c_void_p, [ctypes.c_int32, ctypes.c_int32, ctypes.c_uint32]),
    "RMAP_FramingDecoderDestroy": (None, [ctypes.c_void_p]),
    "RMAP_FramingDecode": (ctypes.c_size_t, [ctypes.c_void_p, _P, ctypes.c_size_t, ctypes.POINTER(_FramingEvent)]),
    "RMAP_FramingDecoderFinish": (None, [ctypes.c_void_p, ctypes.POINTER(_FramingEvent)]),
    "RMAP_FramingErrorText": (ctypes.c_char_p, [ctypes.c_int32]),
    "RMAP_FramingEncodeHeader": (ctypes.c_uint32, [ctypes.c_int32, ctypes.c_int32, ctypes.c_uint32, ctypes.c_int32, _P]),
}
_library = None
_library_lock = threading.Lock()


def _lib():
    global _library
    if _library is None:
        with _library_lock:
            if _library is None:
                library = node.library()
                for name, (result, parameters) in _SIGNATURES.items():
                    function = getattr(library, name)
                    function.restype = result
                    function.argtypes = parameters
                _library = library
    return _library


def _framing(protocol):
    names = {"ssdtp2": SSDTP2, "gresb": GRESB}
    if protocol not in names:
        raise ValueError(f"protocol must be 'ssdtp2' or 'gresb', not {protocol!r}")
    return names[protocol]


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


def _without_path(packet: bytes) -> bytes:
    """The packet from its first byte of 32 or more: the path bytes a router would have taken off."""
    for index, byte in enumerate(packet):
        if byte >= 32:
            return packet[index:]
    return b""


def _frame(framing, side, packet, end=_EOP) -> bytes:
    header = (ctypes.c_uint8 * _MAX_HEADER)()
    length = _lib().RMAP_FramingEncodeHeader(framing, side, len(packet), end, header)
    if length == 0:
        raise ValueError(f"a packet of {len(packet)} bytes cannot travel in this framing")
    return bytes(header[:length]) + bytes(packet)


class _Decoder:
    """The node library's decoder: bytes in, (packet, end marker) out; a broken stream raises."""

    def __init__(self, framing, side):
        self._library = _lib()
        self._handle = self._library.RMAP_FramingDecoderCreate(framing, side, 0)
        if not self._handle:
            raise MemoryError("no framing decoder")

    def close(self):
        handle, self._handle = self._handle, None
        if handle:
            self._library.RMAP_FramingDecoderDestroy(handle)

    def __del__(self):
        self.close()

    def feed(self, data: bytes) -> List[Tuple[bytes, int]]:
        packets = []
        block = (ctypes.c_uint8 * max(1, len(data))).from_buffer_copy(data or b"\0")
        base = ctypes.addressof(block)
        event = _FramingEvent()
        at = 0
        while at < len(data):
            pointer = ctypes.cast(base + at, _P)
            at += self._library.RMAP_FramingDecode(self._handle, pointer, len(data) - at, ctypes.byref(event))
            if event.kind == _EVENT_ERROR:
                raise ConnectionError("framing error: " + self._library.RMAP_FramingErrorText(event.error).decode())
            if event.kind == _EVENT_PACKET:
                end = _EEP if event.endMarker == _EEP or event.truncated else _EOP
                packets.append((ctypes.string_at(event.data, event.length) if event.length else b"", end))
        return packets

    def finish(self) -> bool:
        """True when the stream ended between frames."""
        event = _FramingEvent()
        self._library.RMAP_FramingDecoderFinish(self._handle, ctypes.byref(event))
        return event.kind != _EVENT_ERROR


# ---- Client --------------------------------------------------------------------------------------


class Client:
    """An initiator over TCP: one transaction at a time. An error reply raises rmap.ReplyError (an
    rmap.RMAPError: "the target replied with status 3 (invalid key)"), a reply that does not fit its
    command ConnectionError with the reason, no reply in time (after the retries) TimeoutError, a broken
    link ConnectionError. The defaults are the tool's: key 0, no retries, 1 s; retries resend reads
    only, unless retry_writes (a write or read-modify-write whose reply alone was lost is then
    applied twice); lenient accepts a reply whose instruction does not mirror the command's, with a
    warning (warnings.warn)."""

    def __init__(self, address, *, protocol="ssdtp2", target=b"\xfe", reply=b"\xfe", key=0, timeout=1.0,
                 retries=0, retry_writes=False, lenient=False, pcap=None):
        from ._native import integer

        self._framing = _framing(protocol)
        self._target = bytes(target)
        self._reply = bytes(reply)
        self._key = integer("key", key, 0, 255)
        self._retries = integer("retries", retries, 0, 255)
        self._retry_writes = bool(retry_writes)
        self._lenient = bool(lenient)
        if not timeout > 0:
            raise ValueError(f"timeout must be above 0 seconds, not {timeout}")
        self._timeout = float(timeout)
        self._pcap, self._owns_pcap = _recorder(pcap)
        host, port = _endpoint(address)
        self._initiator = node.Initiator(max_outstanding=1, retained_command_length=0,
                                         first_transaction_id=time.monotonic_ns() >> 10 & 0xFFFF)
        self._decoder = _Decoder(self._framing, _HOST)
        self._commands = socket.create_connection((host, port), timeout=self._timeout)
        self._replies = self._commands
        try:
            if self._framing == GRESB:
                self._replies = self._reply_connection(host, port + 1)
        except OSError:
            self._commands.close()
            raise
        for connection in {self._commands, self._replies}:
            connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._pending: List[Tuple[bytes, int]] = []

    def _reply_connection(self, host, port):
        """GRESB: from the port after the packet connection's where it is free, so that a server with
        many clients can tell which two connections belong together."""
        local_host, local_port = self._commands.getsockname()[:2]
        family = self._commands.family
        replies = socket.socket(family, socket.SOCK_STREAM)
        try:
            replies.bind((local_host, local_port + 1))
        except OSError:
            replies.close()
            replies = socket.socket(family, socket.SOCK_STREAM)
        replies.settimeout(self._timeout)
        try:
            replies.connect((host, port))
        except OSError:
            replies.close()
            raise
        return replies

    def close(self):
        for connection in {self._commands, self._replies}:
            connection.close()
        self._decoder.close()
        self._initiator.close()
        if self._owns_pcap:
            self._pcap.close()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def _start(self, begin, ask_about_retries):
        """Starts a transaction with begin(**options). The resends are made here, so the initiator
        keeps no command; whether a write or read-modify-write may be retried is the initiator's rule,
        asked first: it refuses retries of a write or read-modify-write without retry_any_kind, and as it
        keeps no command bytes (retained_command_length 0) the question never starts a transaction."""
        options = dict(now=time.monotonic_ns(), lenient=self._lenient)
        if self._retries and ask_about_retries:
            try:
                begin(**options, retries=self._retries, retry_any_kind=self._retry_writes)
            except node.InitiatorError as refused:
                if refused.error == node.StartError.RETRY_KIND:
                    raise ValueError("retries resend reads only: pass retry_writes=True to resend a write or "
                                     "read-modify-write, which the target applies twice if only its reply was "
                                     "lost") from None
        return begin(**options)

    def _send(self, command):
        self._commands.sendall(_frame(self._framing, _HOST, command))
        if self._pcap is not None:
            self._pcap.write(command, sent=True)

    def _transact(self, started, expect_reply=True):
        for attempt in range(self._retries + 1):
            self._send(started.command)
            if not expect_reply:
                return None
            event = self._await(started, time.monotonic() + self._timeout)
            if event is not None:
                return event
        self._initiator.cancel(started.transaction_id)
        attempts = self._retries + 1
        raise TimeoutError(f"no reply within {self._timeout} s ({attempts} attempt{'s' if attempts > 1 else ''})")

    def _await(self, started, deadline):
        """The event that completes started, or None at the deadline."""
        while True:
            while self._pending:
                packet, end = self._pending.pop(0)
                if end != _EOP:
                    continue
                event = self._initiator.receive(_without_path(packet))
                if event.transaction_id == started.transaction_id and event.type in (
                        node.EventType.REPLY, node.EventType.INVALID_REPLY):
                    return event
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None
            self._replies.settimeout(remaining)
            try:
                data = self._replies.recv(_READ_SIZE)
            except socket.timeout:
                continue
            if not data:
                raise ConnectionError("the server closed the connection")
            arrived = self._decoder.feed(data)
            if self._pcap is not None:
                for packet, end in arrived:
                    self._pcap.write(packet, sent=False, end="EOP" if end == _EOP else "EEP")
            self._pending += arrived

    @staticmethod
    def _result(event):
        from . import ReplyError

        if event.type != node.EventType.REPLY:
            raise ConnectionError(f"the reply does not fit the command: {event.note} (status {event.status})")
        if event.note:
            import warnings

            warnings.warn(f"{event.note} (accepted: lenient)", stacklevel=3)
        if event.status != 0:
            raise ReplyError(event.status)
        return event.data

    def _key_of(self, key):
        return self._key if key is None else key

    def read(self, address, length, *, key=None, extended_address=0, increment=True) -> bytes:
        """The length bytes at address; key None: the client's."""
        from ._native import integer

        length = integer("length", length, 0, 0xFFFFFF)
        started = self._start(lambda **options: self._initiator.read(
            target=self._target, reply=self._reply, data_length=length, address=address, key=self._key_of(key),
            extended_address=extended_address, increment=increment, **options), ask_about_retries=False)
        return self._result(self._transact(started))

    def write(self, address, data, *, key=None, extended_address=0, verify=False, acknowledge=True, increment=True):
        """Writes data at address; without acknowledge, returns once it is sent."""
        started = self._start(lambda **options: self._initiator.write(
            target=self._target, reply=self._reply, data=data, address=address, key=self._key_of(key),
            extended_address=extended_address, verify=verify, acknowledge=acknowledge, increment=increment,
            **options), ask_about_retries=bool(acknowledge))
        event = self._transact(started, expect_reply=acknowledge)
        if event is not None:
            self._result(event)

    def rmw(self, address, data, mask, *, key=None, extended_address=0) -> bytes:
        """Sets the bits of mask to those of data at address; returns the bytes before."""
        started = self._start(lambda **options: self._initiator.rmw(
            target=self._target, reply=self._reply, data=data, mask=mask, address=address, key=self._key_of(key),
            extended_address=extended_address, **options), ask_about_retries=True)
        return self._result(self._transact(started))


def connect(address, *, protocol="ssdtp2", target=b"\xfe", reply=b"\xfe", key=0, timeout=1.0, retries=0,
            retry_writes=False, lenient=False, pcap=None) -> Client:
    """A client connected to the target at 'HOST:PORT', with the tool's defaults (key 0, 1 s, no
    retries; see Client). With pcap (a file name, or an rmap.capture.PcapWriter to share), every
    packet sent and received is recorded there."""
    return Client(address, protocol=protocol, target=target, reply=reply, key=key, timeout=timeout, retries=retries,
                  retry_writes=retry_writes, lenient=lenient, pcap=pcap)


def _recorder(pcap):
    """The PcapWriter to record into, and whether the client opened it (and closes it)."""
    if pcap is None or hasattr(pcap, "write"):
        return pcap, False
    from .capture import PcapWriter

    return PcapWriter(pcap), True


# ---- Server --------------------------------------------------------------------------------------


class _Connection:
    def __init__(self, sock, peer, framing):
        self.sock = sock
        self.peer = peer
        self.decoder = _Decoder(framing, _BRIDGE)
        self.output: Optional[socket.socket] = sock if framing == SSDTP2 else None
        self.queue = bytearray()
        self.backlog: List[Tuple[bytes, int]] = []


class TargetServer:
    """A target served on TCP from a thread of its own. address is 'HOST:PORT' (GRESB: the first of its
    two ports), memory the first region's bytes, target the rmap.Target."""

    def __init__(self, target, listen="127.0.0.1:0", *, protocol="ssdtp2"):
        self.target = target
        self.proxy = None  # with faults: the rmap.Proxy in front, whose address this one's is
        self._framing = _framing(protocol)
        host, port = _endpoint(listen)
        self._selector = selectors.DefaultSelector()
        self._listeners = []
        self._inputs = {}  # socket -> _Connection
        self._outputs = {}  # GRESB reply socket -> _Connection or None while unpaired
        self._arrived = {}  # GRESB reply socket -> when it came, while unpaired
        self._open(host, port)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, name="rmap target", daemon=True)
        self._thread.start()

    def _listen(self, host, port):
        listener = socket.create_server((host, port))
        listener.setblocking(False)
        return listener

    def _open(self, host, port):
        for _ in range(50):
            first = self._listen(host, port)
            if self._framing == SSDTP2:
                self._listeners = [first]
                break
            try:
                second = self._listen(host, first.getsockname()[1] + 1)
            except OSError:
                first.close()
                if port != 0:
                    raise
                continue
            self._listeners = [first, second]
            break
        else:
            raise OSError("no two neighbouring free ports found")
        for index, listener in enumerate(self._listeners):
            self._selector.register(listener, selectors.EVENT_READ, ("accept", index == 1))
        self.host, self.port = self._listeners[0].getsockname()[:2]

    @property
    def address(self) -> str:
        return f"{self.host}:{self.port}"

    @property
    def memory(self):
        return self.target.memory(0)

    def close(self):
        if self.proxy is not None:
            self.proxy.close()
        self._stop.set()
        self._thread.join(timeout=5)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def _serve(self):
        try:
            while not self._stop.is_set():
                if self._arrived:
                    self._pair()
                for key, events in self._selector.select(timeout=0.05):
                    if key.fileobj.fileno() < 0:  # closed by an earlier event of this round
                        continue
                    kind, detail = key.data
                    if kind == "accept":
                        self._accept(key.fileobj, detail)
                    elif kind == "input" and events & selectors.EVENT_READ:
                        self._read(detail)
                    elif kind in ("output", "output-watch") and events & selectors.EVENT_READ:
                        self._watch(key.fileobj)
                    if kind in ("input", "output") and events & selectors.EVENT_WRITE:
                        self._flush(detail)
        finally:
            for connection in list(self._inputs.values()):
                self._drop(connection)
            for sock in list(self._outputs):
                sock.close()
            for listener in self._listeners:
                listener.close()
            self._selector.close()

    def _accept(self, listener, is_output):
        try:
            sock, peer = listener.accept()
        except OSError:
            return
        sock.setblocking(False)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if is_output:
            self._outputs[sock] = None
            self._arrived[sock] = time.monotonic()
            self._selector.register(sock, selectors.EVENT_READ, ("output-watch", None))
        else:
            connection = _Connection(sock, peer, self._framing)
            self._inputs[sock] = connection
            self._selector.register(sock, selectors.EVENT_READ, ("input", connection))
        self._pair()

    def _pair(self):
        """GRESB: a reply connection joins the packet connection whose port is one below its own (as
        this package's and the tool's clients connect); after a grace time for that one to come, the
        oldest packet connection from its address without one."""
        now = time.monotonic()
        for sock, owner in list(self._outputs.items()):
            if owner is not None or sock.fileno() < 0:
                continue
            try:
                address, port = sock.getpeername()[:2]
            except OSError:
                continue
            candidates = [c for c in self._inputs.values() if c.output is None and c.peer[0] == address]
            exact = [c for c in candidates if c.peer[1] + 1 == port]
            chosen = exact[0] if exact else (candidates[0] if candidates and now - self._arrived[sock] >= 0.2 else None)
            if chosen is not None:
                chosen.output = sock
                self._outputs[sock] = chosen
                self._arrived.pop(sock, None)
                self._flush(chosen)

    def _watch(self, sock):
        try:
            data = sock.recv(512)
        except OSError:
            data = b""
        if not data:
            owner = self._outputs.get(sock)
            if owner is not None:
                self._drop(owner)
            else:
                self._outputs.pop(sock, None)
                self._arrived.pop(sock, None)
                try:
                    self._selector.unregister(sock)
                except (KeyError, ValueError):
                    pass
                sock.close()

    def _read(self, connection):
        try:
            data = connection.sock.recv(_READ_SIZE)
        except OSError:
            data = b""
        if not data:
            self._drop(connection)
            return
        try:
            connection.backlog += connection.decoder.feed(data)
        except ConnectionError:
            self._drop(connection)
            return
        self._handle(connection)

    def _handle(self, connection):
        while connection.backlog and len(connection.queue) <= _QUEUE_LIMIT:
            packet, end = connection.backlog.pop(0)
            _, reply = self.target.handle(_without_path(packet), node.End(end), time.monotonic_ns())
            if reply:
                connection.queue += _frame(self._framing, _BRIDGE, reply)
        self._flush(connection)

    def _flush(self, connection):
        out = connection.output
        if out is None or out.fileno() < 0:
            return
        while connection.queue:
            try:
                sent = out.send(connection.queue)
            except BlockingIOError:
                break
            except OSError:
                self._drop(connection)
                return
            del connection.queue[:sent]
        self._update(connection)
        if connection.backlog and len(connection.queue) <= _QUEUE_LIMIT:
            self._handle(connection)

    def _update(self, connection):
        """Reads a connection only while its replies are drained; watches its output while they wait."""
        reading = len(connection.queue) <= _QUEUE_LIMIT and not connection.backlog
        writing = bool(connection.queue) and connection.output is not None
        if connection.output is connection.sock:
            events = (selectors.EVENT_READ if reading else 0) | (selectors.EVENT_WRITE if writing else 0)
            self._set(connection.sock, events, ("input", connection))
        else:
            self._set(connection.sock, selectors.EVENT_READ if reading else 0, ("input", connection))
            if connection.output is not None:
                events = selectors.EVENT_READ | (selectors.EVENT_WRITE if writing else 0)
                self._set(connection.output, events, ("output", connection) if writing else ("output-watch", None))

    def _set(self, sock, events, data):
        try:
            if events:
                self._selector.modify(sock, events, data)
            else:
                self._selector.unregister(sock)
        except KeyError:
            if events:
                self._selector.register(sock, events, data)

    def _drop(self, connection):
        for sock in {connection.sock, connection.output} - {None}:
            try:
                self._selector.unregister(sock)
            except (KeyError, ValueError):
                pass
            self._outputs.pop(sock, None)
            self._arrived.pop(sock, None)
            sock.close()
        self._inputs.pop(connection.sock, None)
        connection.decoder.close()


def serve_target(listen="127.0.0.1:0", *, protocol="ssdtp2", logical_address=0xFE, key=0,
                 regions: Optional[Sequence["node.Region"]] = None, verify_buffer_size=0, target=None,
                 faults=None, seed=0) -> TargetServer:
    """Serves a target (by default: logical address 0xFE, key 0, one 64 KiB region at 0 allowing every
    access) on 'HOST:PORT' from a thread; port 0 picks a free one. Stop it with close() or a with block.
    With faults (rule text or a list of rules, see rmap.Proxy), a fault proxy listens on 'HOST:PORT' in
    front of the target, seed the seed of its p= draws; .proxy is that rmap.Proxy."""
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
        return TargetServer(target, listen, protocol=protocol)
    from .faults import Proxy

    server = TargetServer(target, "127.0.0.1:0", protocol=protocol)
    try:
        server.proxy = Proxy(server.address, listen, protocol=protocol, faults=faults, seed=seed)
    except BaseException:
        server.close()
        raise
    server.host, server.port = server.proxy.host, server.proxy.port
    return server
