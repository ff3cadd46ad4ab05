# SPDX-License-Identifier: MIT
# What every later step builds with: compilers, GoogleTest, and the libraries of
# the rmap tool and the Python bindings' interpreter, so that the README,
# compiler and sanitizer runs cover the whole tree on a fresh machine too.
set -euo pipefail
source .ci/lib.sh
ensure_packages cmake ninja-build g++ clang libgtest-dev libgmock-dev libclang-rt-14-dev \
  libcli11-dev libfmt-dev nlohmann-json3-dev pkg-config python3 libpcap-dev libasio-dev python3-pytest \
  libyaml-cpp-dev libpugixml-dev libsrecord-dev libboost-dev
