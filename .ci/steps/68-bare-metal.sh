# SPDX-License-Identifier: MIT
# Bare-metal Arm Cortex-M: the library without allocation and the program in
# tests/baremetal/, built with Debian's arm-none-eabi toolchain and run under
# qemu-system-arm (board mps2-an385, Cortex-M3) with semihosting and a
# timeout; every exported function's deepest stack within 512 bytes; and the
# library's code size for Cortex-M4 at -Os, with and without allocation, at
# most 10% above the figures in docs/bare-metal.md.
set -euo pipefail
source .ci/lib.sh
ensure_packages gcc-arm-none-eabi libnewlib-arm-none-eabi binutils-arm-none-eabi qemu-system-arm python3

configure_and_build() {
  configure_preset "$1"
  quiet "build-ci/$1/build.log" cmake --build --preset "$1"
}

# The commands of docs/bare-metal.md build the program and run it.
dir=build-ci/cortex-m3
mkdir -p "$dir"
echo "--- $dir (the commands of docs/bare-metal.md)"
python3 cmake/doc_blocks.py docs/bare-metal.md '# C programs, bare metal and no heap' sh >"$dir/page.sh"
grep -q qemu-system-arm "$dir/page.sh" || { echo "failed: no qemu command in the block of docs/bare-metal.md"; exit 1; }
status=0
timeout 300 bash -e "$dir/page.sh" >"$dir/run.log" 2>&1 || status=$?
grep -E '^(FAILED|rmap on bare metal)' "$dir/run.log" || true
if [ "$status" -ne 0 ] || ! grep -q '^rmap on bare metal: .* 0 failed$' "$dir/run.log"; then
  [ "$status" -eq 124 ] && echo "failed: the build and run did not finish within 300 s"
  tail -n 30 "$dir/run.log"
  echo "failed: the bare-metal program under qemu-system-arm (exit status $status)"
  exit 1
fi
python3 .ci/stack_usage.py --limit 512 "$dir/Library/CMakeFiles/rmap_static.dir" >"$dir/stack.txt"
head -n 3 "$dir/stack.txt"

# The figures committed in the table of docs/bare-metal.md, row by row.
committed_figure() {
  awk -F'|' -v row="$1" '$2 ~ row { gsub(/ /, "", $3); print $3; exit }' docs/bare-metal.md
}
for preset in cortex-m4 cortex-m4-no-allocation; do
  dir=build-ci/$preset
  configure_and_build "$preset"
  python3 .ci/stack_usage.py --limit 512 "$dir/Library/CMakeFiles/rmap_static.dir" >"$dir/stack.txt"
  text=$(arm-none-eabi-size -t "$dir/Library/librmap_static.a" | awk '/\(TOTALS\)/ { print $1 }')
  [ "$preset" = cortex-m4 ] && row='Cortex-M4 -Os, with allocation' || row='Cortex-M4 -Os, without allocation'
  committed=$(committed_figure "$row")
  [ -n "$committed" ] || { echo "failed: no row '$row' in the table of docs/bare-metal.md"; exit 1; }
  echo "$row: $text text bytes (docs/bare-metal.md: $committed)"
  if [ "$text" -gt $((committed + committed / 10)) ]; then
    echo "failed: the code size grew more than 10% above the figure in docs/bare-metal.md"
    exit 1
  fi
done
