# SPDX-License-Identifier: MIT
# The README's set-up exactly as a newcomer types it, on a fresh build folder: one line installs
# the packages (every one the CI's own toolchain step needs is named there), one command runs the
# demonstration, one passes the tests.
set -euo pipefail
source .ci/lib.sh
setup=$(python3 cmake/doc_blocks.py README.md "## Set-up on a fresh machine" sh | sed 's/ *#.*//')
[ "$(printf '%s\n' "$setup" | wc -l)" -eq 3 ] || { echo "the set-up is not three lines:"; echo "$setup"; exit 1; }
install=$(printf '%s\n' "$setup" | sed -n 1p)
case "$install" in
  "apt-get update && apt-get install -y "*) ;;
  *) echo "the first line does not install the packages: $install"; exit 1 ;;
esac
for pkg in $(sed -n 's/^ensure_packages //p; s/^  \([a-z].*\)/\1/p' .ci/steps/00-toolchain.sh | tr -d '\\') python3-venv; do
  case "$pkg" in clang|libclang-rt-*) continue ;; esac  # the sanitizer builds', not a newcomer's
  printf '%s\n' "$install" | grep -qw -- "$pkg" || { echo "the set-up line lacks $pkg"; exit 1; }
done
# shellcheck disable=SC2086
ensure_packages ${install#apt-get update && apt-get install -y }
rm -rf build
printf '%s\n' "$setup" | sed -n '2,3p' | while read -r command; do
  echo "+ $command"
  $command
done
