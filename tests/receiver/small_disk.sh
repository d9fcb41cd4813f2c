#!/bin/sh
# Runs the receiver tests that need a small disk of their own: a tmpfs of 64 MiB mounted at the
# folder given, in a mount namespace of this test's own (so that nobody else sees it, and it goes
# with the test). Needs root; exits 77 (skipped) where a mount namespace cannot be had.
# usage: small_disk.sh TEST_RECEIVER FOLDER
set -eu
test_receiver=$1
folder=$2
mkdir -p "$folder"
if ! unshare -m --propagation private true 2>/dev/null; then
  echo "no mount namespace to be had: skipped"
  exit 77
fi
# The inner shell expands its own arguments ($1, $2), not this one.
# shellcheck disable=SC2016
exec unshare -m --propagation private sh -c '
  mount -t tmpfs -o size=64m rz-small-disk "$2" || exit 77
  RZ_SMALL_DISK="$2" exec "$1" --gtest_filter="SmallDiskTest.*"' small-disk "$test_receiver" "$folder"
