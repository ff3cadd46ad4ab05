# SPDX-License-Identifier: MIT
# The other two corners of the compilers step: GCC at -O2 (RelWithDebInfo) and
# Clang at -O0 (Debug).
set -euo pipefail
source .ci/lib.sh
build_and_test build-ci/gcc-O2 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
build_and_test build-ci/clang-O0 -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
