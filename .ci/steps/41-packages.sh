# SPDX-License-Identifier: MIT
# The Debian packages as a user meets them: cpack builds librmap2, librmap-dev
# and rmap-tools; dpkg installs them on this machine; the consumer builds
# against the installed files alone (CMake and pkg-config) and runs; the tool
# runs; dpkg removes all three again, also when a check fails.
set -euo pipefail
source .ci/lib.sh
ensure_packages dpkg-dev libcli11-dev libfmt-dev nlohmann-json3-dev pkg-config python3

dir=build-ci/packages
mkdir -p "$dir"
echo "--- $dir"
quiet "$dir/configure.log" cmake -S . -B "$dir" -G Ninja -DRMAP_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr -DRMAP_BUILD_TESTS=OFF -DRMAP_REQUIRE_TOOL=ON
quiet "$dir/build.log" cmake --build "$dir"
rm -f "$dir"/*.deb
(cd "$dir" && quiet cpack.log cpack -G DEB)
debs=("$dir"/librmap2_*.deb "$dir"/librmap-dev_*.deb "$dir"/rmap-tools_*.deb "$dir"/python3-rmap_*.deb
  "$dir"/rmap-wireshark_*.deb)
ls -1 "${debs[@]}"

work=$(mktemp -d)
remove() {
  flock /tmp/apt.lock dpkg --purge rmap-wireshark python3-rmap rmap-tools librmap-dev librmap2 >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap remove EXIT
quiet "$work/dpkg.log" flock /tmp/apt.lock dpkg -i "${debs[@]}"

quiet "$work/consumer.log" cmake -S tests/consumer -B "$work/consumer" -G Ninja \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror"
quiet "$work/consumer-build.log" cmake --build "$work/consumer"
"$work/consumer/consumer"
"$work/consumer/consumer_static"
"$work/consumer/consumer_cpp"
read -r -a flags <<<"$(pkg-config --cflags --libs rmap)"
cc -std=c99 -Wall -Wextra -Werror tests/consumer/main.c "${flags[@]}" -o "$work/consumer-pc"
"$work/consumer-pc"
[ "$(pkg-config --variable=license rmap)" = MIT ] || { echo "rmap.pc names no licence"; exit 1; }
/usr/bin/rmap --version
explained=$(/usr/bin/rmap decode 80 01 2C 00 FE 00 07 00 || true)
grep -q 'header CRC at offset 7 is 0x00, the header gives 0x26' <<<"$explained" || {
  echo "the installed tool does not explain a rejected packet: $explained"; exit 1; }
# Debian's own Python and Wireshark find what the packages installed, from any folder.
(cd "$work" && /usr/bin/python3 -c "import rmap; assert rmap.diagnose(b'\xfe\x01\x4c').reason, 'no reason'; print('python3-rmap:', rmap.__file__)")
lua=$(dpkg -L rmap-wireshark | grep '/rmap.lua$')
global=$(tshark -G folders 2>/dev/null | awk -F'\t+' '/^Global Lua Plugins:/ {print $2}' || true)
if [ -n "$global" ]; then
  [ "$(dirname "$lua")" = "$global" ] || { echo "rmap.lua went to $(dirname "$lua"), Wireshark reads $global"; exit 1; }
fi
echo "packages install, build the consumer and run"
