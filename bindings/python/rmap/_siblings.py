# SPDX-License-Identifier: MIT
"""The project's other shared libraries (librmaplink, librmapconformance), found where the node library
came from: the path in an environment variable, the node library's folder (wheel, install), its build
tree's folder, then the system's search."""

import ctypes
import ctypes.util
import os
from pathlib import Path

from . import _native, node


def _beside_node(folder, patterns):
    """Where the node library came from: the same folder (wheel, install), then its build tree's folder."""
    loaded = getattr(node.library(), "_name", "") or ""
    if os.path.sep not in loaded:
        return
    here = Path(loaded).resolve().parent
    for directory in (here, here.parent / folder):
        for pattern in patterns:
            yield from sorted(directory.glob(pattern))


def load(variable, soname, folder, signatures, what):
    named = os.environ.get(variable)
    candidates = [named] if named else [*_beside_node(folder, (soname, soname.split(".so")[0] + ".so*")), soname,
                                        ctypes.util.find_library(soname[3:].split(".")[0])]
    failures = []
    for candidate in candidates:
        if not candidate:
            continue
        try:
            library = ctypes.CDLL(str(candidate))
            _native.declare(library, signatures)
            return library
        except (OSError, AttributeError) as error:
            failures.append(f"{candidate}: {error}")
            if named:
                break
    raise OSError(f"cannot load the {what} library ({'; '.join(failures) or 'no candidate found'}); "
                  f"set {variable} to its path")


