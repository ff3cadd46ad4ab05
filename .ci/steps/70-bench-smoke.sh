# SPDX-License-Identifier: MIT
# The benchmark suite: built with warnings as errors and run once, briefly, so
# that every benchmark still does its work (a fill or check that fails makes
# the run fail). The figures of a CI machine are not judged.
set -euo pipefail
source .ci/lib.sh
ensure_packages libbenchmark-dev

dir=build-ci/bench
mkdir -p "$dir"
echo "--- $dir"
quiet "$dir/configure.log" cmake -S . -B "$dir" -G Ninja -DRMAP_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
  -DRMAP_BUILD_TESTS=OFF
quiet "$dir/build.log" cmake --build "$dir" --target rmap_bench
quiet "$dir/run.log" "$dir/bench/rmap_bench" --benchmark_min_time=0.01
# The ratio table closes the run.
sed -n '/^| figure/,$p' "$dir/run.log"
# The initiator-target round trip, the same way.
quiet "$dir/build.log" cmake --build "$dir" --target rmap_initiator_bench
quiet "$dir/initiator.log" "$dir/bench/rmap_initiator_bench" --benchmark_min_time=0.01
sed -n '/^| figure/,$p' "$dir/initiator.log"
