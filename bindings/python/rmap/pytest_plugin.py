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

    @pytest.mark.rmap_target(faults="drop@kind=read-reply,nth=3; corrupt=data-crc@kind=write,address=0x1000-0x10FF")
    def test_faulty(rmap_target): ...   # rmap_target.proxy.counts(), rmap_target.proxy.log

    def test_two_targets(rmap_target_factory):
        first = rmap_target_factory(logical_address=0xFE)
        second = rmap_target_factory(logical_address=0xFD, key=7)

With --rmap-conformance HOST:PORT it also runs the conformance suite against that target and turns
each case into a test item (rmap-conformance::write.verified.data-crc): a failed case fails with its
reason, a skipped one is skipped with its reason. The options of `rmap conformance` come with it:

    pytest -p rmap.pytest_plugin --rmap-conformance 127.0.0.1:10030 --rmap-conformance-region 0x1000:4K \
        --rmap-conformance-unmapped 0x2000 --rmap-conformance-only write
"""

import pytest

from .link import serve_target

_SETTINGS = ("regions", "key", "logical_address", "protocol", "verify_buffer_size", "faults", "seed")


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "rmap_target(regions=None, key=0, logical_address=0xFE, protocol='ssdtp2', verify_buffer_size=0, "
                   "faults=None, seed=0): "
                   "how the rmap_target fixture's target is made (rmap.serve_target's arguments)")


def _settings(arguments):
    unknown = sorted(set(arguments) - set(_SETTINGS))
    if unknown:
        raise TypeError(f"rmap_target takes {', '.join(_SETTINGS)}; not {', '.join(unknown)}")
    return arguments


@pytest.fixture
def rmap_target_factory():
    """A function that serves one more target for this test with rmap.serve_target's arguments (regions,
    key, logical_address, protocol, verify_buffer_size, faults, seed) and returns its TargetServer; every one is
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


# ---- The conformance suite as test items ------------------------------------------------------


def pytest_addoption(parser):
    group = parser.getgroup("rmap", "rmap conformance suite")
    group.addoption("--rmap-conformance", metavar="HOST:PORT",
                    help="run the RMAP conformance suite against this target, a test item per case")
    add = lambda name, **kw: group.addoption(f"--rmap-conformance-{name}", **kw)  # noqa: E731
    add("protocol", default="ssdtp2", help="ssdtp2 or gresb (default ssdtp2)")
    add("target", default="0xFE", help="the target's logical address (default 0xFE)")
    add("key", default="0", help="the key of the scratch region (default 0)")
    add("region", default="0:64K", metavar="BASE:SIZE", help="scratch memory the suite may write (default 0:64K)")
    add("unmapped", action="append", default=[], metavar="ADDRESS", help="an address the target must refuse")
    add("verify-buffer", default=None, metavar="N", help="the target's longest verified write")
    add("reply-path", default="", metavar="HEX", help="path bytes that bring replies back")
    add("only", default=None, metavar="PATTERN", help="the cases to run (globs or dotted prefixes)")
    add("timeout", default="1.0", metavar="SECONDS", help="seconds to wait for each reply")


def _size(text):
    units = {"K": 1024, "M": 1024 * 1024}
    unit = units.get(text[-1:].upper(), 1)
    return int(text[:-1] if unit != 1 else text, 0) * unit


def _suite_arguments(config):
    option = lambda name: config.getoption(f"--rmap-conformance-{name}")  # noqa: E731
    base, _, size = option("region").partition(":")
    return dict(protocol=option("protocol"), target=int(option("target"), 0), key=int(option("key"), 0),
                region=(int(base, 16), _size(size)), unmapped=[int(a, 16) for a in option("unmapped")],
                verify_buffer=None if option("verify-buffer") is None else int(option("verify-buffer"), 0),
                reply_path=bytes.fromhex(option("reply-path").replace(":", " ")), only=option("only"),
                timeout=float(option("timeout")))


class ConformanceItem(pytest.Item):
    """One case of the suite; the whole suite runs once, at the first of them."""

    def __init__(self, *, case, **kwargs):
        super().__init__(**kwargs)
        self.case = case

    def runtest(self):
        results, by_id = _suite_results(self.config)
        result = by_id.get(self.case.identifier)
        if result is None:
            pytest.fail(f"cannot run: {results.reason}", pytrace=False)
        from .conformance import Verdict

        if result.verdict == Verdict.SKIP:
            pytest.skip(result.reason)
        if result.verdict == Verdict.FAIL:
            pytest.fail(result.reason, pytrace=False)
        if result.verdict == Verdict.NOT_RUN:
            pytest.fail(f"not run: {results.reason}", pytrace=False)

    def reportinfo(self):
        return "rmap-conformance", None, f"{self.case.identifier}: {self.case.description}"


def _suite_results(config):
    cached = getattr(config, "_rmap_conformance_results", None)
    if cached is None:
        from . import conformance

        results = conformance.run(config.getoption("--rmap-conformance"), **_suite_arguments(config))
        config._rmap_conformance_results = cached = (results, {r.identifier: r for r in results.cases})
    return cached


def pytest_collection_modifyitems(session, config, items):
    address = config.getoption("--rmap-conformance", default=None)
    if not address:
        return
    from . import conformance

    only = config.getoption("--rmap-conformance-only")
    for case in conformance.cases():
        if conformance.matches(only, case.identifier):
            items.append(ConformanceItem.from_parent(session, name=case.identifier, case=case,
                                                     nodeid=f"rmap-conformance::{case.identifier}"))
