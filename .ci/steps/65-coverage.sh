# SPDX-License-Identifier: MIT
# Line and branch coverage of Library/ over the whole test suite (GCC, -O0),
# printed as a table and a summary. What stays uncovered is branches GCC adds
# for exceptions from calls that never throw, record states no call makes, and
# the CRC's fallback where the processor lacks carry-less multiplication.
set -euo pipefail
source .ci/lib.sh
ensure_packages gcovr

dir=build-ci/coverage
# Counters are updated atomically: the concurrency test runs the library on many threads.
flags="--coverage -fprofile-update=atomic"
[ -d "$dir" ] && find "$dir" -name '*.gcda' -delete
build_and_test "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" -DCMAKE_EXE_LINKER_FLAGS=--coverage \
  -DCMAKE_SHARED_LINKER_FLAGS=--coverage
gcovr --root . --filter 'Library/' --exclude-throw-branches --exclude-unreachable-branches --print-summary "$dir"
