# SPDX-License-Identifier: MIT
"""The Python client's 4-byte reads over SSDTP2 on loopback beside the C++ client's (rmap_link_bench's
one-client median): both go through the link library, so the gap is what ctypes costs.

    python3 bench/python_link.py build/bench/rmap_link_bench [--quick]
"""
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "bindings", "python"))
import rmap  # noqa: E402


def python_median(rounds):
    with rmap.serve_target(threads=8) as server, rmap.connect(server.address) as link:
        for _ in range(rounds // 10 + 10):
            link.read(0x100, 4)
        times = []
        for _ in range(rounds):
            start = time.perf_counter_ns()
            link.read(0x100, 4)
            times.append((time.perf_counter_ns() - start) / 1000)
    return statistics.median(times)


def cpp_median(bench, quick):
    output = subprocess.run([bench] + (["--quick"] if quick else []), capture_output=True, text=True,
                            check=True, timeout=600).stdout
    row = re.search(r"^\| 1 \| [\d.]+ \| ([\d.]+) \|", output, re.M)
    return float(row.group(1))


def main():
    quick = "--quick" in sys.argv
    python = python_median(200 if quick else 20000)
    cpp = cpp_median(sys.argv[1], quick)
    print("| client | 4-byte read median us |\n| --- | --- |")
    print(f"| Python (rmap.connect) | {python:.1f} |\n| C++ (rmap::link::Client) | {cpp:.1f} |")
    print(f"| ratio | {python / cpp:.2f} |")


if __name__ == "__main__":
    main()
