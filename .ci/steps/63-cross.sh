# SPDX-License-Identifier: MIT
# Other targets: 32-bit x86 (4-byte pointers change the record) and big-endian
# s390x under qemu-user, each with GoogleTest built for it from Debian's source
# and the whole suite run; and the Windows DLL from MinGW-w64, whose export
# table must hold exactly the library's functions.
set -euo pipefail
source .ci/lib.sh
ensure_packages g++-s390x-linux-gnu qemu-user g++-mingw-w64-x86-64-posix libgtest-dev
# libc6-dev-i386 recommends gcc-multilib, which conflicts with every cross
# compiler; the 32-bit toolchain file does without it.
echo 'APT::Install-Recommends "false";' >/tmp/rmap-no-recommends.conf
APT_CONFIG=/tmp/rmap-no-recommends.conf ensure_packages g++-12-multilib

toolchains=$PWD/cmake/toolchains

# GoogleTest for a target, built once into build-ci/gtest-<name>/install; sets gtest_dir.
gtest_for() {
  local name=$1 dir=build-ci/gtest-$1
  if [ ! -f "$dir/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
    mkdir -p "$dir"
    quiet "$dir/configure.log" cmake -S /usr/src/googletest -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$toolchains/$name.cmake" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
      -DCMAKE_INSTALL_PREFIX="$PWD/$dir/install"
    quiet "$dir/build.log" cmake --build "$dir"
    quiet "$dir/install.log" cmake --install "$dir"
  fi
  gtest_dir=$PWD/$dir/install/lib/cmake/GTest
}

# The host's Python cannot load a foreign library, so its bindings test stays out.
for target in i686-linux-gnu s390x-linux-gnu; do
  gtest_for "$target"
  build_and_test "$target" -DGTest_DIR="$gtest_dir"
  readelf -h "build-ci/$target/Library/librmap.so" | grep -E '^ *(Class|Data|Machine):' | tr -s ' ' | paste -sd ';'
done

dir=build-ci/mingw
configure_preset mingw
quiet "$dir/build.log" cmake --build --preset mingw
dll=$dir/Library/librmap.dll
x86_64-w64-mingw32-objdump -p "$dll" >"$dir/objdump.log"
awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && /^\t\[ *[0-9]+\] / { print $NF; next } on { exit }' \
  "$dir/objdump.log" | sort >"$dir/exports.txt"
if ! diff -u abi/librmap.symbols "$dir/exports.txt"; then
  echo "failed: the DLL's export table differs from abi/librmap.symbols"
  exit 1
fi
# The load and unload entry is the library's DllMain, reached through the C runtime's start-up.
x86_64-w64-mingw32-nm "$dll" >"$dir/nm.log"
grep -q ' T DllMain$' "$dir/nm.log" || { echo "failed: no DllMain in $dll"; exit 1; }
grep -q 'AddressOfEntryPoint.*[1-9a-f]' "$dir/objdump.log" || { echo "failed: $dll has no entry point"; exit 1; }
echo "$dll: $(wc -l <"$dir/exports.txt") exports, imports $(grep 'DLL Name:' "$dir/objdump.log" | awk '{print $3}' | paste -sd ' ')," \
  "$(ls "$dir"/examples/*.exe | wc -l) example programs linked against it"
