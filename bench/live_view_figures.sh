#!/usr/bin/env bash
# The live view's figures for a large document: runs the browser test of 10^5 objects
# (tests/browser/large_view_test.js, headless chromium) RUNS times in a private network
# namespace and prints, for each run, the load average and the test's figure lines: the glTF's
# bytes a node and draw calls, the download of its files alone, the page's first view, and the
# one-object edit (when its event came, when the page showed it, what it fetched).
#   bash bench/live_view_figures.sh [BUILD_FOLDER [RUNS]]    (default build/linux, 3; as root)
# RZ_OBJECTS sets another number of objects.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/linux}
runs=${2:-3}
objects=${RZ_OBJECTS:-100000}
for run in $(seq "$runs"); do
  echo "run $run: load average $(cut -d' ' -f1-3 /proc/loadavg)"
  unshare -n bash -c "ip link set lo up && node tests/browser/large_view_test.js --receiver $build/bin/receiver \
    --hostsim $build/bin/hostsim --out $build/bench-live-view --objects $objects" |
    grep -E '^   (glTF|download|first view|edit)' || { echo "run $run failed: see $build/bench-live-view"; exit 1; }
done
