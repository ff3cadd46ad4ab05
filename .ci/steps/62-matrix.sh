# SPDX-License-Identifier: MIT
# The other two corners of the compilers step: GCC at -O2 (RelWithDebInfo) and
# Clang at -O0 (Debug).
set -euo pipefail
source .ci/lib.sh
build_and_test gcc-O2
build_and_test clang-O0
