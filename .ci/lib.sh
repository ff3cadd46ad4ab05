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

# Configures one build variant of CMakePresets.json in build-ci/<preset>; any
# further arguments are added to its configure line (-D settings).
configure_preset() {
  local preset=$1
  shift
  mkdir -p "build-ci/$preset"
  echo "--- build-ci/$preset"
  quiet "build-ci/$preset/configure.log" cmake --preset "$preset" "$@"
}

# Configure, build and test one variant with its presets.
build_and_test() {
  local preset=$1 dir=build-ci/$1
  configure_preset "$@"
  quiet "$dir/build.log" cmake --build --preset "$preset"
  quiet "$dir/test.log" ctest --preset "$preset"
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
