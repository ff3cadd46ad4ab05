# SPDX-License-Identifier: MIT
"""The package's build backend (PEP 517), standard library only: pip needs neither setuptools nor
wheel, nor a network, to install it (`pip install bindings/python`).

A wheel holds the rmap/ folder as it is. When that folder also holds the shared libraries
(librmap.so.2, and librmapnode.so.1), as CMake's python_wheel target arranges, the wheel is tagged
for this platform and the package loads them from there; otherwise it is pure Python and finds the
library at run time.
"""

import base64
import hashlib
import io
import os
import sysconfig
import zipfile
from pathlib import Path

NAME = "rmap"
VERSION = "2.0.0"
SUMMARY = "Build and check SpaceWire RMAP packets through the rmap shared library (ctypes)"
LICENSE = "MIT"
ROOT = Path(__file__).resolve().parent
PACKAGE = ROOT / "rmap"
LIBRARY_SUFFIXES = (".so", ".dylib", ".dll")


def _carries_libraries():
    return any(
        path.is_file() and (path.suffix in LIBRARY_SUFFIXES or ".so." in path.name) for path in PACKAGE.iterdir()
    )


def _tag():
    if not _carries_libraries():
        return "py3-none-any"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"py3-none-{platform}"


def _metadata():
    return (
        "Metadata-Version: 2.1\n"
        f"Name: {NAME}\n"
        f"Version: {VERSION}\n"
        f"Summary: {SUMMARY}\n"
        f"License: {LICENSE}\n"
        "Classifier: License :: OSI Approved :: MIT License\n"
        "Requires-Python: >=3.8\n"
    )


# pytest finds the plugin through this entry point once the package is installed: no -p option,
# no conftest.py.
ENTRY_POINTS = "[pytest11]\nrmap = rmap.pytest_plugin\n"


def _wheel_file():
    pure = "true" if _tag().endswith("-any") else "false"
    return f"Wheel-Version: 1.0\nGenerator: rmap-build\nRoot-Is-Purelib: {pure}\nTag: {_tag()}\n"


def _package_files():
    for path in sorted(PACKAGE.rglob("*")):
        if path.is_file() and "__pycache__" not in path.parts and path.suffix != ".pyc":
            yield path.relative_to(ROOT).as_posix(), path.read_bytes()


def _record_line(name, content):
    digest = base64.urlsafe_b64encode(hashlib.sha256(content).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(content)}"


def _dist_info():
    return f"{NAME}-{VERSION}.dist-info"


def _write_dist_info(directory):
    info = Path(directory) / _dist_info()
    info.mkdir(parents=True, exist_ok=True)
    (info / "METADATA").write_text(_metadata())
    (info / "WHEEL").write_text(_wheel_file())
    (info / "entry_points.txt").write_text(ENTRY_POINTS)
    return info.name


# ---- PEP 517 hooks ------------------------------------------------------------------


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _write_dist_info(metadata_directory)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    name = f"{NAME}-{VERSION}-{_tag()}.whl"
    entries = list(_package_files())
    info = _dist_info()
    entries.append((f"{info}/METADATA", _metadata().encode()))
    entries.append((f"{info}/WHEEL", _wheel_file().encode()))
    entries.append((f"{info}/entry_points.txt", ENTRY_POINTS.encode()))
    record = [_record_line(path, content) for path, content in entries] + [f"{info}/RECORD,,"]
    entries.append((f"{info}/RECORD", ("\n".join(record) + "\n").encode()))
    os.makedirs(wheel_directory, exist_ok=True)
    with zipfile.ZipFile(Path(wheel_directory) / name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, content in entries:
            entry = zipfile.ZipInfo(path, date_time=(2020, 1, 1, 0, 0, 0))
            # Libraries keep their execute bit; everything else is plain.
            mode = 0o755 if path.endswith(LIBRARY_SUFFIXES) or ".so." in path else 0o644
            entry.external_attr = (0o100000 | mode) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(entry, content)
    return name


def build_sdist(sdist_directory, config_settings=None):
    import tarfile

    name = f"{NAME}-{VERSION}"
    os.makedirs(sdist_directory, exist_ok=True)
    with tarfile.open(Path(sdist_directory) / f"{name}.tar.gz", "w:gz") as sdist:
        for path in ("pyproject.toml", "_rmap_build.py"):
            sdist.add(ROOT / path, arcname=f"{name}/{path}")
        for path, content in _package_files():
            info = tarfile.TarInfo(f"{name}/{path}")
            info.size = len(content)
            sdist.addfile(info, io.BytesIO(content))
        info = tarfile.TarInfo(f"{name}/PKG-INFO")
        content = _metadata().encode()
        info.size = len(content)
        sdist.addfile(info, io.BytesIO(content))
    return f"{name}.tar.gz"
