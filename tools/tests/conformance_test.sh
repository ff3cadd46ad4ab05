#!/bin/sh
# SPDX-License-Identifier: MIT
# rmap conformance against rmap target on a free loopback port, in one framing:
# every case passes or is skipped with a reason (exit 0), the JUnit XML says the
# same, and the exit statuses 1 (a case failed) and 2 (cannot run) are what they
# say. Usage: conformance_test.sh PATH-TO-RMAP ssdtp2|gresb
set -eu
tool=$1
protocol=$2
. "$(dirname "$0")/../serve_target.sh"

# A target with its 4 KiB region at 0x1000 and key 0x21; the byte after the region is unmapped.
start_target "$tool" --protocol "$protocol" --region 0x1000:4K --key 0x21 --verify-buffer 64 --quiet
declared="--protocol $protocol --region 0x1000:4K --key 0x21 --unmapped 0x2000 --unmapped 0x0100001000"

status=0
"$tool" conformance "$address" $declared --verify-buffer 64 --timeout 0.5 --junit "$work/junit.xml" >"$work/table" || status=$?
cat "$work/table"
[ "$status" -eq 0 ] || { echo "exit status $status, expected 0"; exit 1; }
python3 - "$work/junit.xml" "$protocol" <<'PY'
import sys, xml.etree.ElementTree as tree
suite = tree.parse(sys.argv[1]).getroot().find("testsuite")
cases = suite.findall("testcase")
assert int(suite.get("tests")) == len(cases) > 50, suite.attrib
assert suite.get("failures") == "0" and suite.get("errors") == "0", suite.attrib
skips = [(c.get("name"), c.find("skipped").get("message")) for c in cases if c.find("skipped") is not None]
assert all(reason for _, reason in skips), skips
# With everything declared, only the framing's lack of an EEP may skip a case.
eep = [name for name, reason in skips if "EEP" in reason]
assert len(skips) == len(eep) and (eep == []) == (sys.argv[2] == "ssdtp2"), skips
print(f"junit: {len(cases)} cases, {len(skips)} skipped")
PY

# A wrong key declared: the plain read at the start is refused, nothing runs: exit 2, said first.
status=0
"$tool" conformance "$address" --protocol "$protocol" --region 0x1000:4K --key 0x22 --timeout 0.5 \
  >"$work/wrong" 2>"$work/wrong.err" || status=$?
[ "$status" -eq 2 ] && grep -q "cannot run: the target answered a plain read" "$work/wrong.err" ||
  { echo "a wrong key: exit $status"; cat "$work/wrong.err"; exit 1; }

# A wrong verify buffer declared: the verify-buffer case fails, exit 1, the reason names the status.
status=0
"$tool" conformance "$address" $declared --verify-buffer 32 --only write.verify-buffer --json >"$work/json" || status=$?
[ "$status" -eq 1 ] && grep -q '"result":"fail"' "$work/json" && grep -q 'status is 0' "$work/json" ||
  { echo "a wrong verify buffer: exit $status"; cat "$work/json"; exit 1; }

# --list with --only lists what it selects; an --only that selects nothing is bad usage.
[ "$("$tool" conformance --list --only 'rmw.*' | wc -l)" -eq 12 ] || { echo "--list --only rmw.*"; exit 1; }
status=0
"$tool" conformance "$address" --protocol "$protocol" --only no.such.case >/dev/null 2>"$work/none.err" || status=$?
[ "$status" -eq 2 ] && grep -q "no case matches" "$work/none.err" || { echo "--only no.such.case: exit $status"; exit 1; }

kill -TERM "$pid"
wait "$pid" || true
pid=
# Nothing listening any more: exit 2.
status=0
"$tool" conformance "$address" --protocol "$protocol" --timeout 0.5 >/dev/null 2>"$work/closed.err" || status=$?
[ "$status" -eq 2 ] || { echo "no target: exit $status"; cat "$work/closed.err"; exit 1; }
echo "conformance over $protocol: ok"
