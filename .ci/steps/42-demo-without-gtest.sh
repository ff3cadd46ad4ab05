# SPDX-License-Identifier: MIT
# The demonstration on a machine without GoogleTest: it configures, says the
# tests are skipped, builds and runs; the test preset's ctest then fails, for
# it finds no tests.
set -euo pipefail
source .ci/lib.sh
dir=build-ci/no-gtest
rm -rf "$dir"
echo "--- $dir"
quiet "$dir.configure.log" cmake --preset default -B "$dir" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
grep -q "GoogleTest not found.*the tests are skipped" "$dir.configure.log" || { echo "no message about skipped tests"; exit 1; }
quiet "$dir/demo.log" cmake --build "$dir" --target run_demo
tail -n 1 "$dir/demo.log"
if ctest --test-dir "$dir" --no-tests=error >/dev/null 2>&1; then
  echo "ctest passed without GoogleTest, but it must find no tests"
  exit 1
fi
echo "demo runs without GoogleTest; the test run refuses"
