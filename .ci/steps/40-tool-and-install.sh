# SPDX-License-Identifier: MIT
# The rmap tool and the installed package, as a newcomer meets them: the tool
# joins the README's build once its libraries are there, the README's samples
# print what the README says, and a program of one's own builds against a
# fresh install through CMake and through pkg-config.
set -euo pipefail
source .ci/lib.sh
ensure_packages libcli11-dev libfmt-dev nlohmann-json3-dev pkg-config libasio-dev libsrecord-dev libboost-dev

echo "--- build (README preset, with the tool)"
mkdir -p build
quiet build/tool-configure.log cmake --preset default -DRMAP_REQUIRE_TOOL=ON
quiet build/tool-build.log cmake --build build
quiet build/tool-test.log ctest --test-dir build -R '^(tool|example)' --output-on-failure -j2
tail -n 3 build/tool-test.log

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each "$ command" line of the README's tool section, run, prints the lines under it.
echo "--- README tool samples"
python3 cmake/readme_blocks.py README.md '## The `rmap` tool' console --samples "$work" >/dev/null
samples=("$work"/sample*.cmd)
[ -e "${samples[0]}" ] || { echo "no tool samples found in README.md"; exit 1; }
for cmd in "${samples[@]}"; do
  if ! diff -u "${cmd%.cmd}.out" <(bash -c "$(cat "$cmd")" 2>&1 || true) >"$work/diff"; then
    echo "README sample differs: $(cat "$cmd")"
    cat "$work/diff"
    exit 1
  fi
done
echo "${#samples[@]} samples match"

echo "--- install"
prefix=$work/prefix
quiet "$work/install.log" cmake --install build --prefix "$prefix"
for file in include/rmap.h lib/librmap.so lib/librmap.so.2 lib/librmap.a bin/rmap \
  lib/cmake/rmap/rmapConfig.cmake lib/cmake/rmap/rmapConfigVersion.cmake lib/pkgconfig/rmap.pc; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
[ "$(readlink "$prefix/lib/librmap.so")" = librmap.so.2 ] || { echo "librmap.so does not lead to librmap.so.2"; exit 1; }
"$prefix/bin/rmap" --version

echo "--- consumer through CMake (shared, static and the C++ interface)"
quiet "$work/consumer.log" cmake -S tests/consumer -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror"
quiet "$work/consumer-build.log" cmake --build "$work/consumer"
"$work/consumer/consumer"
"$work/consumer/consumer_static"
"$work/consumer/consumer_cpp"

echo "--- consumer and the README example through pkg-config"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
read -r -a flags <<<"$(pkg-config --cflags --libs rmap)"
rpath=-Wl,-rpath,$(pkg-config --variable=libdir rmap)
cc -std=c99 -Wall -Wextra -Werror tests/consumer/main.c "${flags[@]}" "$rpath" -o "$work/consumer-pc"
"$work/consumer-pc"
python3 cmake/readme_blocks.py README.md '## Example' c >"$work/readme_example.c"
cc -std=c99 -Wall -Wextra -Werror "$work/readme_example.c" "${flags[@]}" "$rpath" -o "$work/readme-example"
"$work/readme-example"

echo "--- the tool with Clang"
clang_dir=build-ci/tool-clang
configure_preset tool-clang
quiet "$clang_dir/build.log" cmake --build --preset tool-clang --target rmap_tool_tests
quiet "$clang_dir/test.log" ctest --preset tool-clang
tail -n 3 "$clang_dir/test.log"
