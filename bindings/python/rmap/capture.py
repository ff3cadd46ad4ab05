# SPDX-License-Identifier: MIT
"""Record SpaceWire packets as a pcap file that Wireshark (with wireshark/rmap.lua) and
``rmap decode --pcap`` read, through libpcap (Debian's libpcap0.8), as the rmap tool records.

    from rmap.capture import PcapWriter
    with PcapWriter("link.pcap") as pcap:
        pcap.write(command, sent=True)
        pcap.write(reply, sent=False)

Every record is link type 147 (USER0) with nanosecond time stamps, and starts with a 4-byte
pseudo-header: version 1; flags (bit 0 direction: 0 received from the link, 1 sent by the
host; bits 2-1 end marker: 0 EOP, 1 EEP, 2 none); the link number; 0. The packet follows
as on the link, path bytes included.
"""

import ctypes
import ctypes.util
import threading
import time

__all__ = ["LINK_TYPE", "PcapWriter"]

LINK_TYPE = 147  # DLT_USER0
SNAPSHOT_LENGTH = 262144  # the longest record libpcap and Wireshark read; longer packets are cut
_VERSION = 1
_END_MARKERS = {"EOP": 0, "EEP": 1, "none": 2}
_PRECISION_NANO = 1


class _Timeval(ctypes.Structure):
    _fields_ = [("tv_sec", ctypes.c_long), ("tv_usec", ctypes.c_long)]


class _PacketHeader(ctypes.Structure):
    _fields_ = [("ts", _Timeval), ("caplen", ctypes.c_uint32), ("len", ctypes.c_uint32)]


_libpcap = None


def _load():
    global _libpcap
    if _libpcap is None:
        name = ctypes.util.find_library("pcap") or "libpcap.so.0.8"
        try:
            lib = ctypes.CDLL(name)
        except OSError as error:
            raise OSError(f"rmap.capture needs libpcap (Debian: libpcap0.8): {error}") from error
        lib.pcap_open_dead_with_tstamp_precision.restype = ctypes.c_void_p
        lib.pcap_open_dead_with_tstamp_precision.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_uint]
        lib.pcap_dump_open.restype = ctypes.c_void_p
        lib.pcap_dump_open.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        lib.pcap_dump.restype = None
        lib.pcap_dump.argtypes = [ctypes.c_void_p, ctypes.POINTER(_PacketHeader), ctypes.c_char_p]
        lib.pcap_dump_flush.restype = ctypes.c_int
        lib.pcap_dump_flush.argtypes = [ctypes.c_void_p]
        lib.pcap_dump_close.restype = None
        lib.pcap_dump_close.argtypes = [ctypes.c_void_p]
        lib.pcap_close.restype = None
        lib.pcap_close.argtypes = [ctypes.c_void_p]
        lib.pcap_geterr.restype = ctypes.c_char_p
        lib.pcap_geterr.argtypes = [ctypes.c_void_p]
        _libpcap = lib
    return _libpcap


class PcapWriter:
    """A pcap file of SpaceWire packets; safe to share between threads. Each record is
    flushed at once, so the file stays readable while it grows or if the program dies."""

    def __init__(self, path):
        lib = _load()
        self._lock = threading.Lock()
        self._pcap = lib.pcap_open_dead_with_tstamp_precision(LINK_TYPE, SNAPSHOT_LENGTH, _PRECISION_NANO)
        if not self._pcap:
            raise OSError("libpcap cannot make a capture handle")
        self._dumper = lib.pcap_dump_open(self._pcap, str(path).encode())
        if not self._dumper:
            reason = lib.pcap_geterr(self._pcap).decode(errors="replace")
            lib.pcap_close(self._pcap)
            self._pcap = None
            raise OSError(f"cannot write {path}: {reason}")

    def write(self, packet, *, sent, end="EOP", link=0, time_ns=None):
        """Records one packet: sent by this host (True) or received from the link (False),
        ended by "EOP", "EEP" or "none", on link 0 to 255, at time_ns (default: now)."""
        if end not in _END_MARKERS:
            raise ValueError(f"end must be one of {sorted(_END_MARKERS)}, not {end!r}")
        if not 0 <= link <= 255:
            raise ValueError(f"link must be 0 to 255, not {link}")
        packet = bytes(packet)
        stamp = time.time_ns() if time_ns is None else int(time_ns)
        flags = (1 if sent else 0) | (_END_MARKERS[end] << 1)
        record = bytes([_VERSION, flags, link, 0]) + packet
        header = _PacketHeader()
        header.ts.tv_sec, header.ts.tv_usec = divmod(stamp, 1_000_000_000)  # nanoseconds, with this precision
        header.len = len(record)
        header.caplen = min(len(record), SNAPSHOT_LENGTH)
        with self._lock:
            if self._dumper is None:
                raise ValueError("the capture is closed")
            lib = _load()
            lib.pcap_dump(self._dumper, ctypes.byref(header), record[: header.caplen])
            lib.pcap_dump_flush(self._dumper)

    def close(self):
        with self._lock:
            lib = _load()
            if self._dumper is not None:
                lib.pcap_dump_close(self._dumper)
                self._dumper = None
            if self._pcap is not None:
                lib.pcap_close(self._pcap)
                self._pcap = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:  # noqa: BLE001 - nothing to report at interpreter shutdown
            pass
