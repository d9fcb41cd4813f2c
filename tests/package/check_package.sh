#!/usr/bin/env bash
# The installed package, as someone who takes it would use it:
#   1. cmake --install into an empty prefix gives the add-in folder, the header and the package;
#   2. the receiver and hostsim of that folder print the project's version;
#   3. hostsim runs the demo from that folder (the library and the vendor libraries beside it)
#      against a receiver from the same folder: a new document, then one changed object;
#   4. a consumer project finds the package and calls RaZuzozEderad_GetInfo.
#
#   check_package.sh BUILD_DIR CONSUMER_SOURCE VERSION ADDRESS [cmake arguments for the consumer...]
# ADDRESS is a loopback address of this test's own; the receiver listens there on port 4768.
set -euo pipefail

build=$1 consumer=$2 version=$3 address=$4
shift 4

work=$(mktemp -d)
receiver_pid=""
cleanup() {
  if [[ -n $receiver_pid ]]; then
    kill -TERM "$receiver_pid" 2>/dev/null || true
    wait "$receiver_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "package: $*" >&2
  for f in "$work"/*.out; do
    [[ -f $f ]] && { echo "---- $(basename "$f")"; cat "$f"; } >&2
  done
  exit 1
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.out" 2>&1 || fail "cmake --install failed"
addin=$prefix/bin
for file in bin/libRaZuzozEderad.so bin/libKv2020-SyncData.so bin/libKv2020-TrimwrightSDK.so bin/receiver \
  bin/hostsim include/RaZuzozEderad.h lib/cmake/RaZuzozEderad/RaZuzozEderadConfig.cmake \
  lib/cmake/RaZuzozEderad/RaZuzozEderadConfigVersion.cmake lib/cmake/RaZuzozEderad/RaZuzozEderadTargets.cmake; do
  [[ -e $prefix/$file ]] || fail "the install has no $file"
done

# The folder stands alone: no installed binary looks for libraries outside it.
for binary in "$addin"/*; do
  runpath=$(readelf -d "$binary" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
  # shellcheck disable=SC2016 # the literal text \$ORIGIN, as the linker writes it
  [[ -z $runpath || $runpath == '$ORIGIN' ]] || fail "$binary looks for libraries in $runpath"
done

[[ $("$addin/receiver" --version) == "receiver $version" ]] || fail "receiver --version: $("$addin/receiver" --version)"
[[ $("$addin/hostsim" --version) == "hostsim $version" ]] || fail "hostsim --version: $("$addin/hostsim" --version)"

# The demo, from the installed folder only: hostsim loads the library from its own folder.
"$addin/receiver" --listen "$address" --data "$work/receiver" >"$work/receiver.out" 2>&1 &
receiver_pid=$!
for _ in $(seq 100); do
  grep -q "receiver listening" "$work/receiver.out" 2>/dev/null && break
  kill -0 "$receiver_pid" 2>/dev/null || fail "the receiver did not start"
  sleep 0.1
done
mkdir -p "$work/log"
hostsim=("$addin/hostsim" --demo --quiet --host "$address" --state "$work/demo.hostsim" --log "$work/log")
"${hostsim[@]}" >"$work/first.out" 2>&1 || fail "the first demo run ended with $?"
"${hostsim[@]}" --change-demo-object Tower >"$work/second.out" 2>&1 || fail "the second demo run ended with $?"
[[ -s $work/log/dizadi.log ]] || fail "the library wrote no log"
[[ -n $(find "$work/receiver" -name '*.gltf' -print -quit) ]] || fail "the receiver wrote no glTF"

# A project of its own finds the package there.
cmake -S "$consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" "$@" >"$work/consumer-configure.out" 2>&1 ||
  fail "the consumer project did not configure"
cmake --build "$work/consumer" >"$work/consumer-build.out" 2>&1 || fail "the consumer project did not build"
"$work/consumer/consumer" >"$work/consumer.out" 2>&1 || fail "the consumer's call failed"
grep -qx "RaZuzozEderad_GetInfo 5530071" "$work/consumer.out" || fail "the consumer got no answer"
echo "package: installed, ran the demo, and served a consumer project"
