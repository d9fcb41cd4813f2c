#!/usr/bin/env bash
# Runs sync_bench RUNS times in a row while a second process keeps half of the machine's cores
# busy, and prints each run's load average and target lines. The load is one busy shell loop per
# busy core, started before the first run and stopped after the last, so that every timed
# iteration and every anchor beside it meet the same load.
#   bash bench/under_load.sh [BUILD_FOLDER [RUNS [-- BENCHMARK_OPTIONS]]]
# (default build-bench, 3; as root: each run is in a private network namespace). RZ_BUSY sets
# another number of busy cores (default: half of nproc, rounded down); RZ_BENCH another
# benchmark of the build (link_bench, say). Each run's output: BUILD_FOLDER/BENCH.under_load.N.log.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
runs=${2:-3}
shift $(($# < 2 ? $# : 2))
[ "${1:-}" = "--" ] && shift
busy=${RZ_BUSY:-$(($(nproc) / 2))}
bench=${RZ_BENCH:-sync_bench}
options=""
[ $# -eq 0 ] || options=$(printf '%q ' "$@")

loops=()
stop_loops() { [ ${#loops[@]} -eq 0 ] || kill "${loops[@]}" 2>/dev/null || true; }
trap stop_loops EXIT
for _ in $(seq "$busy"); do
  bash -c 'while :; do :; done' &
  loops+=($!)
done
echo "$busy of $(nproc) cores kept busy by busy shell loops"
sleep 5 # the load average begins to show them

for run in $(seq "$runs"); do
  echo "run $run: load average at start $(cut -d' ' -f1-3 /proc/loadavg)"
  unshare -n bash -c "ip link set lo up && $build/bin/$bench $options" >"$build/$bench.under_load.$run.log" 2>&1 ||
    { echo "run $run failed: see $build/$bench.under_load.$run.log"; exit 1; }
  grep -E '^target ' "$build/$bench.under_load.$run.log"
  echo "run $run: load average at end $(cut -d' ' -f1-3 /proc/loadavg)"
done
