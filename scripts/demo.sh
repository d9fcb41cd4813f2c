#!/usr/bin/env bash
# The demo: the host simulator drives the library exactly as the plug-in does and synchronises
# a scene with the stand-in receiver.
#
#   bash scripts/demo.sh
#   RZ_BUILD_ROOT  where the build folders go (default: build/ in the repository)
#   RZ_JOBS        parallel compile jobs (default: nproc)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${RZ_BUILD_ROOT:-$repo/build}/linux
jobs=${RZ_JOBS:-$(nproc)}

# 1. What the build needs.
bash "$repo/scripts/install-deps.sh"

# 2. The Linux tree, the same build folder and settings as the test command's linux stage.
generator=()
if command -v ninja >/dev/null 2>&1; then
  generator=(-G Ninja)
fi
cmake -S "$repo" -B "$build" "${generator[@]}" -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"

# 3. The demo itself: start the receiver on loopback, run tools/hostsim against it (the demo
#    scene, then a change to show the incremental path), show what the receiver wrote.
echo "demo: not yet"
