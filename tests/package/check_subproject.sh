#!/usr/bin/env bash
# RaZuzozEderad as a subproject of another build (add_subdirectory): it configures with paths of
# its own, builds, and the host program calls the library.
#
#   check_subproject.sh SOURCE_DIR [cmake arguments for the host project...]
set -euo pipefail

source=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "subproject: $*" >&2
  for f in "$work"/*.out; do
    [[ -f $f ]] && { echo "---- $(basename "$f")"; tail -n 40 "$f"; } >&2
  done
  exit 1
}

cmake -S "$source/tests/package/subproject" -B "$work/build" -DRAZUZOZEDERAD_SOURCE="$source" "$@" \
  >"$work/configure.out" 2>&1 || fail "the host project did not configure"
cmake --build "$work/build" --parallel 4 >"$work/build.out" 2>&1 || fail "the host project did not build"
"$work/build/consumer" >"$work/consumer.out" 2>&1 || fail "the host's call failed"
grep -qx "RaZuzozEderad_GetInfo 5530071" "$work/consumer.out" || fail "the host got no answer"
echo "subproject: built inside another project, and answered its call"
