# The C++ interface and the Python package: their suites alone, against a
# fresh build of the library, with Debian's python3.
set -euo pipefail
source .ci/lib.sh
ensure_packages python3
dir=build-ci/bindings
mkdir -p "$dir"
echo "--- $dir"
quiet "$dir/configure.log" cmake -S . -B "$dir" -G Ninja -DRMAP_WERROR=ON -DCMAKE_BUILD_TYPE=Debug \
  -DPython3_EXECUTABLE=/usr/bin/python3
quiet "$dir/build.log" cmake --build "$dir" --target rmap_cpp_tests rmap_cpp_readme_example
quiet "$dir/test.log" ctest --test-dir "$dir" --output-on-failure -j2 -L bindings
tail -n 3 "$dir/test.log"
