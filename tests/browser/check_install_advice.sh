#!/usr/bin/env bash
# The build's own advice, followed: a copy of the source tree without the page's packages is
# configured and built (the receiver's page says its script is missing), then the packages are
# installed with scripts/install-view.sh, cmake runs again and the build again, and the receiver
# now holds the bundled page script.
#
#   check_install_advice.sh SOURCE_DIR [cmake arguments...]
#
# npm installs from its cache only (the tests run without a network); exit 77 (skipped) when the
# cache cannot serve the packages.
set -euo pipefail

source=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "install advice: $*" >&2
  for f in "$work"/*.out; do
    [[ -f $f ]] && { echo "---- $(basename "$f")"; tail -n 40 "$f"; } >&2
  done
  exit 1
}

# The tree as a fresh clone has it: no build folders, no installed packages.
tree=$work/source
mkdir "$tree"
tar -C "$source" --exclude=./build --exclude=node_modules --exclude=./tests/gltf/validator --exclude=.git -cf - . |
  tar -C "$tree" -xf -

# page_script RECEIVER: what its page serves as view.js, as far as this test tells them apart.
page_script() {
  if grep -qa "was built without the page" "$1"; then
    echo placeholder
  elif grep -qa "WebGLRenderer" "$1"; then
    echo bundle
  else
    echo unknown
  fi
}

cmake -S "$tree" -B "$work/build" -DRZ_BUILD_TESTS=OFF -DRZ_INSTALL=OFF "$@" >"$work/configure.out" 2>&1 ||
  fail "the fresh tree did not configure"
grep -q "scripts/install-view.sh" "$work/configure.out" || fail "configuring gave no advice"
cmake --build "$work/build" --target receiver --parallel 4 >"$work/build.out" 2>&1 || fail "the receiver did not build"
[[ $(page_script "$work/build/bin/receiver") == placeholder ]] || fail "the first build's page is not the placeholder"

npm_config_offline=true bash "$tree/scripts/install-view.sh" >"$work/install.out" 2>&1 || {
  echo "install advice: skipped, npm's cache cannot install the page's packages offline" >&2
  tail -n 20 "$work/install.out" >&2
  exit 77
}
cmake "$work/build" >"$work/configure-again.out" 2>&1 || fail "cmake did not run again"
grep -q "scripts/install-view.sh" "$work/configure-again.out" && fail "cmake still says the packages are missing"
cmake --build "$work/build" --target receiver --parallel 4 >"$work/build-again.out" 2>&1 ||
  fail "the receiver did not build again"
[[ $(page_script "$work/build/bin/receiver") == bundle ]] || fail "after the advice the page still has no script"
echo "install advice: after install-view.sh and cmake again the receiver serves the bundled page"
