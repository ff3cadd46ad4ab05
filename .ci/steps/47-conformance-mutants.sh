# SPDX-License-Identifier: MIT
# The conformance suite through the real proxy: `rmap proxy` with each mutant's rules
# (tests/mutants/mutants.tsv) between `rmap conformance` and `rmap target`, over loopback.
# Every mutant must make a case fail (exit 1): a mutation score of 100%. The same table runs
# in process in ctest (rmap_mutant_tests); here the faults are applied on real connections.
set -euo pipefail
source .ci/lib.sh
ensure_packages libcli11-dev libfmt-dev nlohmann-json3-dev libasio-dev libpugixml-dev

mkdir -p build
quiet build/mutants-configure.log cmake --preset default -DRMAP_REQUIRE_TOOL=ON
quiet build/mutants-build.log cmake --build build --target rmap_tool
tool=$PWD/build/tools/rmap
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts "$@" (a command printing "listening on HOST:PORT" first); sets $address and $pid.
serve() {
  local out=$work/serve.$RANDOM
  "$@" >"$out" 2>"$out.log" &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 100); do
    if grep -q '^listening on ' "$out" 2>/dev/null; then
      address=$(sed -n '1s/^listening on //p' "$out")
      return
    fi
    sleep 0.05
  done
  echo "did not start: $*"
  cat "$out.log"
  exit 1
}

serve "$tool" target --listen 127.0.0.1:0 --quiet
target=$address
declared=(--unmapped 0x10000 --unmapped 0x0100000010 --verify-buffer 256 --timeout 0.05)
caught=0
total=0
missed=()
while IFS=$'\t' read -r id rules description; do
  [[ -z "$id" || "$id" == \#* ]] && continue
  total=$((total + 1))
  sed 's/; */\n/g' <<<"$rules" >"$work/$id.rules"
  serve "$tool" proxy --listen 127.0.0.1:0 --to "$target" --faults "$work/$id.rules" --quiet
  status=0
  "$tool" conformance "$address" "${declared[@]}" --json >"$work/$id.json" 2>"$work/$id.err" || status=$?
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ "$status" -eq 1 ]; then
    caught=$((caught + 1))
    python3 - "$work/$id.json" "$id" <<'PY'
import json, sys
failed = [c for c in json.load(open(sys.argv[1]))["cases"] if c["result"] == "fail"]
print(f"{sys.argv[2]}: {len(failed)} cases fail, the first {failed[0]['id']}: {failed[0]['reason']}")
PY
  else
    missed+=("$id (exit $status: $(head -c 300 "$work/$id.err"))")
  fi
done <tests/mutants/mutants.tsv
echo "mutation score: $caught of $total mutants caught"
if [ ${#missed[@]} -ne 0 ]; then
  printf 'not caught: %s\n' "${missed[@]}"
  exit 1
fi
