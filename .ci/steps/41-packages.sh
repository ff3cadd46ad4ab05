# SPDX-License-Identifier: MIT
# The Debian packages as a user meets them: cpack builds librmap2, librmap-dev
# and rmap-tools; dpkg installs them on this machine; the consumer builds
# against the installed files alone (CMake and pkg-config) and runs; the tool
# runs; dpkg removes all three again, also when a check fails.
set -euo pipefail
source .ci/lib.sh
ensure_packages dpkg-dev libcli11-dev libfmt-dev nlohmann-json3-dev pkg-config

dir=build-ci/packages
mkdir -p "$dir"
echo "--- $dir"
quiet "$dir/configure.log" cmake -S . -B "$dir" -G Ninja -DRMAP_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr -DRMAP_BUILD_TESTS=OFF -DRMAP_REQUIRE_TOOL=ON
quiet "$dir/build.log" cmake --build "$dir"
rm -f "$dir"/*.deb
(cd "$dir" && quiet cpack.log cpack -G DEB)
debs=("$dir"/librmap2_*.deb "$dir"/librmap-dev_*.deb "$dir"/rmap-tools_*.deb)
ls -1 "${debs[@]}"

work=$(mktemp -d)
remove() {
  flock /tmp/apt.lock dpkg --purge rmap-tools librmap-dev librmap2 >/dev/null 2>&1 || true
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
echo "packages install, build the consumer and run"
