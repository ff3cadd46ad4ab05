# SPDX-License-Identifier: MIT
# clang-tidy (bug-finding checks of .clang-tidy, warnings as errors) and
# cppcheck over the library's own sources.
set -euo pipefail
source .ci/lib.sh
ensure_packages clang-tidy cppcheck
dir=build-ci/tidy
echo "--- clang-tidy"
configure_preset tidy
quiet "$dir/tidy.log" clang-tidy -p "$dir" --quiet Library/*.cpp
echo "--- cppcheck"
quiet "$dir/cppcheck.log" cppcheck --quiet --enable=warning,performance,portability --error-exitcode=1 \
  --std=c++20 -I Library --suppress=missingIncludeSystem Library/
echo "Library/ is clean"
