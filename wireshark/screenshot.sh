#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Takes the picture of the packet tree in docs/capture.md: Wireshark, with rmap.lua,
# under Xvfb, showing a read reply of the test exchange with its SpaceWire
# and RMAP trees open (the reply paired with its command, the response time).
#   wireshark/screenshot.sh [BUILD_DIR] [OUT.png]    (defaults: build, wireshark/packet-tree.png)
# Needs the Debian packages xvfb, wireshark-qt, imagemagick and xdotool, and
# a build with the tests (for rmap_make_captures). Run from the repository root.
set -euo pipefail
build=${1:-build}
out=${2:-wireshark/packet-tree.png}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

"$build/tests/capture/rmap_make_captures" "$work"

# A profile of its own: a fixed window, a short packet list, no byte view.
mkdir -p "$work/profile"
cat >"$work/profile/recent" <<'END'
gui.geometry_main_x: 0
gui.geometry_main_y: 0
gui.geometry_main_width: 1280
gui.geometry_main_height: 960
gui.geometry_main_maximized: FALSE
gui.geometry_main_upper_pane: 130
gui.geometry_main_lower_pane: 900
gui.bytes_view_show: FALSE
gui.byte_view_show: FALSE
END
printf 'gui.layout_type: 1\ngui.packet_list_show_minimap: FALSE\n' >"$work/profile/preferences"

display=:$((100 + RANDOM % 400))
Xvfb "$display" -screen 0 1280x960x24 >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
sleep 1
WIRESHARK_CONFIG_DIR=$work/profile wireshark -r "$work/exchange.pcap" -X lua_script:wireshark/rmap.lua -g 4 \
  >"$work/wireshark.log" 2>&1 &
pids+=($!)
for _ in $(seq 60); do
  xdotool search --name exchange.pcap >/dev/null 2>&1 && break
  sleep 0.5
done
sleep 2
# The tree's three top lines: frame, SpaceWire packet, RMAP. Open the last
# two whole (Shift+Right), bottom first so the lines above stay in place.
xdotool mousemove 100 246 click 1 && sleep 0.3 && xdotool key shift+Right && sleep 0.3
xdotool mousemove 100 228 click 1 && sleep 0.3 && xdotool key shift+Right && sleep 0.3
xdotool mousemove 100 211 click 1 && sleep 1
import -window root -crop 1280x800+0+0 +repage "$out"
echo "wrote $out"
