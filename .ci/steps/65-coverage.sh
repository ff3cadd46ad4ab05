# SPDX-License-Identifier: MIT
# Line and branch coverage of Library/ over the whole test suite (GCC, -O0),
# printed as a table and a summary. What stays uncovered is record states no
# call makes, and the CRC's fallback where the processor lacks carry-less
# multiplication (Library/ is built without exceptions, so no edges for them).
set -euo pipefail
source .ci/lib.sh
ensure_packages gcovr

dir=build-ci/coverage
# The preset updates counters atomically: the concurrency test runs the library on many threads.
[ -d "$dir" ] && find "$dir" -name '*.gcda' -delete
build_and_test coverage
gcovr --root . --filter 'Library/' --exclude-throw-branches --exclude-unreachable-branches --print-summary "$dir"
