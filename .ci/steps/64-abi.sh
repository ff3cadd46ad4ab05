# SPDX-License-Identifier: MIT
# The ABI against its committed baseline: the exported names (abi/librmap.symbols,
# also the Windows export list) and libabigail's description of every exported
# function and of RMAP_Packet (abi/librmap.abi). A changed signature, a record
# field moved, resized or added, a function added or removed fails here.
# After a deliberate change: RMAP_ABI_UPDATE=1 bash .ci/steps/64-abi.sh, and commit abi/.
set -euo pipefail
source .ci/lib.sh
ensure_packages abigail-tools binutils

dir=build-ci/abi
# The preset's debug information names sources relative to the checkout, wherever it lies.
configure_preset abi
quiet "$dir/build.log" cmake --build --preset abi --target rmap
library=$dir/Library/librmap.so
nm -D --defined-only "$library" | awk '{print $3}' | sort >"$dir/symbols.txt"
abidw --exported-interfaces-only --no-corpus-path --no-comp-dir-path --no-show-locs --type-id-style hash \
  --out-file "$dir/librmap.abi" "$library"

if [ "${RMAP_ABI_UPDATE:-0}" = 1 ]; then
  cp "$dir/symbols.txt" abi/librmap.symbols
  cp "$dir/librmap.abi" abi/librmap.abi
  echo "baseline rewritten: review and commit abi/"
  exit 0
fi
if ! diff -u abi/librmap.symbols "$dir/symbols.txt"; then
  echo "failed: exported symbols differ from abi/librmap.symbols"
  exit 1
fi
if ! abidiff abi/librmap.abi "$library" >"$dir/abidiff.log" 2>&1; then
  cat "$dir/abidiff.log"
  echo "failed: the ABI differs from abi/librmap.abi"
  exit 1
fi
echo "$(wc -l <abi/librmap.symbols) exported functions and RMAP_Packet match the baseline"
