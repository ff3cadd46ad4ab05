# SPDX-License-Identifier: MIT
"""The shared library as ctypes sees it: the record, every function's signature, and where to find it.

Search order: the path in RMAP_LIBRARY; the library inside this package (a wheel built by CMake
carries it); the library that `cmake --install` recorded in _location.py when it installed this
package beside it; the installed library (the soname librmap.so.2, then
ctypes.util.find_library("rmap")); the newest build in the source tree (build*/Library/ and
build*/*/Library/ beside bindings/, sanitizer builds left out). A library that does not load,
lacks a function or is not version 2 is passed over; one named by RMAP_LIBRARY must be right or
loading fails.
"""

import ctypes
import ctypes.util
import operator
import os
import sys
import threading
from pathlib import Path

ENVIRONMENT_VARIABLE = "RMAP_LIBRARY"
SONAME = "librmap.so.2"
MAJOR_VERSION = 2

_u8 = ctypes.c_uint8
_u32 = ctypes.c_uint32
_i32 = ctypes.c_int32
BytePointer = ctypes.POINTER(ctypes.c_uint8)  # uint8_t * and const uint8_t *


class RMAP_Packet(ctypes.Structure):
    """Mirror of the C record: 26 fields, same order, same widths."""

    _fields_ = [
        ("packetType", _i32),
        ("targetAddress", BytePointer),
        ("targetAddressLength", _u32),
        ("replyAddress", BytePointer),
        ("replyAddressLength", _u32),
        ("protocolIdentifier", BytePointer),
        ("instruction", BytePointer),
        ("verifyBeforeWrite", _u8),
        ("performAcknowledgement", _u8),
        ("incrementAddress", _u8),
        ("key", BytePointer),
        ("transactionID", BytePointer),
        ("address", BytePointer),
        ("extendedAddress", BytePointer),
        ("status", BytePointer),
        ("header", BytePointer),
        ("headerLength", _u32),
        ("headerCRC", BytePointer),
        ("data", BytePointer),
        ("dataLengthField", BytePointer),
        ("dataLength", _u32),
        ("dataCRC", BytePointer),
        ("mask", BytePointer),
        ("maskLength", _u8),
        ("packet", BytePointer),
        ("packetLength", _u32),
    ]


_P = BytePointer
_PU32 = ctypes.POINTER(_u32)
_PU8 = ctypes.POINTER(_u8)
_PR = ctypes.POINTER(RMAP_Packet)

# name: (result, [parameters]), exactly as rmap.h declares them. Returned buffers stay pointers
# (never c_char_p) so that they can be handed back to RMAP_FreeBuffer.
SIGNATURES = {
    "RMAP_GetVersion": (_u32, []),
    "RMAP_FreeBuffer": (None, [_P]),
    "RMAP_CalculateCRC": (_u8, [_P, _u32]),
    "RMAP_CalculateCRCWithSeed": (_u8, [_P, _u32, _u32]),
    "RMAP_IsCRCValid": (_u8, [_P, _u32, _u32]),
    "RMAP_CheckPacketValid": (_i32, [_P, _u32, _PR, _u32]),
    "RMAP_GetPacketType": (_i32, [_PR]),
    "RMAP_GetTargetAddress": (_P, [_PR, _PU32]),
    "RMAP_GetReplyAddress": (_P, [_PR, _PU32]),
    "RMAP_GetVerifyBeforeWrite": (_u8, [_PR]),
    "RMAP_GetPerformAcknowledgement": (_u8, [_PR]),
    "RMAP_GetIncrementAddress": (_u8, [_PR]),
    "RMAP_GetKey": (_u8, [_PR]),
    "RMAP_GetTransactionID": (_u32, [_PR]),
    "RMAP_GetAddress": (_u32, [_PR, _PU8]),
    "RMAP_GetData": (_P, [_PR, _PU32]),
    "RMAP_GetStatus": (_i32, [_PR]),
    "RMAP_GetHeaderCRC": (_u8, [_PR]),
    "RMAP_GetDataCRC": (_u8, [_PR]),
    "RMAP_GetMask": (_P, [_PR, _PU8]),
    "RMAP_CalculateWriteCommandPacketLength": (_u32, [_u32, _u32, _u32, _i32]),
    "RMAP_FillWriteCommandPacket": (
        _u8,
        [_P, _u32, _P, _u32, _u32, _u32, _u32, _u32, _u32, _u32, _u32, _P, _u32, _PU32, _PR, _i32, _P, _u32],
    ),
    "RMAP_BuildWriteCommandPacket": (
        _P,
        [_P, _u32, _P, _u32, _u32, _u32, _u32, _u32, _u32, _u32, _u32, _P, _u32, _PU32, _PR, _i32],
    ),
    "RMAP_BuildWriteRegisterPacket": (
        _P,
        [_P, _u32, _P, _u32, _u32, _u32, _u32, _u32, _u32, _u32, _u32, _u32, _PU32, _PR, _i32],
    ),
    "RMAP_CalculateWriteReplyPacketLength": (_u32, [_u32, _i32]),
    "RMAP_FillWriteReplyPacket": (_u8, [_P, _u32, _u32, _u32, _u32, _u32, _u32, _PU32, _PR, _i32, _P, _u32]),
    "RMAP_BuildWriteReplyPacket": (_P, [_P, _u32, _u32, _u32, _u32, _u32, _u32, _PU32, _PR, _i32]),
    "RMAP_CalculateReadCommandPacketLength": (_u32, [_u32, _u32, _i32]),
    "RMAP_FillReadCommandPacket": (
        _u8,
        [_P, _u32, _P, _u32, _u32, _u32, _u32, _u32, _u32, _u32, _PU32, _PR, _i32, _P, _u32],
    ),
    "RMAP_BuildReadCommandPacket": (_P, [_P, _u32, _P, _u32, _u32, _u32, _u32, _u32, _u32, _u32, _PU32, _PR, _i32]),
    "RMAP_BuildReadRegisterPacket": (_P, [_P, _u32, _P, _u32, _u32, _u32, _u32, _u32, _u32, _PU32, _PR, _i32]),
    "RMAP_CalculateReadReplyPacketLength": (_u32, [_u32, _u32, _i32]),
    "RMAP_FillReadReplyPacket": (_u8, [_P, _u32, _u32, _u32, _u32, _u32, _P, _u32, _PU32, _PR, _i32, _P, _u32]),
    "RMAP_BuildReadReplyPacket": (_P, [_P, _u32, _u32, _u32, _u32, _u32, _P, _u32, _PU32, _PR, _i32]),
    "RMAP_CalculateReadModifyWriteCommandPacketLength": (_u32, [_u32, _u32, _u32, _i32]),
    "RMAP_FillReadModifyWriteCommandPacket": (
        _u8,
        [_P, _u32, _P, _u32, _u32, _u32, _u32, _u32, _u8, _P, _P, _PU32, _PR, _i32, _P, _u32],
    ),
    "RMAP_BuildReadModifyWriteCommandPacket": (
        _P,
        [_P, _u32, _P, _u32, _u32, _u32, _u32, _u32, _u8, _P, _P, _PU32, _PR, _i32],
    ),
    "RMAP_BuildReadModifyWriteRegisterPacket": (
        _P,
        [_P, _u32, _P, _u32, _u32, _u32, _u32, _u32, _u32, _u32, _PU32, _PR, _i32],
    ),
    "RMAP_CalculateReadModifyWriteReplyPacketLength": (_u32, [_u32, _u32, _i32]),
    "RMAP_FillReadModifyWriteReplyPacket": (
        _u8,
        [_P, _u32, _u32, _u32, _u32, _u32, _P, _PU32, _PR, _i32, _P, _u32],
    ),
    "RMAP_BuildReadModifyWriteReplyPacket": (_P, [_P, _u32, _u32, _u32, _u32, _u32, _P, _PU32, _PR, _i32]),
}


def declare(library, signatures=SIGNATURES):
    """Sets every signature; raises AttributeError when a function is missing."""
    for name, (result, parameters) in signatures.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = parameters


def open_checked(path, signatures=SIGNATURES, version_function="RMAP_GetVersion", major=MAJOR_VERSION, what="rmap"):
    """Loads and declares one candidate; raises OSError when it is not a usable library of that major version."""
    library = ctypes.CDLL(str(path))
    try:
        declare(library, signatures)
    except AttributeError as missing:
        raise OSError(f"{path} is not the {what} library: {missing}") from None
    version = getattr(library, version_function)()
    if version >> 24 != major:
        raise OSError(f"{path} is {what} version {version >> 24}, not {major}")
    return library


def integer(name, value, low, high, what=None):
    """value as an int from low to high; TypeError or ValueError (naming the argument) otherwise."""
    if type(value) is int and low <= value <= high:  # the common case, on every transaction
        return value
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an int, not {type(value).__name__}") from None
    if not low <= number <= high:
        raise ValueError(f"{name} must be {what or f'{low} to {high}'}, not {number}")
    return number


def _carried():
    """The library inside the package, then the one an install recorded."""
    here = Path(__file__).resolve().parent
    for name in (SONAME, "librmap.2.dylib", "rmap.dll"):
        if (here / name).is_file():
            yield here / name
    try:
        from . import _location  # written by cmake --install
    except ImportError:
        return
    yield Path(_location.LIBRARY)


def _installed():
    if sys.platform.startswith("linux"):
        yield SONAME
    found = ctypes.util.find_library("rmap")
    if found:
        yield found


def _sanitized(build):
    """Whether a build folder was configured with sanitizers: such a library needs its runtime
    loaded first, and with GCC's, merely loading it into a plain interpreter aborts the process."""
    try:
        cache = (build / "CMakeCache.txt").read_text(errors="replace")
    except OSError:
        return False
    for line in cache.splitlines():
        if line.startswith("RMAP_SANITIZE:"):
            return line.partition("=")[2].strip() != ""
    return False


def _build_trees():
    root = Path(__file__).resolve().parents[3]
    patterns = ["librmap.so*", "librmap*.dylib", "rmap.dll"]
    found = {}
    for folder in ("build*/Library", "build*/*/Library"):
        for pattern in patterns:
            for path in root.glob(f"{folder}/{pattern}"):
                if path.is_file() and not _sanitized(path.parent.parent):
                    found.setdefault(path.resolve(), path)
    # The most recent build first.
    return sorted(found, key=lambda path: path.stat().st_mtime, reverse=True)


_lock = threading.Lock()
_library = None
_library_path = None


def library():
    """The loaded library, found on first use."""
    global _library, _library_path
    if _library is not None:
        return _library
    with _lock:
        if _library is None:
            _library_path, _library = _find()
    return _library


def library_path():
    library()
    return _library_path


def _find():
    named = os.environ.get(ENVIRONMENT_VARIABLE)
    if named:
        try:
            return named, open_checked(named)
        except OSError as error:
            raise OSError(f"{ENVIRONMENT_VARIABLE}={named}: {error}") from None
    failures = []
    for candidate in [*_carried(), *_installed(), *_build_trees()]:
        try:
            return str(candidate), open_checked(candidate)
        except OSError as error:
            failures.append(f"{candidate}: {error}")
    tried = "; ".join(failures) if failures else "no candidate found"
    raise OSError(f"cannot load the rmap library ({tried}); set {ENVIRONMENT_VARIABLE} to the path of librmap")


# ---- The node library (librmapnode): the diagnosis of rejected packets and the warnings ----------
# Found by rmap.node, as the target and the initiator find it. Optional here: without it, check()
# still works, and RMAPError.reason and Packet.warnings are None.

DIAGNOSIS_MESSAGE_SIZE = 160


class RMAP_Diagnosis(ctypes.Structure):
    """Mirror of the C RMAP_Diagnosis of rmap_node.h: same order, same widths."""

    _fields_ = [
        ("status", _i32),
        ("test", _u32),
        ("offset", _u32),
        ("found", _u32),
        ("expected", _u32),
        ("fields", _u32),
        ("warnings", _u32),
        ("packetType", _i32),
        ("instruction", _u8),
        ("protocolIdentifier", _u8),
        ("keyOrStatus", _u8),
        ("targetLogicalAddress", _u8),
        ("initiatorLogicalAddress", _u8),
        ("extendedAddress", _u8),
        ("reserved", _u8),
        ("headerCRC", _u8),
        ("computedHeaderCRC", _u8),
        ("dataCRC", _u8),
        ("computedDataCRC", _u8),
        ("transactionID", ctypes.c_uint16),
        ("address", _u32),
        ("dataLength", _u32),
        ("headerLength", _u32),
        ("bufferLength", _u32),
        ("message", ctypes.c_char * DIAGNOSIS_MESSAGE_SIZE),
    ]


NODE_SIGNATURES = {
    "RMAP_NodeGetVersion": (_u32, []),
    "RMAP_DiagnosePacket": (_i32, [_P, _u32, _u32, ctypes.POINTER(RMAP_Diagnosis)]),
    "RMAP_GetTestName": (ctypes.c_char_p, [_u32]),
    "RMAP_GetPacketWarnings": (_u32, [_P, _u32]),
    "RMAP_GetWarningName": (ctypes.c_char_p, [_u32]),
    "RMAP_GetStatusName": (ctypes.c_char_p, [_i32]),
}


_node = None
_node_searched = False
_node_lock = threading.Lock()


def node_library():
    """The loaded node library with the diagnosis functions declared, or None when there is none;
    a library named by RMAP_NODE_LIBRARY must load."""
    global _node, _node_searched
    if _node_searched:
        return _node
    from . import node

    # Found outside any lock of this module: rmap.node takes its own lock and, through it, loads
    # the packet library with this module's _lock, which is not reentrant.
    try:
        found = node.library()
    except OSError:
        if os.environ.get(node.ENVIRONMENT_VARIABLE):
            raise
        found = None
    with _node_lock:
        if not _node_searched:
            if found is not None:
                declare(found, NODE_SIGNATURES)
            _node, _node_searched = found, True
    return _node
