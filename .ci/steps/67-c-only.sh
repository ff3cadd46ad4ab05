# SPDX-License-Identifier: MIT
# The library without the C++ runtime, as a C toolchain sees it: with GCC and
# with Clang, librmap.so needs the C library alone, neither librmap.so nor
# librmap.a refers to the C++ runtime (exceptions, unwinding, type
# information, static guards, operator new and delete), and a C program links
# the archive with cc and nothing more, then runs; no exported function needs
# more than 512 bytes of stack. Then the library without
# allocation (RMAP_WITH_ALLOCATION=OFF), built as for a small target in the
# size profile (RMAP_SMALL=ON): none of its objects refers to malloc or free,
# it exports the 41 functions less the nine Build functions and
# RMAP_FreeBuffer, and the tests that do not allocate pass.
set -euo pipefail
source .ci/lib.sh
ensure_packages binutils gcc g++ clang python3

# References to the C++ runtime in the symbol list of $1 (nm output on stdin).
# __cxa_finalize is the C library's: the C start files of every shared object
# refer to it weakly, so that atexit handlers go when the object is unloaded.
cxx_runtime_references() {
  grep -E '__cxa_|__gxx_|_Unwind_|_Zn[wa]|_Zd[la]|_ZTI|_ZTV|_ZTS|__dynamic_cast|std::' |
    grep -vE ' w __cxa_finalize(@|$)' || true
}

no_cxx_runtime() {
  local dir=$1 so=$1/Library/librmap.so archive=$1/Library/librmap.a found
  local needed
  needed=$(readelf -d "$so" | awk '/\(NEEDED\)/ { gsub(/[][]/, "", $NF); print $NF }' | paste -sd ' ')
  [ "$needed" = libc.so.6 ] || { echo "failed: $so needs '$needed', not libc.so.6 alone"; return 1; }
  found=$( { nm -D "$so"; nm "$so" 2>/dev/null; nm "$archive"; } | cxx_runtime_references)
  [ -z "$found" ] || { echo "failed: C++ runtime references in $dir/Library:"; echo "$found"; return 1; }
  echo "$so: NEEDED $needed; no C++ runtime reference in it or in librmap.a"
}

# A C program, the C ABI test, linked with cc against the archive alone.
c_program_links_the_archive() {
  local dir=$1 cc=$2
  quiet "$dir/c-program.log" "$cc" -std=c99 -Wall -Wextra -Werror -DRMAP_STATIC -I Library -I tests/support tests/abi/c_abi_test.c \
    "$dir/Library/librmap.a" -o "$dir/c_program"
  "$dir/c_program"
}

for cc in gcc clang; do
  dir=build-ci/c-only-$cc
  configure_preset "c-only-$cc"
  quiet "$dir/build.log" cmake --build --preset "c-only-$cc"
  no_cxx_runtime "$dir"
  c_program_links_the_archive "$dir" "$cc"
done
# The deepest stack of each exported function on x86-64 (GCC, Release).
python3 .ci/stack_usage.py --limit 512 build-ci/c-only-gcc/Library/CMakeFiles/rmap_static.dir \
  >build-ci/c-only-gcc/stack.txt
head -n 3 build-ci/c-only-gcc/stack.txt

dir=build-ci/no-allocation
build_and_test no-allocation
no_cxx_runtime "$dir"
heap=$(nm -u "$dir/Library/librmap.a" | grep -E ' U (malloc|calloc|realloc|free)$' || true)
[ -z "$heap" ] || { echo "failed: the library without allocation refers to the heap:"; echo "$heap"; exit 1; }
nm -D --defined-only "$dir/Library/librmap.so" | awk '{print $3}' | sort >"$dir/symbols.txt"
grep -vE '^RMAP_(Build.*Packet|FreeBuffer)$' abi/librmap.symbols >"$dir/expected-symbols.txt"
if ! diff -u "$dir/expected-symbols.txt" "$dir/symbols.txt"; then
  echo "failed: without allocation the library must export the baseline less the Build functions and RMAP_FreeBuffer"
  exit 1
fi
echo "$dir: $(wc -l <"$dir/symbols.txt") functions exported, no heap reference"
