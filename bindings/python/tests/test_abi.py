# SPDX-License-Identifier: MIT
"""The ctypes declarations against the C header they mirror: a wrong width or a missing function
would corrupt arguments silently, so they are compared with rmap.h itself."""

import ctypes
import os
import re
import subprocess
import unittest

import _support  # noqa: F401  (puts the package on the path)
import rmap
from rmap import _native, bulk, conformance, faults, link, node, regmap

_SCALARS = {"uint8_t": ctypes.c_uint8, "uint32_t": ctypes.c_uint32, "int32_t": ctypes.c_int32}
_POINTEES = {"uint8_t": ctypes.c_uint8, "uint32_t": ctypes.c_uint32, "RMAP_Packet": _native.RMAP_Packet}


def _ctype(declaration):
    """The ctypes type of a C declaration such as 'const uint8_t *data' or 'uint32_t'."""
    words = declaration.replace("*", " * ").replace("const", " ").split()
    pointer = "*" in words
    base = words[0]
    if base == "void" and not pointer:
        return None
    return ctypes.POINTER(_POINTEES[base]) if pointer else _SCALARS[base]


def _header_functions(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    functions = {}
    for result, name, parameters in re.findall(r"RMAP_API\s+([\w\s\*]+?)\s*\b(RMAP_\w+)\s*\(([^)]*)\)\s*;", text):
        parameters = [p for p in (part.strip() for part in parameters.split(",")) if p and p != "void"]
        functions[name] = (_ctype(result), [_ctype(p) for p in parameters])
    return functions


def _header_record(text):
    body = re.search(r"typedef struct RMAP_Packet \{(.*?)\} RMAP_Packet;", text, re.S).group(1)
    body = re.sub(r"/\*.*?\*/", " ", body, flags=re.S)
    fields = []
    for declaration in body.split(";"):
        declaration = declaration.strip()
        if declaration:
            name = re.search(r"(\w+)$", declaration).group(1)
            fields.append((name, _ctype(declaration[: -len(name)])))
    return fields


@unittest.skipUnless(_support.HEADER.is_file(), "needs the source tree's rmap.h")
class HeaderMirror(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.header = _support.HEADER.read_text(encoding="utf-8")

    def test_every_function_is_declared_with_the_header_signature(self):
        expected = _header_functions(self.header)
        self.assertGreater(len(expected), 40)  # the parser found the API, not a fragment
        self.assertEqual(sorted(_native.SIGNATURES), sorted(expected))
        library = _native.library()
        for name, (result, parameters) in expected.items():
            with self.subTest(name):
                self.assertEqual(_native.SIGNATURES[name], (result, parameters))
                function = getattr(library, name)
                self.assertEqual(function.restype, result)
                self.assertEqual(list(function.argtypes), parameters)

    def test_record_fields_match_the_header(self):
        fields = _header_record(self.header)
        self.assertEqual(len(fields), 26)
        self.assertEqual([(name, kind) for name, kind in _native.RMAP_Packet._fields_], fields)


# Each module that mirrors C structures, with the prefix its mirrors drop from the C names
# (_Case of conformance.py mirrors RMAP_ConformanceCase), and the mirrors named otherwise.
_MIRRORING_MODULES = ((_native, "RMAP_"), (node, "RMAP_"), (link, "RMAP_"), (conformance, "RMAP_Conformance"),
                      (regmap, "RMAP_Regmap"), (bulk, "RMAP_"), (faults, "RMAP_"))
_OTHER_NAMES = {"_Options": "RMAP_LinkBulkOptions", "_ProxyOptions": "RMAP_LinkProxyOptions"}


def _mirrors():
    """Every ctypes structure the package declares to mirror a C one, by the C name."""
    found = {}
    for module, prefix in _MIRRORING_MODULES:
        for value in vars(module).values():
            if isinstance(value, type) and issubclass(value, ctypes.Structure) and value.__module__ == module.__name__:
                bare = value.__name__.lstrip("_")
                c_name = bare if bare.startswith("RMAP_") else prefix + bare
                found[_OTHER_NAMES.get(value.__name__, c_name)] = value
    return found


def _c_layouts(program):
    """{struct: (size, [(field, offset, size)])} as the compiler lays out the headers."""
    # The program carries its own sanitizer runtime where it has one: not the one preloaded into Python.
    environment = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    output = subprocess.run([program], capture_output=True, text=True, check=True, timeout=30,
                            env=environment).stdout
    layouts = {}
    for line in output.splitlines():
        words = line.split()
        if words[1] == "absent":
            layouts.setdefault(None, []).append(words[0])
        elif words[1] == "size":
            layouts[words[0]] = (int(words[2]), [])
        else:
            struct, field = words[0].split(".")
            layouts[struct][1].append((field, int(words[1]), int(words[2])))
    return layouts


@unittest.skipUnless(os.environ.get("RMAP_STRUCT_LAYOUTS"), "needs the build's struct_layouts program")
class StructureMirrors(unittest.TestCase):
    def test_every_mirror_has_the_size_offsets_and_widths_of_its_c_structure(self):
        layouts = _c_layouts(os.environ["RMAP_STRUCT_LAYOUTS"])
        absent = layouts.pop(None, [])
        mirrors = {name: mirror for name, mirror in _mirrors().items()
                   if not any(name.startswith(prefix) for prefix in absent)}
        self.assertEqual(sorted(mirrors), sorted(layouts))
        for name, mirror in mirrors.items():
            with self.subTest(name):
                size, fields = layouts[name]
                self.assertEqual(ctypes.sizeof(mirror), size)
                # A C field named as a Python keyword is mirrored with a trailing underscore (from_).
                declared = [(field.rstrip("_"), getattr(mirror, field).offset, getattr(mirror, field).size)
                            for field, *_ in mirror._fields_]
                self.assertEqual(declared, fields)


class RecordLayout(unittest.TestCase):
    def test_the_library_fills_the_mirror_where_it_expects(self):
        # A record filled by the library: every pointer must land inside the returned buffer at the
        # offsets the wire format gives, and the lengths must be the library's.
        library = _native.library()
        target, reply, data = b"\x01\x02\xfe", b"\x11\x22\x80", b"\x0a\x0b\x0c"
        record = _native.RMAP_Packet()
        length = ctypes.c_uint32(0)
        P = _native.BytePointer
        buffer = library.RMAP_BuildWriteCommandPacket(
            ctypes.cast(target, P), 3, ctypes.cast(reply, P), 3, 1, 1, 0, 0x5A, 0x0102, 0x10, 0x07,
            ctypes.cast(data, P), 3, ctypes.byref(length), ctypes.byref(record), 4,
        )
        self.assertTrue(buffer)
        try:
            base = ctypes.addressof(buffer.contents)

            def offset(pointer):
                return ctypes.addressof(pointer.contents) - base

            self.assertEqual(record.packetType, rmap.PacketKind.WRITE_COMMAND)
            self.assertEqual((offset(record.packet), record.packetLength), (0, length.value))
            self.assertEqual(length.value, 28)  # 26 bytes padded to a multiple of 4
            self.assertEqual((offset(record.targetAddress), record.targetAddressLength), (0, 5))
            self.assertEqual((offset(record.header), record.headerLength), (4, 20))
            self.assertEqual(offset(record.protocolIdentifier), 5)
            self.assertEqual(offset(record.instruction), 6)
            self.assertEqual(offset(record.key), 7)
            self.assertEqual((offset(record.replyAddress), record.replyAddressLength), (8, 5))
            self.assertEqual(offset(record.transactionID), 13)
            self.assertEqual(offset(record.extendedAddress), 15)
            self.assertEqual(offset(record.address), 16)
            self.assertEqual(offset(record.dataLengthField), 20)
            self.assertEqual(offset(record.headerCRC), 23)
            self.assertEqual((offset(record.data), record.dataLength), (24, 3))
            self.assertEqual(offset(record.dataCRC), 27)
            self.assertEqual((bool(record.mask), record.maskLength, bool(record.status)), (False, 0, False))
            self.assertEqual(
                (record.verifyBeforeWrite, record.performAcknowledgement, record.incrementAddress), (1, 1, 0)
            )
        finally:
            library.RMAP_FreeBuffer(buffer)

    def test_size_matches_the_c_layout(self):
        pointer = ctypes.sizeof(ctypes.c_void_p)
        self.assertEqual(ctypes.sizeof(_native.RMAP_Packet), {8: 192, 4: 96}[pointer])


if __name__ == "__main__":
    unittest.main()
