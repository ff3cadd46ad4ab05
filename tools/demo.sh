#!/bin/sh
# SPDX-License-Identifier: MIT
# The demonstration: `rmap target` on a free loopback port, a write and a read
# back through `rmap write` and `rmap read`, then the target stopped with
# SIGTERM and its log shown. Usage: demo.sh PATH-TO-RMAP
set -eu
tool=$1
. "$(dirname "$0")/serve_target.sh"
start_target "$tool"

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
