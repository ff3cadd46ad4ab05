# SPDX-License-Identifier: MIT
# Sourced by the scripts that run `rmap target` on a free loopback port (the
# demonstration, the conformance test): a folder $work removed at exit with
# the target stopped, and start_target TOOL [OPTIONS...], which starts the
# target with its output in $work/out and its log in $work/log, waits for its
# "listening on" line and sets $pid and $address.
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_target() {
  target_tool=$1
  shift
  "$target_tool" target --listen 127.0.0.1:0 "$@" >"$work/out" 2>"$work/log" &
  pid=$!
  tries=0
  until grep -q '^listening on ' "$work/out" 2>/dev/null; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
      echo "the target did not start:"
      cat "$work/log"
      exit 1
    fi
    sleep 0.05
  done
  address=$(sed -n '1s/^listening on //p' "$work/out")
}
