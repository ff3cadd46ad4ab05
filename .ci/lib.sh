# SPDX-License-Identifier: MIT
# Shared by the CI steps: install what a fresh machine lacks, quietly.
ensure_packages() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    if [ ! -f /tmp/.rmap-apt-updated ]; then
      apt-get update -q >/dev/null && touch /tmp/.rmap-apt-updated
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >/dev/null
  fi
}

# Configure, build and test one variant in its own build folder.
build_and_test() {
  local dir=$1
  shift
  mkdir -p "$dir"
  echo "--- $dir"
  quiet "$dir/configure.log" cmake -S . -B "$dir" -G Ninja -DRMAP_WERROR=ON "$@"
  quiet "$dir/build.log" cmake --build "$dir"
  quiet "$dir/test.log" ctest --test-dir "$dir" --output-on-failure -j2
  tail -n 3 "$dir/test.log"
}

# Runs a command with its output in a log, shown only when it fails.
quiet() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 200 "$log"
    echo "failed: $*"
    return 1
  fi
}
