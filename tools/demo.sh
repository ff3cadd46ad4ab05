#!/bin/sh
# SPDX-License-Identifier: MIT
# The demonstration: `rmap target` on a free loopback port, a write and a read
# back through `rmap write` and `rmap read`, then the target stopped with
# SIGTERM and its log shown. Usage: demo.sh PATH-TO-RMAP
set -eu
tool=$1
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$tool" target --listen 127.0.0.1:0 >"$work/out" 2>"$work/log" &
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

echo "\$ rmap target --listen 127.0.0.1:0"
echo "listening on $address"
echo "\$ rmap write $address --address 0x1000 --data DEADBEEF"
"$tool" write "$address" --address 0x1000 --data DEADBEEF
echo "\$ rmap read $address --address 0x1000 --length 4"
"$tool" read "$address" --address 0x1000 --length 4
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
echo "target stopped (exit status $status); its log:"
cat "$work/log"
[ "$status" -eq 0 ]
