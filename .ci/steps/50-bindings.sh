# SPDX-License-Identifier: MIT
# The C++ interface and the Python package: their suites alone, against a
# fresh build of the library, with Debian's python3.
set -euo pipefail
source .ci/lib.sh
ensure_packages python3 python3-pytest libasio-dev
dir=build-ci/bindings
configure_preset bindings
quiet "$dir/build.log" cmake --build --preset bindings --target rmap_cpp_tests rmap_cpp_argument_tests rmap_node_cpp_tests rmap_cpp_readme_example \
  rmap_node_docs_example rmap_python_struct_layouts rmap_tool  # the Python link tests run the tool
quiet "$dir/test.log" ctest --preset bindings  # the tests labelled bindings
tail -n 3 "$dir/test.log"

# The wheel that CMake builds, with the libraries inside, installed into a fresh
# virtual environment (no system packages, no network), and the Python suite run
# against it from outside the source tree, with no RMAP_LIBRARY.
echo "--- python wheel"
ensure_packages python3-venv
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
quiet "$dir/wheel.log" cmake --build "$dir" --target python_wheel
quiet "$dir/venv.log" /usr/bin/python3 -m venv "$work/env"
quiet "$dir/pip.log" "$work/env/bin/pip" install --no-index "$dir"/bindings/dist/rmap-*.whl
tests=$PWD/bindings/python/tests
log=$PWD/$dir/wheel-tests.log
(cd "$work" && unset RMAP_LIBRARY RMAP_NODE_LIBRARY && export RMAP_TEST_INSTALLED=1 PYTHONDONTWRITEBYTECODE=1 &&
  quiet "$log" "$work/env/bin/python" -m unittest discover -s "$tests")
tail -n 1 "$log"

# The install from source in docs/bindings.md: pip alone (the package builds itself), then
# cmake --install under an arbitrary prefix, whose Python package finds its library.
echo "--- python source install and cmake --install"
cp -r bindings/python "$work/source"  # keep the tree clean
quiet "$dir/pip-source.log" "$work/env/bin/pip" install --no-index --force-reinstall "$work/source"
quiet "$dir/build-all.log" cmake --build "$dir"
quiet "$dir/install.log" cmake --install "$dir" --prefix "$work/prefix"
(cd "$work" && env -u RMAP_LIBRARY -u RMAP_NODE_LIBRARY PYTHONPATH="$work/prefix/lib/python3/dist-packages" \
  /usr/bin/python3 -c 'import rmap, rmap._native as n, sys; p = rmap.check(rmap.write_reply(reply=b"\x80", target=0xFE, transaction_id=7)); print("installed rmap:", p.kind.name, p.transaction_id, n.library_path()); sys.exit(not n.library_path().startswith(sys.argv[1]))' "$work/prefix")
