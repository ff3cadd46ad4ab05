# SPDX-License-Identifier: MIT
"""A pytest plugin, registered through the package's pytest11 entry point: installing the package
is enough (from a source tree, `pytest -p rmap.pytest_plugin`). Its fixtures serve a target on a
free loopback port for one test.

    def test_register(rmap_target):
        with rmap.connect(rmap_target.address) as link:
            link.write(0x10, b"\\x01")
        assert rmap_target.memory[0x10] == 1

    @pytest.mark.rmap_target(key=0x20, protocol="gresb", regions=[rmap.Region(base=0x1000, size=256)])
    def test_configured(rmap_target): ...

    def test_two_targets(rmap_target_factory):
        first = rmap_target_factory(logical_address=0xFE)
        second = rmap_target_factory(logical_address=0xFD, key=7)
"""

import pytest

from .link import serve_target

_SETTINGS = ("regions", "key", "logical_address", "protocol", "verify_buffer_size")


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "rmap_target(regions=None, key=0, logical_address=0xFE, protocol='ssdtp2', verify_buffer_size=0): "
                   "how the rmap_target fixture's target is made (rmap.serve_target's arguments)")


def _settings(arguments):
    unknown = sorted(set(arguments) - set(_SETTINGS))
    if unknown:
        raise TypeError(f"rmap_target takes {', '.join(_SETTINGS)}; not {', '.join(unknown)}")
    return arguments


@pytest.fixture
def rmap_target_factory():
    """A function that serves one more target for this test with rmap.serve_target's arguments (regions,
    key, logical_address, protocol, verify_buffer_size) and returns its TargetServer; every one is
    stopped when the test ends."""
    servers = []

    def serve(**arguments):
        server = serve_target(**_settings(arguments))
        servers.append(server)
        return server

    yield serve
    for server in reversed(servers):
        server.close()


@pytest.fixture
def rmap_target(request, rmap_target_factory):
    """A TargetServer: .address is 'HOST:PORT', .memory the first region's bytes, .target the
    rmap.Target. By default logical address 0xFE, key 0, 64 KiB at address 0, SSDTP2; the marker
    @pytest.mark.rmap_target(...) takes rmap.serve_target's arguments to change that."""
    marker = request.node.get_closest_marker("rmap_target")
    return rmap_target_factory(**(marker.kwargs if marker else {}))
