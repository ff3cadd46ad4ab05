# SPDX-License-Identifier: MIT
# Bare-metal Arm Cortex-M: the library without allocation and the program in
# tests/baremetal/, built with Debian's arm-none-eabi toolchain and run under
# qemu-system-arm (board mps2-an385, Cortex-M3) with semihosting and a
# timeout; every exported function's deepest stack within 512 bytes; and the
# library's code size for Cortex-M4 at -Os, with and without allocation, at
# most 10% above the figures in the README.
set -euo pipefail
source .ci/lib.sh
ensure_packages gcc-arm-none-eabi libnewlib-arm-none-eabi binutils-arm-none-eabi qemu-system-arm python3

toolchain=$PWD/cmake/toolchains/arm-none-eabi-cortex-m.cmake

configure_and_build() {
  local dir=$1
  shift
  mkdir -p "$dir"
  echo "--- $dir"
  quiet "$dir/configure.log" cmake -S . -B "$dir" -G Ninja -DRMAP_WERROR=ON -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" "$@"
  quiet "$dir/build.log" cmake --build "$dir"
}

dir=build-ci/cortex-m3
configure_and_build "$dir" -DRMAP_CORTEX_M_CPU=cortex-m3 -DRMAP_WITH_ALLOCATION=OFF
program=$dir/tests/baremetal/rmap_baremetal_test.elf
status=0
timeout 60 qemu-system-arm -M mps2-an385 -nographic -semihosting -monitor none -serial none -kernel "$program" \
  >"$dir/qemu.log" 2>&1 || status=$?
cat "$dir/qemu.log"
if [ "$status" -ne 0 ] || ! grep -q ' 0 failed$' "$dir/qemu.log"; then
  [ "$status" -eq 124 ] && echo "failed: the program did not finish within 60 s"
  echo "failed: $program under qemu-system-arm (exit status $status)"
  exit 1
fi
python3 tools/stack_usage.py --limit 512 "$dir/Library/CMakeFiles/rmap_static.dir" >"$dir/stack.txt"
head -n 3 "$dir/stack.txt"

# The figures committed in the README's bare-metal table, row by row.
readme_figure() {
  awk -F'|' -v row="$1" '$2 ~ row { gsub(/ /, "", $3); print $3; exit }' README.md
}
for alloc in ON OFF; do
  dir=build-ci/cortex-m4-$alloc
  configure_and_build "$dir" -DRMAP_CORTEX_M_CPU=cortex-m4 -DRMAP_WITH_ALLOCATION=$alloc
  python3 tools/stack_usage.py --limit 512 "$dir/Library/CMakeFiles/rmap_static.dir" >"$dir/stack.txt"
  text=$(arm-none-eabi-size -t "$dir/Library/librmap_static.a" | awk '/\(TOTALS\)/ { print $1 }')
  [ "$alloc" = ON ] && row='Cortex-M4 -Os, with allocation' || row='Cortex-M4 -Os, without allocation'
  committed=$(readme_figure "$row")
  [ -n "$committed" ] || { echo "failed: no row '$row' in the README's bare-metal table"; exit 1; }
  echo "$row: $text text bytes (README: $committed)"
  if [ "$text" -gt $((committed + committed / 10)) ]; then
    echo "failed: the code size grew more than 10% above the README's figure"
    exit 1
  fi
done
