set -euo pipefail
source .ci/lib.sh
ensure_packages cmake ninja-build g++ clang libgtest-dev libgmock-dev libclang-rt-14-dev
