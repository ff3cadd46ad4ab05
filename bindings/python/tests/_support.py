# SPDX-License-Identifier: MIT
"""Shared by the tests: the package under test comes from this source tree, whatever is installed."""

import importlib.util
import json
import os
import subprocess
import sys
from pathlib import Path

PACKAGE_ROOT = Path(__file__).resolve().parents[1]
SOURCE_ROOT = PACKAGE_ROOT.parents[1]
HEADER = SOURCE_ROOT / "Library" / "rmap.h"
BUILDER_ARGUMENTS = SOURCE_ROOT / "tests" / "support" / "builder_arguments.json"

# RMAP_TEST_INSTALLED=1: test the package that is installed (a wheel in a virtual environment)
# instead of this source tree's.
INSTALLED = os.environ.get("RMAP_TEST_INSTALLED") == "1"
if not INSTALLED and str(PACKAGE_ROOT) not in sys.path:
    sys.path.insert(0, str(PACKAGE_ROOT))


def run_python(code, environment=None, timeout=60):
    """Runs code in a fresh interpreter that imports the package under test."""
    env = dict(os.environ if environment is None else environment)
    if not INSTALLED:
        env["PYTHONPATH"] = os.pathsep.join([str(PACKAGE_ROOT), env.get("PYTHONPATH", "")]).rstrip(os.pathsep)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=timeout)


def doc_block(language, heading, page="README.md"):
    """The first fenced block of language under heading in page (the README or docs/NAME.md), or
    None; taken out by the project's one extraction script for its documentation."""
    path = SOURCE_ROOT / page
    script = SOURCE_ROOT / "cmake" / "doc_blocks.py"
    if not path.is_file() or not script.is_file():
        return None
    spec = importlib.util.spec_from_file_location("doc_blocks", script)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.first_block(path.read_text(encoding="utf-8"), heading, language)


def _argument_value(value):
    """Bytes of the shared table (hex, or {"zeros": n}) as bytes; numbers as they are."""
    if isinstance(value, str):
        return bytes.fromhex(value)
    if isinstance(value, dict):
        return bytes(value["zeros"])
    return value


def builder_argument_cases():
    """The shared table of builder arguments: each case with its full keyword arguments."""
    table = json.loads(BUILDER_ARGUMENTS.read_text(encoding="utf-8"))
    cases = []
    for case in table["cases"]:
        builder = case["builder"]
        base = "read_command" if builder == "read_command" else "command" if builder.endswith("command") else "reply"
        arguments = {name: _argument_value(value) for name, value in {**table["bases"][base], **case["change"]}.items()}
        cases.append({**case, "arguments": arguments})
    return cases
