# SPDX-License-Identifier: MIT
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
quiet "$dir/build.log" cmake --build "$dir" --target rmap_cpp_tests rmap_cpp_argument_tests rmap_node_cpp_tests rmap_cpp_readme_example
quiet "$dir/test.log" ctest --test-dir "$dir" --output-on-failure -j2 -L bindings
tail -n 3 "$dir/test.log"

# The Python package installed as a user would (a virtual environment, no
# network), then used from outside the source tree against the built library.
echo "--- python package install"
venv=$(mktemp -d)
trap 'rm -rf "$venv"' EXIT
ensure_packages python3-venv python3-setuptools
quiet "$dir/venv.log" /usr/bin/python3 -m venv --system-site-packages "$venv"
cp -r bindings/python "$venv/source"  # setuptools builds in the source folder; keep the tree clean
quiet "$dir/pip.log" "$venv/bin/pip" install --no-build-isolation --no-index --no-deps "$venv/source"
library=$PWD/$dir/Library/librmap.so.2
(cd "$venv" && RMAP_LIBRARY="$library" "$venv/bin/python" -c \
  'import rmap; p = rmap.check(rmap.write_reply(reply=b"\x80", target=0xFE, transaction_id=7)); print("installed rmap:", p.kind.name, p.transaction_id)')
