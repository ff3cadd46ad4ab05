# SPDX-License-Identifier: MIT
"""Registers by name over a link, through the register map library (librmapregmap, the C ABI the
rmap tool uses too):

    import rmap
    with rmap.connect("127.0.0.1:10030") as link:
        dev = rmap.Device(link, "dev.yaml")
        dev.CTRL.MODE = "FAST"         # one read-modify-write command
        print(dev.CTRL.read())         # CTRL = 0x00000013 MODE=FAST(3) EN=1 VERSION=0
        if dev.STATUS.IRQ:             # reads STATUS, gives the field's value
            dev.STATUS.IRQ = 1         # w1c: clears it, leaving the other pending bits alone
        dev.BUF[3] = 0x1234            # arrays by index
        dev.dump()                     # every readable register, decoded

The map (YAML or IP-XACT) is read and checked once, as `rmap regmap check` does; a fault raises
MapError naming the file, line and register. Field writes follow the map's plan: several fields of
one register in one write, a read-modify-write command for registers of up to 4 bytes (a read then
a write, not atomic, for wider ones or with no_rmw=True), w1c and similar fields written so that
they stay as they are unless named, write-only registers from their reset value. A write the map
refuses (a read-only field, a value that does not fit, a read with a side effect) raises
ValueError before anything is sent. The link is any object with read(address, length, *,
extended_address), write(address, data, *, extended_address) and rmw(address, data, mask, *,
extended_address), such as rmap.connect's Client.

The library is found from RMAP_REGMAP_LIBRARY, beside the node library (a wheel, an install), in
the build tree the node library came from, or installed (librmapregmap.so.1).
"""

import ctypes
import sys
import threading
from os import fspath
from typing import Dict, List

_u8, _u32, _i32, _u64 = ctypes.c_uint8, ctypes.c_uint32, ctypes.c_int32, ctypes.c_uint64
_size = ctypes.c_size_t
_P = ctypes.c_void_p
_text = ctypes.c_char_p

ACCESS_NAMES = ("ro", "rw", "wo", "w1c", "w1s", "w1t", "w0c", "w0s", "w0t", "wc", "ws")
_ACCESS_RO, _ACCESS_WO = 0, 2
_WRITE_WHOLE, _WRITE_RMW, _WRITE_READ_THEN_WRITE = 0, 1, 2
_PLAN_NO_RMW = 1


class MapError(ValueError):
    """A register map that fails its checks: the message names the file, line and register."""


class _RegisterInfo(ctypes.Structure):
    _fields_ = [("name", _text), ("block", _text), ("description", _text), ("address", _u64), ("reset", _u64),
                ("stride", _u64), ("width", _u32), ("count", _u32), ("access", _u32), ("littleEndian", _u32),
                ("hasReset", _u32), ("readHasSideEffect", _u32), ("fieldCount", _u32), ("line", _u32)]


class _FieldInfo(ctypes.Structure):
    _fields_ = [("name", _text), ("description", _text), ("lsb", _u32), ("msb", _u32), ("access", _u32),
                ("valueCount", _u32)]


class _Location(ctypes.Structure):
    _fields_ = [("registerIndex", _u32), ("element", _u32), ("field", _i32), ("address", _u64), ("width", _u32)]


class _Write(ctypes.Structure):
    _fields_ = [("location", _Location), ("kind", _u32), ("fromReset", _u32), ("value", _u64), ("mask", _u64),
                ("data", _u8 * 8), ("maskBytes", _u8 * 8)]


_PMap = _P
SIGNATURES = {
    "RMAP_RegmapGetVersion": (_u32, []),
    "RMAP_RegmapLoad": (_PMap, [_text, ctypes.c_char_p, _size]),
    "RMAP_RegmapFree": (None, [_PMap]),
    "RMAP_RegmapRegisterCount": (_u32, [_PMap]),
    "RMAP_RegmapGetRegister": (ctypes.c_int, [_PMap, _u32, ctypes.POINTER(_RegisterInfo)]),
    "RMAP_RegmapGetField": (ctypes.c_int, [_PMap, _u32, _u32, ctypes.POINTER(_FieldInfo)]),
    "RMAP_RegmapResolve": (ctypes.c_int, [_PMap, _text, ctypes.POINTER(_Location), ctypes.c_char_p, _size]),
    "RMAP_RegmapDecode": (_u64, [_PMap, _u32, ctypes.c_char_p]),
    "RMAP_RegmapFieldValue": (_u64, [_PMap, _u32, _u32, _u64]),
    "RMAP_RegmapValueNameOf": (_text, [_PMap, _u32, _u32, _u64]),
    "RMAP_RegmapDescribe": (_size, [_PMap, _u32, _u64, ctypes.c_char_p, _size]),
    "RMAP_RegmapPlanWrites": (_P, [_PMap, ctypes.POINTER(_text), _u32, _u32, ctypes.c_char_p, _size]),
    "RMAP_RegmapPlanLength": (_u32, [_P]),
    "RMAP_RegmapPlanGet": (ctypes.c_int, [_P, _u32, ctypes.POINTER(_Write)]),
    "RMAP_RegmapPlanFree": (None, [_P]),
    "RMAP_RegmapMerge": (ctypes.c_int, [ctypes.POINTER(_Write), ctypes.c_char_p, ctypes.POINTER(_u8)]),
}

_lock = threading.Lock()
_library = None


def library():
    """The loaded register map library, found on first use."""
    global _library
    with _lock:
        if _library is None:
            from .conformance import _load  # the one search for a library beside the node library

            _library = _load("RMAP_REGMAP_LIBRARY", "librmapregmap.so.1", "Regmap", SIGNATURES, "rmap regmap")
        return _library


def _error_buffer():
    return ctypes.create_string_buffer(512)


class RegisterMap:
    """A map read and checked once: names to registers, values to text, assignments to writes."""

    def __init__(self, path):
        self._lib = library()
        error = _error_buffer()
        self._map = self._lib.RMAP_RegmapLoad(fspath(path).encode(), error, len(error))
        if not self._map:
            raise MapError(error.value.decode(errors="replace"))
        self._registers = [self._info(i) for i in range(self._lib.RMAP_RegmapRegisterCount(self._map))]
        self._fields = [[self._field(i, f) for f in range(info.fieldCount)] for i, info in enumerate(self._registers)]

    def __del__(self):
        if getattr(self, "_map", None):
            self._lib.RMAP_RegmapFree(self._map)
            self._map = None

    def _info(self, index):
        info = _RegisterInfo()
        self._lib.RMAP_RegmapGetRegister(self._map, index, ctypes.byref(info))
        return info

    def _field(self, index, field):
        info = _FieldInfo()
        self._lib.RMAP_RegmapGetField(self._map, index, field, ctypes.byref(info))
        return info

    @property
    def register_names(self) -> List[str]:
        return [info.name.decode() for info in self._registers]

    def register(self, index) -> _RegisterInfo:
        return self._registers[index]

    def field_names(self, index) -> List[str]:
        return [field.name.decode() for field in self._fields[index]]

    def resolve(self, name) -> _Location:
        """The register element (or field) a name means; ValueError saying why otherwise."""
        location = _Location()
        error = _error_buffer()
        if not self._lib.RMAP_RegmapResolve(self._map, name.encode(), ctypes.byref(location), error, len(error)):
            raise ValueError(error.value.decode(errors="replace"))
        return location

    def decode(self, index, data: bytes) -> int:
        return self._lib.RMAP_RegmapDecode(self._map, index, data)

    def field_value(self, index, field, value) -> int:
        return self._lib.RMAP_RegmapFieldValue(self._map, index, field, value)

    def value_name(self, index, field, field_value):
        name = self._lib.RMAP_RegmapValueNameOf(self._map, index, field, field_value)
        return name.decode() if name else None

    def describe(self, index, value) -> str:
        """'0x00000013 MODE=FAST(3) EN=1 VERSION=0', as the tool prints it."""
        length = self._lib.RMAP_RegmapDescribe(self._map, index, value, None, 0)
        text = ctypes.create_string_buffer(length + 1)
        self._lib.RMAP_RegmapDescribe(self._map, index, value, text, len(text))
        return text.value.decode()

    def plan(self, assignments, no_rmw=False) -> List[_Write]:
        """The writes that carry out 'NAME=VALUE' assignments; ValueError for a refusal."""
        texts = (_text * len(assignments))(*[a.encode() for a in assignments])
        error = _error_buffer()
        plan = self._lib.RMAP_RegmapPlanWrites(self._map, texts, len(assignments), _PLAN_NO_RMW if no_rmw else 0,
                                               error, len(error))
        if not plan:
            raise ValueError(error.value.decode(errors="replace"))
        try:
            writes = []
            for i in range(self._lib.RMAP_RegmapPlanLength(plan)):
                write = _Write()
                self._lib.RMAP_RegmapPlanGet(plan, i, ctypes.byref(write))
                writes.append(write)
            return writes
        finally:
            self._lib.RMAP_RegmapPlanFree(plan)

    def merge(self, write, current: bytes) -> bytes:
        out = (_u8 * 8)()
        self._lib.RMAP_RegmapMerge(ctypes.byref(write), current, out)
        return bytes(out[: write.location.width])


class Value(int):
    """A register's value: an int, with its fields as attributes (value.MODE), fields as a dict and
    str() as the tool prints it."""

    def __new__(cls, number, name, fields, text):
        value = super().__new__(cls, number)
        value.name, value.fields, value._text = name, fields, text
        return value

    def __getattr__(self, field):
        fields = self.__dict__.get("fields", {})
        if field in fields:
            return fields[field]
        raise AttributeError(f"{self.__dict__.get('name', 'the register')} has no field {field}")

    def __str__(self):
        return f"{self.name} = {self._text}"

    __repr__ = __str__


class FieldValue(int):
    """A field's value: an int, with the map's name for it (None when it has none)."""

    def __new__(cls, number, name):
        value = super().__new__(cls, number)
        value.name = name
        return value

    def __repr__(self):
        return f"{self.name}({int(self)})" if self.name else str(int(self))


class Register:
    """One register (or array element) of a Device: read() it, write(value) it, or read and set its
    fields as attributes."""

    def __init__(self, device, name):
        object.__setattr__(self, "_device", device)
        object.__setattr__(self, "_name", name)
        location = device.map.resolve(name)
        object.__setattr__(self, "_location", location)
        object.__setattr__(self, "_fields", device.map.field_names(location.registerIndex))

    def read(self) -> Value:
        """The register's value with every field decoded (one read)."""
        return self._device._read(self._name, self._location)

    def write(self, value):
        """Writes the whole register."""
        self._device._write([f"{self._name}={_value_text(value)}"])

    def __getattr__(self, field):
        if field not in self._fields:
            raise AttributeError(f"{self._name} has no field {field}")
        return self.read().fields[field]

    def __setattr__(self, field, value):
        if field not in self._fields:
            raise AttributeError(f"{self._name} has no field {field}")
        self._device._write([f"{self._name}.{field}={_value_text(value)}"])

    def __int__(self):
        return int(self.read())

    def __repr__(self):
        return f"<register {self._name} at 0x{self._location.address:x}>"


class RegisterArray:
    """An array of registers: dev.BUF[3] is element 3; len(dev.BUF) elements."""

    def __init__(self, device, name, count):
        self._device, self._name, self._count = device, name, count

    def __len__(self):
        return self._count

    def __getitem__(self, index) -> Register:
        if not isinstance(index, int) or not -self._count <= index < self._count:
            raise IndexError(f"{self._name} has {self._count} elements")
        return Register(self._device, f"{self._name}[{index % self._count}]")

    def __setitem__(self, index, value):
        self[index].write(value)

    def __iter__(self):
        return (self[i] for i in range(self._count))


def _value_text(value):
    if isinstance(value, str):
        return value
    return str(int(value))


class Device:
    """A target's registers by name, over link, as the map says (see the module's text)."""

    def __init__(self, link, map, *, no_rmw=False):
        object.__setattr__(self, "link", link)
        object.__setattr__(self, "map", map if isinstance(map, RegisterMap) else RegisterMap(map))
        object.__setattr__(self, "no_rmw", no_rmw)

    def _register_index(self, name):
        try:
            return self.map.register_names.index(name)
        except ValueError:
            raise AttributeError(f"the map has no register {name}") from None

    def __getattr__(self, name):
        info = self.map.register(self._register_index(name))
        if info.count > 1:
            return RegisterArray(self, name, info.count)
        return Register(self, name)

    def __setattr__(self, name, value):
        self._register_index(name)
        self._write([f"{name}={_value_text(value)}"])

    def __getitem__(self, name) -> Register:
        """dev["ctrl.CTRL"], dev["BUF[3]"]: any name the map accepts."""
        return Register(self, name)

    def _read(self, name, location) -> Value:
        index = location.registerIndex
        info = self.map.register(index)
        if info.access == _ACCESS_WO:
            raise ValueError(f"{name} is write-only: nothing was sent")
        data = self.link.read(location.address & 0xFFFFFFFF, location.width, extended_address=location.address >> 32)
        value = self.map.decode(index, bytes(data))
        fields = {}
        for f, field in enumerate(self.map.field_names(index)):
            number = self.map.field_value(index, f, value)
            fields[field] = FieldValue(number, self.map.value_name(index, f, number))
        whole = name.split(".")[0] if location.field < 0 else name.rsplit(".", 1)[0]
        return Value(value, whole, fields, self.map.describe(index, value))

    def _write(self, assignments):
        for write in self.map.plan(assignments, self.no_rmw):
            at = write.location
            address, extended = at.address & 0xFFFFFFFF, at.address >> 32
            data = bytes(write.data[: at.width])
            if write.kind == _WRITE_RMW:
                self.link.rmw(address, data, bytes(write.maskBytes[: at.width]), extended_address=extended)
            elif write.kind == _WRITE_READ_THEN_WRITE:
                current = bytes(self.link.read(address, at.width, extended_address=extended))
                self.link.write(address, self.map.merge(write, current), extended_address=extended)
            else:
                self.link.write(address, data, extended_address=extended)

    def write(self, *assignments):
        """Several assignments at once: dev.write("CTRL.MODE=FAST", "CTRL.EN=1") is one write."""
        self._write(list(assignments))

    def dump(self, file=None) -> Dict[str, Value]:
        """Reads every register that can be read without a side effect (each array element too),
        prints each decoded to file (standard output by default) and returns the values by name."""
        values = {}
        for index, name in enumerate(self.map.register_names):
            info = self.map.register(index)
            if info.access == _ACCESS_WO or info.readHasSideEffect:
                continue
            names = [f"{name}[{i}]" for i in range(info.count)] if info.count > 1 else [name]
            for element in names:
                values[element] = self._read(element, self.map.resolve(element))
                print(values[element], file=file if file is not None else sys.stdout)
        return values
