# SPDX-License-Identifier: MIT
"""How long `rmap decode --raw` takes on the longest write command (16 MiB - 1 of data), as text
and as JSON, best of several runs: the whole program, from start to exit.

    python3 bench/tool_decode.py build/tools/rmap [runs]
"""

import os
import subprocess
import sys
import tempfile
import time

tool = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
with tempfile.TemporaryDirectory() as folder:
    data = os.path.join(folder, "data.bin")
    packet = os.path.join(folder, "packet.bin")
    with open(data, "wb") as out:
        out.write(os.urandom(0xFFFFFF))
    with open(packet, "wb") as out:
        subprocess.run([tool, "encode", "write-command", "--target", "FE", "--reply", "80", "--address", "0",
                        "--data-file", data, "--raw"], stdout=out, check=True)
    for label, extra in (("text", []), ("json", ["--json"]), ("text --full", ["--full"])):
        best = float("inf")
        for _ in range(runs):
            start = time.perf_counter()
            subprocess.run([tool, "decode", "--raw", packet, *extra], stdout=subprocess.DEVNULL, check=True)
            best = min(best, time.perf_counter() - start)
        print(f"decode --raw {label:<12} 16 MiB write command: {best * 1000:7.1f} ms (best of {runs})")
