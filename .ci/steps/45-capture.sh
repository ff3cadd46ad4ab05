# SPDX-License-Identifier: MIT
# Captures and the Wireshark dissector: tshark with rmap.lua must agree with
# rmap decode --pcap on every packet of the captures the tests make (and of an
# exchange recorded with --pcap by rmap target, write and read), and read
# the fuzzers' corpora without a Lua error; the dissector installs where
# Wireshark finds it.
set -euo pipefail
source .ci/lib.sh
echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
ensure_packages tshark libpcap-dev python3 libcli11-dev libfmt-dev nlohmann-json3-dev libasio-dev libsrecord-dev libboost-dev

dir=build-ci/capture
configure_preset capture
quiet "$dir/build.log" cmake --build --preset capture --target rmap_tool rmap_make_captures rmap_capture_tests
quiet "$dir/test.log" ctest --test-dir "$dir" -R '^(capture_|dissector_|PcapFile|Pairing|Tcp)' --output-on-failure -j4
tail -n 3 "$dir/test.log"
grep -q dissector_agrees "$dir/test.log" || { echo "the dissector tests did not run"; exit 1; }
if [ -d Link ]; then
  grep -q capture_link_recording "$dir/test.log" || { echo "the link recording test did not run"; exit 1; }
fi

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
# The dissector's own install rule; the whole install is the tool step's.
quiet "$dir/install.log" cmake -DCMAKE_INSTALL_PREFIX="$prefix" -P "$dir/wireshark/cmake_install.cmake"
plugin=$(find "$prefix" -path '*/wireshark/plugins/rmap.lua')
[ -n "$plugin" ] || { echo "rmap.lua not installed under wireshark/plugins"; exit 1; }
echo "installed ${plugin#"$prefix"/}"
