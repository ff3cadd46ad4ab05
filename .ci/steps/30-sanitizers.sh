# SPDX-License-Identifier: MIT
# AddressSanitizer and UndefinedBehaviorSanitizer over the whole test suite.
set -euo pipefail
source .ci/lib.sh
build_and_test asan-ubsan  # the test preset sets ASAN_OPTIONS and UBSAN_OPTIONS
