# SPDX-License-Identifier: MIT
# GCC and Clang, warnings as errors, Debug and Release.
set -euo pipefail
source .ci/lib.sh
build_and_test build-ci/gcc-debug -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
build_and_test build-ci/clang-release -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
