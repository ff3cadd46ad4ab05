# SPDX-License-Identifier: MIT
# Bare-metal Arm Cortex-M: the library without allocation and the program in
# tests/baremetal/, built with Debian's arm-none-eabi toolchain and run under
# qemu-system-arm (board mps2-an385, Cortex-M3) with semihosting and a
# timeout; every exported function's deepest stack within 512 bytes; and the
# library's code size for Cortex-M4 at -Os, with and without allocation, and
# what it adds to a minimal program, at most 10% above the figures in
# docs/performance.md and within their goals; the size profile's CRC table of
# 256 bytes and no 64-bit division.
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

# The figures committed in the size table of docs/performance.md, row by row:
# each may grow at most 10% above its figure and never above its goal.
committed_figure() {  # row, column (3: text bytes, 5: goal)
  awk -F'|' -v row="$1" -v column="$2" '$2 ~ row { gsub(/ /, "", $column); print $column; exit }' docs/performance.md
}
judge_size() {  # row, measured text bytes
  local committed goal
  committed=$(committed_figure "$1" 3)
  goal=$(committed_figure "$1" 5)
  [ -n "$committed" ] || { echo "failed: no row '$1' in the size table of docs/performance.md"; exit 1; }
  echo "$1: $2 text bytes (docs/performance.md: $committed, goal: $goal)"
  if [ "$2" -gt $((committed + committed / 10)) ]; then
    echo "failed: the code size grew more than 10% above the figure in docs/performance.md"
    exit 1
  fi
  if [[ "$goal" =~ ^[0-9]+$ ]] && [ "$2" -gt "$goal" ]; then
    echo "failed: the code size is above its goal"
    exit 1
  fi
}
text_of() { arm-none-eabi-size "$1" | awk 'NR == 2 { print $1 }'; }
for preset in cortex-m4 cortex-m4-no-allocation; do
  dir=build-ci/$preset
  configure_and_build "$preset"
  python3 .ci/stack_usage.py --limit 512 "$dir/Library/CMakeFiles/rmap_static.dir" >"$dir/stack.txt"
  head -n 1 "$dir/stack.txt"
  text=$(arm-none-eabi-size -t "$dir/Library/librmap_static.a" | awk '/\(TOTALS\)/ { print $1 }')
  [ "$preset" = cortex-m4 ] && row='Cortex-M4 -Os, with allocation' || row='Cortex-M4 -Os, without allocation'
  judge_size "$row" "$text"
done
# The size profile's forms, as the archive shows them: no helper of a 64-bit
# division is called, and the CRC's tables come to 256 bytes at the most.
archive=build-ci/cortex-m4/Library/librmap_static.a
division=$(arm-none-eabi-nm -u "$archive" | grep -E ' U (__aeabi_u?ldivmod|__u?divmoddi4|__u?divdi3|__u?moddi3)$' || true)
[ -z "$division" ] || { echo "failed: the library calls a 64-bit division:"; echo "$division"; exit 1; }
tables=$(arm-none-eabi-nm -S -t d -C "$archive" | awk '$3 ~ /^[VvDdRrBb]$/ && $4 ~ /^rmap::crc::/ { sum += $2 } END { print sum + 0 }')
echo "the CRC's tables: $tables bytes; no 64-bit division"
[ "$tables" -le 256 ] || { echo "failed: the CRC's tables take more than 256 bytes"; exit 1; }
# What the library adds to a program that fills a write command and a read
# reply and checks both: its text beyond the same program without the calls.
programs=build-ci/cortex-m4-no-allocation/tests/baremetal
judge_size 'Cortex-M4 -Os, a minimal program above an empty one' \
  $(( $(text_of "$programs/rmap_baremetal_minimal.elf") - $(text_of "$programs/rmap_baremetal_empty.elf") ))
