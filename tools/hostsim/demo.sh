#!/usr/bin/env bash
# The demo, from a fresh checkout: builds the library, the receiver and hostsim, serves a receiver
# on 127.0.0.1 with its live view page, synchronises the demo scene, changes one object and
# synchronises again, stops the receiver (when the input is a terminal, once Enter is pressed, so
# that the page can be looked at), and says what each run sent and where the results are.
#
# Settings (environment):
#   RZ_DEMO_BUILD    build folder               (default: <repository>/build/linux, the one the
#                    README builds in)
#   RZ_DEMO_WORK     folder for this run's files (default: <build folder>/demo; emptied first)
#   RZ_DEMO_ADDRESS  address the receiver listens at, port 4768 (default: 127.0.0.1)
#   RZ_DEMO_CHANGE   the demo object changed before the second run (default: Tower)
#   RZ_DEMO_VIEW     HOST:PORT of the receiver's live view page (default: <address>:4769)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${RZ_DEMO_BUILD:-$root/build/linux}"
work="${RZ_DEMO_WORK:-$build/demo}"
address="${RZ_DEMO_ADDRESS:-127.0.0.1}"
change="${RZ_DEMO_CHANGE:-Tower}"
view="${RZ_DEMO_VIEW:-$address:4769}"
jobs="$(nproc 2>/dev/null || echo 4)"

say() { printf '\n== %s\n' "$*"; }

say "Building the library, the receiver and hostsim in $build"
# The build type of an existing folder is kept; a new one gets the README's.
build_type=()
[[ -f $build/CMakeCache.txt ]] || build_type=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
cmake -S "$root" -B "$build" "${build_type[@]}" >/dev/null
cmake --build "$build" --target RaZuzozEderad receiver hostsim -j"$jobs" >/dev/null
bin="$build/bin"

rm -rf "$work"
mkdir -p "$work/log"
say "Starting the receiver at $address port 4768, data in $work/receiver"
"$bin/receiver" --listen "$address" --data "$work/receiver" --view "$view" >"$work/receiver.out" 2>&1 &
receiver_pid=$!
stop_receiver() {
  if [[ -n "${receiver_pid:-}" ]]; then
    kill -TERM "$receiver_pid" 2>/dev/null || true
    wait "$receiver_pid" 2>/dev/null || true
    receiver_pid=""
  fi
}
trap stop_receiver EXIT
for _ in $(seq 100); do
  grep -q "receiver listening" "$work/receiver.out" 2>/dev/null && break
  if ! kill -0 "$receiver_pid" 2>/dev/null; then
    cat "$work/receiver.out" >&2
    echo "demo: the receiver did not start (is port 4768 of $address or $view taken? set RZ_DEMO_ADDRESS" \
      "or RZ_DEMO_VIEW)" >&2
    exit 1
  fi
  sleep 0.1
done
cat "$work/receiver.out"
page=$(sed -n 's/^receiver view at //p' "$work/receiver.out")
echo "Live view: open $page in a browser to watch the scene arrive"

hostsim=("$bin/hostsim" --demo --host "$address" --state "$work/demo.hostsim" --log "$work/log")

say "First run: the whole demo scene"
set +e
"${hostsim[@]}"
first=$?
set -e

say "Second run: \"$change\" changed, so only its geometry should travel"
set +e
"${hostsim[@]}" --change-demo-object "$change"
second=$?
set -e

if [[ -t 0 ]]; then
  say "The receiver keeps serving the live view at $page"
  read -r -p "Press Enter to stop it. " _ || true
fi

say "Stopping the receiver"
stop_receiver
trap - EXIT
sed -n 's/^exchange /receiver: exchange /p' "$work/receiver.out"

say "Results"
echo "first run:  result $first"
echo "second run: result $second"
mapfile -t gltf < <(find "$work/receiver" \( -name '*.gltf' -o -name '*.glb' \) 2>/dev/null | sort)
if ((${#gltf[@]})); then
  printf 'glTF:       %s\n' "${gltf[@]}"
else
  echo "glTF:       none written (this receiver keeps its documents in $work/receiver)"
fi
echo "textures:   $(find "$work/receiver" -path '*/textures/*' -type f 2>/dev/null | head -1)"
echo "log:        $work/log/dizadi.log (the first run's: $work/log/dizadi.1.log)"
echo "state:      $work/demo.hostsim"
[[ $first -eq 0 && $second -eq 0 ]]
