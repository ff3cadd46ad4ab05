# SPDX-License-Identifier: MIT
# GCC and Clang, warnings as errors, Debug and Release.
set -euo pipefail
source .ci/lib.sh
build_and_test gcc-debug
build_and_test clang-release
