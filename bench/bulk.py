# SPDX-License-Identifier: MIT
"""Bulk transfers over loopback SSDTP2, beside a plain TCP stream of the same bytes in the same run.

    python3 bench/bulk.py build/tools/rmap [--mib 64] [--runs 10] [--target-spin 0]

Serves `rmap target` with one region of the size asked, as it starts by default (its threads busy-poll
200 us after each packet), and a second one with --spin 0 (its threads sleep at once) for one line, then
times, in turns (each round runs every line once, so that a change in the machine's load falls on all of
them; of --runs rounds, 10, the best and the median are kept):
  plain TCP    the same bytes sent by one process and received by another, 1 MiB at a time, timed from the
               accepted connection to the last byte (the processes' start and the connect are not counted):
               the image both targets hold, sent from the sender's memory as a target sends its own (the
               goal's line), and beside it one 1 MiB block sent again and again, which stays in the
               sender's cache while a target reads all of its memory;
  dump         `rmap dump --out /dev/null --json` with the default chunk, window and spin, with --window 1, with
               --spin 0 (its waits sleep at once) and with --chunk 65536: the transfer's time as the tool
               reports it (from the open link to the last byte, as for the stream), and beside it the whole
               command's wall time (start-up and connect included);
  Python       rmap.connect(...).read_bulk (the same engine, through ctypes) with the defaults, timed around
               the call: once returning a new bytearray (its allocation and first touch included), once
               into=a bytearray allocated before the rounds;
and the peak memory (max RSS) of `rmap dump` and `rmap load` of a quarter of the area and of all of it, which
must not grow with the area. Prints one line each and the ratios the goals name. RMAP_LIBRARY,
RMAP_NODE_LIBRARY and RMAP_LINK_LIBRARY (or a build tree beside bindings/) let the Python line run.
"""

import argparse
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def plain_stream(size, image=None):
    """Seconds for size bytes from a child process to this one over loopback TCP: the image file's bytes,
    read into the sender's memory before it connects and sent from there as the target sends its memory,
    or (no image) one zeroed 1 MiB block sent again and again, which stays in the sender's cache."""
    server = socket.create_server(("127.0.0.1", 0))
    port = server.getsockname()[1]
    area = f"open({str(image)!r}, 'rb').read()" if image is not None else "bytes(1 << 20)"
    sender = subprocess.Popen([sys.executable, "-c", f"""
import socket
area = memoryview({area})
connection = socket.create_connection(("127.0.0.1", {port}))
done = 0
while done < {size}:
    at = done % len(area)
    piece = area[at:at + min({size} - done, 1 << 20)]
    connection.sendall(piece)
    done += len(piece)
connection.close()"""])
    connection, _ = server.accept()
    buffer = memoryview(bytearray(1 << 20))
    received = 0
    start = time.perf_counter()
    while received < size:
        got = connection.recv_into(buffer)
        if got == 0:
            break
        received += got
    seconds = time.perf_counter() - start
    sender.wait()
    connection.close()
    server.close()
    assert received == size, received
    return seconds


def timed_dump(command):
    """(transfer seconds as the tool reports them, wall seconds of the whole command)."""
    start = time.perf_counter()
    summary = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True).stdout
    wall = time.perf_counter() - start
    return json.loads(summary)["seconds"], wall


def peak_memory_kib(command):
    """The command's max RSS, in KiB."""
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    assert child.returncode == 0, command
    return usage.ru_maxrss


def python_read(address, size, into=None):
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "bindings" / "python"))
    import rmap

    with rmap.connect(address, timeout=5) as link:
        start = time.perf_counter()
        data = link.read_bulk(0, size, into=into)
        seconds = time.perf_counter() - start
    assert len(data) == size
    return seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tool")
    parser.add_argument("--mib", type=int, default=64)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--target-spin", type=int, default=0, help="the second target's --spin, microseconds")
    options = parser.parse_args()
    size = options.mib << 20
    def serve(*spin):
        target = subprocess.Popen([options.tool, "target", "--listen", "127.0.0.1:0", "--region",
                                   f"0:{options.mib}M", "--quiet", *spin], stdout=subprocess.PIPE, text=True)
        return target, target.stdout.readline().split()[-1]

    # The target as it starts by default; beside it, one line against a target started with --target-spin
    # (by default 0: its threads sleep between bursts).
    target, address = serve()
    spinning, spinning_address = serve("--spin", str(options.target_spin))
    dump = [options.tool, "dump", address, "--address", "0", "--length", str(size), "--out", os.devnull, "--json"]
    folder = tempfile.TemporaryDirectory()
    try:
        # Memory first, while this process is small: a child's peak counts what it shared with it at fork.
        # The image loaded last is what both targets hold, and what the TCP stream sends.
        quarter, image = Path(folder.name) / "quarter.bin", Path(folder.name) / "image.bin"
        for path, mib in ((quarter, options.mib // 4), (image, options.mib)):
            with open(path, "wb") as file:
                for _ in range(mib):
                    file.write(os.urandom(1 << 20))
        baseline = peak_memory_kib([options.tool, "--version"])
        small = peak_memory_kib(dump[:6] + [str(size // 4)] + dump[7:])
        large = peak_memory_kib(dump)
        load_small = peak_memory_kib([options.tool, "load", address, "--address", "0", str(quarter), "--quiet"])
        load_large = peak_memory_kib([options.tool, "load", address, "--address", "0", str(image), "--quiet"])
        subprocess.run([options.tool, "load", spinning_address, "--address", "0", str(image), "--quiet"], check=True)
        print(f"peak memory (rmap --version: {baseline} KiB)")
        print(f"  dump: {small} KiB for {options.mib // 4} MiB, {large} KiB for {options.mib} MiB")
        print(f"  load: {load_small} KiB for {options.mib // 4} MiB, {load_large} KiB for {options.mib} MiB")

        python_error = None
        try:
            python_read(address, 1 << 20)
        except OSError as error:
            python_error = error
        lines = {
            "plain TCP stream": lambda: (plain_stream(size, image), None),
            "plain TCP, one block": lambda: (plain_stream(size), None),
            "dump (defaults)": lambda: timed_dump(dump),
            "dump --window 1": lambda: timed_dump(dump + ["--window", "1"]),
            "dump --spin 0": lambda: timed_dump(dump + ["--spin", "0"]),
            "dump --chunk 65536": lambda: timed_dump(dump + ["--chunk", "65536"]),
            f"dump, target --spin {options.target_spin}": lambda: timed_dump(
                [spinning_address if a == address else a for a in dump]),
        }
        if python_error is None:
            room = bytearray(size)  # touched once here, like the tool's buffer that each chunk reuses
            lines["Python read_bulk"] = lambda: (python_read(address, size), None)
            lines["Python read_bulk into"] = lambda: (python_read(address, size, into=room), None)
        times, walls = {}, {}
        for _ in range(options.runs):
            for name, measure in lines.items():
                seconds, wall = measure()
                times.setdefault(name, []).append(seconds)
                if wall is not None:
                    walls.setdefault(name, []).append(wall)
        # Each line's best and median rate: the best is what the code can do, the median what a run meets.
        best = {name: size / min(seconds) for name, seconds in times.items()}
        median = {name: size / statistics.median(seconds) for name, seconds in times.items()}
        for name, seconds in times.items():
            wall = f"  (whole command {size / min(walls[name]) / 2**20:7.1f})" if name in walls else ""
            print(f"{name:<26} best {min(seconds) * 1e3:7.1f} ms {best[name] / 2**20:7.1f} MiB/s, "
                  f"median {statistics.median(seconds) * 1e3:7.1f} ms {median[name] / 2**20:7.1f} MiB/s{wall}")
        if python_error is not None:
            print(f"Python read_bulk: not run ({python_error})")

        def ratio(label, line, against, goal=""):
            print(f"{label:<27} {best[line] / best[against]:.2f} best, {median[line] / median[against]:.2f} median"
                  f"{goal}")

        ratio("dump / plain TCP:", "dump (defaults)", "plain TCP stream", " (goal at least 0.60)")
        ratio("  against one block:", "dump (defaults)", "plain TCP, one block",
              f" (the sender's 1 MiB stays in its cache; the target reads {options.mib} MiB of memory)")
        print(f"  whole command / TCP:      {size / min(walls['dump (defaults)']) / best['plain TCP stream']:.2f} best")
        ratio("dump --chunk 65536 / TCP:", "dump --chunk 65536", "plain TCP stream")
        ratio("dump --spin 0 / TCP:", "dump --spin 0", "plain TCP stream")
        ratio("default window / window 1:", "dump (defaults)", "dump --window 1", " (goal at least 3)")
        if "Python read_bulk" in best:
            ratio("Python / tool:", "Python read_bulk", "dump (defaults)",
                  f" (goal at least 0.8; a new {options.mib} MiB bytearray each call)")
            ratio("Python into / tool:", "Python read_bulk into", "dump (defaults)",
                  " (the same memory each call, as the tool's)")
    finally:
        for server in (target, spinning):
            server.terminate()
            server.wait()
        folder.cleanup()


if __name__ == "__main__":
    main()
