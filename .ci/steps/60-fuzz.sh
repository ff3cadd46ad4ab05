# SPDX-License-Identifier: MIT
# libFuzzer over the validator, the builders, the framing decoders, the conformance engine, the
# initiator, the diagnosis, the capture reader with its TCP reassembly, the bulk engine and the fault rules with
# their engine, and the register map readers (YAML, IP-XACT), side by side, a minute each (RMAP_FUZZ_SECONDS to change). Each works on a copy of its
# committed corpus. A crash input is copied into fuzz/corpus/<harness>/, to be
# committed as a regression input that every test run replays, and fails the step.
set -euo pipefail
source .ci/lib.sh
ensure_packages clang libclang-rt-14-dev libpcap-dev libyaml-cpp-dev libpugixml-dev

dir=build-ci/fuzz
seconds=${RMAP_FUZZ_SECONDS:-60}
configure_preset fuzz

harnesses=(validator round_trip framing initiator diagnosis capture target conformance faults bulk regmap_yaml regmap_ipxact session)
quiet "$dir/build.log" cmake --build --preset fuzz --target "${harnesses[@]/#/rmap_fuzz_}"
pids=()
for harness in "${harnesses[@]}"; do
  work=$dir/work/$harness
  artifacts=$dir/artifacts/$harness
  rm -rf "$work" "$artifacts"
  mkdir -p "$work" "$artifacts"
  cp fuzz/corpus/"$harness"/* "$work"/
  "$dir/fuzz/rmap_fuzz_$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts/" "$work" >"$dir/$harness.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!harnesses[@]}"; do
  harness=${harnesses[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  echo "$harness: $(grep -E '^Done [0-9]+ runs' "$dir/$harness.log" || echo 'no summary'), $(ls "$dir/work/$harness" | wc -l) inputs in corpus"
  shopt -s nullglob
  for input in "$dir/artifacts/$harness"/*; do
    cp "$input" "fuzz/corpus/$harness/"
    echo "kept $(basename "$input") in fuzz/corpus/$harness/ ($(wc -c <"$input") bytes:$(od -An -tx1 -v -N64 "$input" | tr -s ' \n' ' '))"
  done
  shopt -u nullglob
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$dir/$harness.log"
    echo "failed: fuzzer $harness"
    failed=1
  fi
done
exit "$failed"
