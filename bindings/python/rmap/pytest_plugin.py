# SPDX-License-Identifier: MIT
"""A pytest plugin: the fixture rmap_target serves a target on a free loopback port for one test.

    def test_register(rmap_target):
        with rmap.connect(rmap_target.address) as link:
            link.write(0x10, b"\\x01")
        assert rmap_target.memory[0x10] == 1

Load it with `pytest -p rmap.pytest_plugin`, or with `pytest_plugins = ["rmap.pytest_plugin"]` in a
conftest.py.
"""

import pytest

from .link import serve_target


@pytest.fixture
def rmap_target():
    """A TargetServer (logical address 0xFE, key 0, 64 KiB at address 0): .address is 'HOST:PORT',
    .memory the target's bytes, .target the rmap.Target."""
    with serve_target() as server:
        yield server
