# SPDX-License-Identifier: MIT
# ThreadSanitizer over the concurrency test and the fault proxy's loopback tests (the proxy's threads
# against the link server's locks): libraries and tests built with it.
# Then proof that LeakSanitizer, on which the sanitizer step relies to show an
# unreleased build buffer, really reports a leak on this machine (it goes
# quiet where it cannot run, for instance without ptrace).
set -euo pipefail
source .ci/lib.sh
ensure_packages clang libclang-rt-14-dev

dir=build-ci/tsan
configure_preset tsan
quiet "$dir/build.log" cmake --build --preset tsan --target rmap_concurrency_tests rmap_fault_proxy_tests
export TSAN_OPTIONS=halt_on_error=1:abort_on_error=1
run_tsan() {
  "$dir/tests/concurrency/rmap_concurrency_tests" --gtest_brief=1 >"$dir/test.log" 2>&1 &&
    "$dir/tests/faults/rmap_fault_proxy_tests" --gtest_brief=1 >>"$dir/test.log" 2>&1
}
if ! run_tsan; then
  # Older ThreadSanitizer runtimes cannot map their shadow under a kernel's
  # widest address randomisation; without it they can.
  if grep -q "unexpected memory mapping" "$dir/test.log"; then
    run_tsan() {
      setarch "$(uname -m)" -R "$dir/tests/concurrency/rmap_concurrency_tests" --gtest_brief=1 >"$dir/test.log" 2>&1 &&
        setarch "$(uname -m)" -R "$dir/tests/faults/rmap_fault_proxy_tests" --gtest_brief=1 >>"$dir/test.log" 2>&1
    }
  fi
  run_tsan || { tail -n 100 "$dir/test.log"; echo "failed: ThreadSanitizer"; exit 1; }
fi
tail -n 1 "$dir/test.log"

dir=build-ci/lsan
mkdir -p "$dir"
echo "--- $dir"
cat >"$dir/leak.cpp" <<'EOF'
#include <cstdlib>
void* volatile kept;
int main() {
    kept = std::malloc(48);
    kept = nullptr;
}
EOF
clang++ -fsanitize=address,undefined -g "$dir/leak.cpp" -o "$dir/leak"
if ASAN_OPTIONS=detect_leaks=1 "$dir/leak" >"$dir/leak.log" 2>&1 || ! grep -q "detected memory leaks" "$dir/leak.log"; then
  cat "$dir/leak.log"
  echo "failed: LeakSanitizer did not report a leak"
  exit 1
fi
echo "LeakSanitizer reports leaks"
