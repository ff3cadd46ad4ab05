# SPDX-License-Identifier: MIT
# The benchmark suite: built with warnings as errors and run once, briefly, so
# that every benchmark still does its work (a fill or check that fails makes
# the run fail). The figures of a CI machine are not judged.
set -euo pipefail
source .ci/lib.sh
ensure_packages libbenchmark-dev

dir=build-ci/bench
configure_preset bench
quiet "$dir/build.log" cmake --build --preset bench --target rmap_bench
quiet "$dir/run.log" "$dir/bench/rmap_bench" --benchmark_min_time=0.01
# The ratio table closes the run.
sed -n '/^| figure/,$p' "$dir/run.log"
# The node library's target beside check and fill; it fails if the target refuses a command.
quiet "$dir/build-target.log" cmake --build --preset bench --target rmap_target_bench
quiet "$dir/run-target.log" "$dir/bench/rmap_target_bench" --benchmark_min_time=0.01
sed -n '/^| figure/,$p' "$dir/run-target.log"
# The initiator-target round trip, the same way.
quiet "$dir/build.log" cmake --build "$dir" --target rmap_initiator_bench
quiet "$dir/initiator.log" "$dir/bench/rmap_initiator_bench" --benchmark_min_time=0.01
sed -n '/^| figure/,$p' "$dir/initiator.log"

# Instructions per call of small-packet fill and check, which unlike times do
# not depend on the machine's load: a figure more than 10% above its bound
# fails, at -O3 (Release) and at -O2 (RelWithDebInfo).
if command -v valgrind >/dev/null; then
  quiet "$dir/build-counts.log" cmake --build "$dir" --target rmap_instruction_counts
  python3 bench/instruction_counts.py "$dir" --check
  # The same bounds at -O2, where distributions build.
  configure_preset bench-O2
  quiet build-ci/bench-O2/build.log cmake --build --preset bench-O2
  python3 bench/instruction_counts.py build-ci/bench-O2 --check
else
  echo "valgrind not installed: instruction counts not judged"
fi

# Reads over loopback through the links beside a plain ping-pong, a short pass:
# every read must succeed; the figures are not judged.
ensure_packages libasio-dev
quiet "$dir/build-link.log" cmake --build "$dir" --target rmap_link_bench
quiet "$dir/link.log" "$dir/bench/rmap_link_bench" --quick
cat "$dir/link.log"
# The fault proxy with an empty plan beside the target alone, a short pass: every read must succeed.
quiet "$dir/build-proxy.log" cmake --build "$dir" --target rmap_proxy_bench
quiet "$dir/proxy.log" "$dir/bench/rmap_proxy_bench" --quick
cat "$dir/proxy.log"

# The whole conformance suite against rmap target on loopback, both framings, a few runs: every case must
# pass or be skipped, and each run stay under the suite's goal of 30 s.
quiet "$dir/build-tool.log" cmake --build "$dir" --target rmap_tool
python3 bench/conformance.py "$dir/tools/rmap" 3

# Bulk transfers beside a plain TCP stream, one short round of 4 MiB: every dump, load and read must
# succeed; the figures are not judged.
quiet "$dir/build-link-lib.log" cmake --build "$dir" --target rmaplink
RMAP_LIBRARY=$dir/Library/librmap.so RMAP_NODE_LIBRARY=$dir/Node/librmapnode.so RMAP_LINK_LIBRARY=$dir/Link/librmaplink.so \
  quiet "$dir/bulk.log" python3 bench/bulk.py "$dir/tools/rmap" --mib 4 --runs 1
cat "$dir/bulk.log"
