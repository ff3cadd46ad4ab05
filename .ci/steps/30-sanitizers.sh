# SPDX-License-Identifier: MIT
# AddressSanitizer and UndefinedBehaviorSanitizer over the whole test suite.
set -euo pipefail
source .ci/lib.sh
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build_and_test build-ci/asan-ubsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DRMAP_SANITIZE=address,undefined
