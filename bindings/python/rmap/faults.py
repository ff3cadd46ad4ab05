# SPDX-License-Identifier: MIT
"""Faults on purpose: rmap.Proxy sits between an initiator and a target and passes every packet
both ways through fault rules (the node library's fault engine, moved by the link library's proxy),
converting between SSDTP2 and GRESB when its two sides differ.

    with rmap.serve_target() as target, \\
            rmap.Proxy(target.address, faults="drop@kind=read-reply,nth=3") as proxy:
        with rmap.connect(proxy.address) as link:
            ...
        proxy.counts()   # {'drop@kind=read-reply,nth=3': 1}
        proxy.log        # one line per fault applied

Rules are text, ACTION[=ARG][@MATCH,...], several separated by ';' or new lines (see docs/faults.md),
or a list of such texts. A rule that cannot run raises ValueError naming the rule and the word.
"""

import ctypes
import threading

from . import _native

_i32, _u16, _u32, _u64, _P = ctypes.c_int32, ctypes.c_uint16, ctypes.c_uint32, ctypes.c_uint64, ctypes.c_void_p


class _FaultOptions(ctypes.Structure):
    _fields_ = [("seed", _u64), ("maxHeldPackets", _u32), ("maxHeldBytes", _u64)]


class _FaultRecord(ctypes.Structure):
    _fields_ = [("rule", _u32), ("action", _i32), ("event", _i32), ("packetType", _i32), ("transactionID", _i32),
                ("direction", _i32), ("connection", _u64), ("time", _u64)]


_RECORD_FUNCTION = ctypes.CFUNCTYPE(None, _P, ctypes.POINTER(_FaultRecord), ctypes.c_char_p)


class _ProxyOptions(ctypes.Structure):
    _fields_ = [("host", ctypes.c_char_p), ("port", _u16), ("framing", _i32), ("targetHost", ctypes.c_char_p),
                ("targetPort", _u16), ("targetFraming", _i32), ("plan", _P), ("faults", _FaultOptions),
                ("maxConnections", _u32), ("connectTimeout", _u64), ("observer", _P), ("observerContext", _P),
                ("notices", _P), ("noticeContext", _P), ("records", _RECORD_FUNCTION), ("recordContext", _P),
                ("spinTime", _u64)]


_NODE_SIGNATURES = {
    "RMAP_FaultPlanCreate": (_P, []),
    "RMAP_FaultPlanDestroy": (None, [_P]),
    "RMAP_FaultPlanAddText": (_i32, [_P, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t]),
    "RMAP_FaultPlanRuleCount": (_u32, [_P]),
    "RMAP_FaultPlanRuleText": (ctypes.c_char_p, [_P, _u32]),
    "RMAP_FaultEngineRuleCount": (_u64, [_P, _u32]),
    "RMAP_FaultEnginePlan": (_P, [_P]),
}
_LINK_SIGNATURES = {
    "RMAP_LinkProxyStart": (_i32, [ctypes.POINTER(_ProxyOptions), ctypes.POINTER(_P), ctypes.c_char_p]),
    "RMAP_LinkProxyPort": (_u16, [_P]),
    "RMAP_LinkProxyFaults": (_P, [_P]),
    "RMAP_LinkProxyStop": (None, [_P]),
    "RMAP_LinkErrorName": (ctypes.c_char_p, [_i32]),
}
_FRAMINGS = {"ssdtp2": 1, "gresb": 2}

_lock = threading.Lock()
_loaded = {}


def _libraries():
    with _lock:
        if not _loaded:
            from . import conformance, node

            found = node.library()
            _native.declare(found, _NODE_SIGNATURES)
            _loaded["node"] = found
            _loaded["link"] = conformance._load("RMAP_LINK_LIBRARY", "librmaplink.so.1", "Link", _LINK_SIGNATURES,
                                                "rmap link")
        return _loaded["node"], _loaded["link"]


def _rule_text(faults):
    if faults is None:
        return ""
    if isinstance(faults, str):
        return faults
    return "\n".join(str(rule) for rule in faults)


def _endpoint(address, name):
    host, _, port = str(address).rpartition(":")
    if not host or not port.isdigit() or not 0 <= int(port) < 65536:
        raise ValueError(f"{name} must be HOST:PORT, not {address!r}")
    return host.strip("[]"), int(port)


def _framing(name, argument):
    if name not in _FRAMINGS:
        raise ValueError(f"{argument} must be ssdtp2 or gresb, not {name!r}")
    return _FRAMINGS[name]


class Proxy:
    """A fault proxy listening on `listen` ('HOST:PORT', port 0: a free one) in `protocol`, towards the
    target at `to` in `to_protocol` (default: the same). `faults` are rules (text or a list), `seed` the
    seed of their p= draws, `max_held_packets` and `max_held_bytes` the bound of the packets held
    (delayed or reordered; beyond it a packet goes at once), `spin` the seconds it busy-polls after each
    packet before sleeping (0: never), so that it adds microseconds rather than scheduler wake-ups. .address is where initiators connect,
    .log the fault lines so far, counts() the times each rule was applied. Close it, or use `with`."""

    def __init__(self, to, listen="127.0.0.1:0", *, protocol="ssdtp2", to_protocol=None, faults=None, seed=0,
                 max_held_packets=0, max_held_bytes=0, spin=0.001):
        node_library, self._link = _libraries()
        self._node = node_library
        self.log = []
        target_host, target_port = _endpoint(to, "to")
        host, port = _endpoint(listen, "listen")
        framing = _framing(protocol, "protocol")
        to_framing = _framing(to_protocol or protocol, "to_protocol")
        seed = _native.integer("seed", seed, 0, 2 ** 64 - 1)
        self._plan = self._node.RMAP_FaultPlanCreate()
        text = _rule_text(faults).encode()
        error = ctypes.create_string_buffer(512)
        if self._node.RMAP_FaultPlanAddText(self._plan, text, len(text), error, len(error)) < 0:
            self._node.RMAP_FaultPlanDestroy(self._plan)
            raise ValueError(error.value.decode())
        self._record = _RECORD_FUNCTION(lambda _context, _record, line: self.log.append(line.decode()))
        options = _ProxyOptions(host=host.encode(), port=port, framing=framing, targetHost=target_host.encode(),
                                targetPort=target_port, targetFraming=to_framing, plan=self._plan,
                                faults=_FaultOptions(seed, _native.integer("max_held_packets", max_held_packets, 0,
                                                                           2 ** 32 - 1),
                                                     _native.integer("max_held_bytes", max_held_bytes, 0,
                                                                     2 ** 64 - 1)),
                                records=self._record, spinTime=_native.integer("spin", round(spin * 1e9), 0, 10 ** 12))
        handle = _P()
        reason = ctypes.create_string_buffer(160)
        result = self._link.RMAP_LinkProxyStart(ctypes.byref(options), ctypes.byref(handle), reason)
        if result != 0:
            self._node.RMAP_FaultPlanDestroy(self._plan)
            raise OSError(f"cannot start the proxy: {reason.value.decode() or self._link.RMAP_LinkErrorName(result)}")
        self._handle = handle
        self.host = host
        self.port = self._link.RMAP_LinkProxyPort(handle)

    @property
    def address(self) -> str:
        return f"{self.host}:{self.port}"

    def counts(self):
        """{rule text: times applied}, in the plan's order."""
        engine = self._link.RMAP_LinkProxyFaults(self._handle)
        plan = self._node.RMAP_FaultEnginePlan(engine)
        return {self._node.RMAP_FaultPlanRuleText(plan, i).decode(): self._node.RMAP_FaultEngineRuleCount(engine, i)
                for i in range(self._node.RMAP_FaultPlanRuleCount(plan))}

    def close(self):
        if self._handle:
            self._link.RMAP_LinkProxyStop(self._handle)
            self._handle = None
            self._node.RMAP_FaultPlanDestroy(self._plan)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:  # interpreter shutting down: the library may be gone
            pass
