#!/usr/bin/env bash
# hostsim.exe under Wine, as the plug-in runs: RaZuzozEderad.dll and the two vendor DLLs in an
# add-in folder of their own, against a Linux receiver on loopback. Two runs: the demo scene as a
# new document, then one changed object as an update; then the OBJ fixtures of tests/hostsim, read
# by the Windows build of the OBJ reader (polygons, names with blanks and a texture, UTF-16,
# several MTL files with blanks in their names on one line, continued lines, placed maps).
#
#   bash tools/hostsim/wine_test.sh LINUX_BUILD WINDOWS_BUILD
# Exits non-zero, saying why, when a run does not do what it should.
set -euo pipefail

linux_bin="$(cd "$1" && pwd)/bin"
windows_bin="$(cd "$2" && pwd)/bin"
# The loopback address of this test's own, from the table of the tests' addresses.
table="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/tests/support/loopbackaddresses.h"
address=$(sed -n 's/^constexpr const char\* kHostsimUnderWine = "\(127\.0\.0\.[0-9]*\)";$/\1/p' "$table")
[[ -n "$address" ]] || {
  echo "wine hostsim: kHostsimUnderWine is not in $table" >&2
  exit 1
}
work="$(mktemp -d)"
receiver_pid=""
cleanup() {
  if [[ -n "$receiver_pid" ]]; then
    kill -TERM "$receiver_pid" 2>/dev/null || true
    wait "$receiver_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "wine hostsim: $*" >&2
  for f in "$work"/*.out; do
    [[ -f "$f" ]] && { echo "---- $f"; cat "$f"; } >&2
  done
  exit 1
}

mkdir -p "$work/addin" "$work/log" "$work/run"
cp "$windows_bin/RaZuzozEderad.dll" "$windows_bin/Kv2020-SyncData.dll" "$windows_bin/Kv2020-TrimwrightSDK.dll" \
  "$work/addin/"
# hostsim.exe alone in its folder: the DLLs come only from the add-in folder.
cp "$windows_bin/hostsim.exe" "$work/run/"

"$linux_bin/receiver" --listen "$address" --data "$work/receiver" >"$work/receiver.out" 2>&1 &
receiver_pid=$!
for _ in $(seq 100); do
  grep -q "receiver listening" "$work/receiver.out" 2>/dev/null && break
  kill -0 "$receiver_pid" 2>/dev/null || fail "the receiver did not start"
  sleep 0.1
done

to_windows() { winepath -w "$1" 2>/dev/null; }
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
hostsim=("$wine" "$work/run/hostsim.exe" --demo --host "$address" --addin "$(to_windows "$work/addin")"
  --log "$(to_windows "$work/log")" --state "$(to_windows "$work/demo.hostsim")")

# hostsim says something on every path; a run that ends at once with nothing said is Wine that
# did not start the program (seen once under heavy load), which gets one more try.
if ! "${hostsim[@]}" >"$work/first.out" 2>&1; then
  status=$?
  [[ -s "$work/first.out" ]] && fail "the first run ended with $status"
  echo "wine hostsim: Wine started nothing (status $status); once more" >&2
  "${hostsim[@]}" >"$work/first.out" 2>&1 || fail "the first run ended with $?"
fi
grep -q "SYNCMODE_NEW_DOCUMENT" "$work/first.out" || fail "the first run was no new document"
"${hostsim[@]}" --change-demo-object Tower >"$work/second.out" 2>&1 || fail "the second run ended with $?"
grep -q "SYNCMODE_UPDATE" "$work/second.out" || fail "the second run was no update"
grep -qE "geometry requests +1: Tower" "$work/second.out" || fail "the second run asked for more than the change"
[[ -s "$work/log/dizadi.log" ]] || fail "no log was written"

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cp -r "$root/tests/hostsim/fixtures" "$work/fixtures"
obj_run() {
  local name=$1 expected=$2
  "$wine" "$work/run/hostsim.exe" --obj "$(to_windows "$work/fixtures/$name.obj")" --host "$address" \
    --addin "$(to_windows "$work/addin")" --log "$(to_windows "$work/log")" >"$work/$name.out" 2>&1 ||
    fail "$name.obj ended with $?"
  grep -qF -- "$expected" "$work/$name.out" || fail "$name.obj: no \"$expected\" in what it printed"
}
obj_run keyhole "geometry of 2 objects (12 triangles, 14 vertices)"
obj_run keyhole "1 line and 2 points left out"
obj_run names-with-spaces "3 materials, 1 with a texture"
obj_run utf16 "geometry of 1 objects (1 triangles, 3 vertices)"
obj_run several-libraries "3 materials, 0 with a texture"
obj_run continued "geometry of 1 objects (6 triangles, 8 vertices)"
obj_run placed-maps "5 materials, 5 with a texture"
obj_run placed-maps "texture option -clamp left out"
echo "wine hostsim: the demo's runs and the OBJ files as expected"
