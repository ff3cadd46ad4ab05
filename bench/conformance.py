# SPDX-License-Identifier: MIT
"""How long the whole conformance suite takes against `rmap target` on loopback, in each framing:
`rmap conformance` from start to exit, everything declared (unmapped bytes, the verify buffer), best
and worst of several runs. Exits 1 when a run fails a case or takes 30 s or more (the suite's goal).

    python3 bench/conformance.py build/tools/rmap [runs]
"""

import subprocess
import sys
import time

GOAL_SECONDS = 30.0
tool = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
failed = False
for protocol in ("ssdtp2", "gresb"):
    target = subprocess.Popen([tool, "target", "--listen", "127.0.0.1:0", "--protocol", protocol, "--quiet",
                               "--region", "0x1000:64K", "--verify-buffer", "256"],
                              stdout=subprocess.PIPE, text=True)
    try:
        address = target.stdout.readline().strip().removeprefix("listening on ")
        times = []
        for _ in range(runs):
            start = time.perf_counter()
            done = subprocess.run([tool, "conformance", address, "--protocol", protocol, "--region", "0x1000:64K",
                                   "--unmapped", "0x11000", "--unmapped", "0x0100001000", "--verify-buffer", "256"],
                                  capture_output=True, text=True)
            times.append(time.perf_counter() - start)
            if done.returncode != 0:
                print(done.stdout + done.stderr)
                failed = True
        summary = done.stdout.strip().splitlines()[-1] if done.stdout.strip() else "no summary"
        print(f"conformance over {protocol:<6}: best {min(times) * 1000:6.1f} ms, worst {max(times) * 1000:6.1f} ms "
              f"of {runs} runs ({summary})")
        failed = failed or max(times) >= GOAL_SECONDS
    finally:
        target.terminate()
        target.wait()
sys.exit(1 if failed else 0)
