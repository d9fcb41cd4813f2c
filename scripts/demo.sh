#!/usr/bin/env bash
# The demo: the host simulator drives the library exactly as the plug-in does and synchronises
# the demo scene with the stand-in receiver on 127.0.0.1, twice: the whole scene, then one changed
# object. The receiver serves its live view page meanwhile and prints the page's address; when
# the input is a terminal it keeps serving until Enter is pressed. tools/hostsim/demo.sh does the
# work and lists its settings.
#
#   bash scripts/demo.sh
#   RZ_BUILD_ROOT  where the build folders go (default: build/ in the repository)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bash "$repo/scripts/install-deps.sh"
bash "$repo/scripts/install-view.sh"
RZ_DEMO_BUILD=${RZ_DEMO_BUILD:-${RZ_BUILD_ROOT:-$repo/build}/linux} exec bash "$repo/tools/hostsim/demo.sh"
