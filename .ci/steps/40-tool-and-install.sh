# SPDX-License-Identifier: MIT
# The rmap tool and the installed package, as a newcomer meets them: the tool
# joins the README's build once its libraries are there, the tool's samples in
# the README and docs/tool.md print what they say, and a program of one's own builds against a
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

# Each "$ command" line of the tool's samples in the README and in docs/tool.md, run,
# prints the lines under it.
echo "--- tool samples of the README and docs/tool.md"
for page in 'README.md|## Examples' 'docs/tool.md|## Encode, decode, CRC'; do
  mkdir -p "$work/samples" && rm -f "$work"/samples/*
  python3 cmake/doc_blocks.py "${page%%|*}" "${page#*|}" console --samples "$work/samples" >/dev/null
  samples=("$work"/samples/sample*.cmd)
  [ -e "${samples[0]}" ] || { echo "no tool samples found in ${page%%|*}"; exit 1; }
  for cmd in "${samples[@]}"; do
    if ! diff -u "${cmd%.cmd}.out" <(bash -c "$(cat "$cmd")" 2>&1 || true) >"$work/diff"; then
      echo "sample of ${page%%|*} differs: $(cat "$cmd")"
      cat "$work/diff"
      exit 1
    fi
  done
  echo "${page%%|*}: ${#samples[@]} samples match"
done

echo "--- install"
prefix=$work/prefix
quiet "$work/install.log" cmake --install build --prefix "$prefix"
for file in include/rmap.h lib/librmap.so lib/librmap.so.2 lib/librmap.a bin/rmap \
  lib/cmake/rmap/rmapConfig.cmake lib/cmake/rmap/rmapConfigVersion.cmake lib/pkgconfig/rmap.pc \
  lib/librmapnode.a lib/pkgconfig/rmapnode.pc include/rmap_link.h lib/librmaplink.so.1 lib/librmaplink.a \
  lib/pkgconfig/rmaplink.pc include/rmap/link.hpp; do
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
# The packet-only C++ interface brings librmap alone.
if readelf -d "$work/consumer/consumer_cpp" | grep -q 'librmapnode'; then
  echo "consumer_cpp (rmap::cpp) needs librmapnode"; exit 1
fi
"$work/consumer/consumer_node"
"$work/consumer/consumer_node_static"
"$work/consumer/consumer_node_cpp_static"
"$work/consumer/consumer_link"
"$work/consumer/consumer_link_static"
"$work/consumer/consumer_link_cpp"

echo "--- consumer and the README example through pkg-config"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
read -r -a flags <<<"$(pkg-config --cflags --libs rmap)"
rpath=-Wl,-rpath,$(pkg-config --variable=libdir rmap)
cc -std=c99 -Wall -Wextra -Werror tests/consumer/main.c "${flags[@]}" "$rpath" -o "$work/consumer-pc"
"$work/consumer-pc"
read -r -a node_flags <<<"$(pkg-config --cflags --libs rmapnode)"
cc -std=c99 -Wall -Wextra -Werror tests/consumer/node.c "${node_flags[@]}" "$rpath" -o "$work/consumer-node-pc"
read -r -a link_flags <<<"$(pkg-config --cflags --libs rmaplink)"
cc -std=c99 -Wall -Wextra -Werror tests/consumer/link.c "${link_flags[@]}" "$rpath" -o "$work/consumer-link-pc"
# Its libraries find each other in the prefix (a run path does not pass to a library's own dependencies).
LD_LIBRARY_PATH=$(pkg-config --variable=libdir rmaplink) "$work/consumer-link-pc"
"$work/consumer-node-pc"
read -r -a link_flags <<<"$(pkg-config --cflags --libs rmaplink)"
cc -std=c99 -Wall -Wextra -Werror tests/consumer/link.c "${link_flags[@]}" "$rpath" -o "$work/consumer-link-pc"
# Its libraries find each other in the prefix (a run path does not pass to a library's own dependencies).
LD_LIBRARY_PATH=$(pkg-config --variable=libdir rmaplink) "$work/consumer-link-pc"
# The archives alone, with the C driver: the node library's C++ runtime is inside its archive.
cc -std=c99 -Wall -Wextra -Werror -DRMAP_STATIC -DRMAP_NODE_STATIC -I "$prefix/include" tests/consumer/node.c \
  "$prefix/lib/librmapnode.a" "$prefix/lib/librmap.a" -o "$work/consumer-node-cc"
"$work/consumer-node-cc"
python3 cmake/doc_blocks.py README.md '## Examples' c >"$work/readme_example.c"
cc -std=c99 -Wall -Wextra -Werror "$work/readme_example.c" "${flags[@]}" "$rpath" -o "$work/readme-example"
"$work/readme-example"

echo "--- the tool with Clang"
clang_dir=build-ci/tool-clang
configure_preset tool-clang
quiet "$clang_dir/build.log" cmake --build --preset tool-clang --target rmap_tool_tests
quiet "$clang_dir/test.log" ctest --preset tool-clang
tail -n 3 "$clang_dir/test.log"
