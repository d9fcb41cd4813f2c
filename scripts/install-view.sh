#!/usr/bin/env bash
# Installs the npm packages of the receiver's live view, at the versions their lock files pin:
#   tools/receiver/web   three (the page's 3D library) and esbuild (bundles the page's script
#                        when the receiver is built)
#   tests/browser        playwright-core, which drives Debian's chromium in the browser test
# Nothing is done for a folder whose packages are installed already. No browser is downloaded:
# the test uses the chromium that scripts/install-deps.sh installs.
#   bash scripts/install-view.sh
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

if ! command -v npm >/dev/null 2>&1; then
  echo "install-view: npm is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

# install FOLDER PACKAGE...: npm ci in FOLDER unless every PACKAGE is there.
install() {
  local folder=$repo/$1 package missing=0
  shift
  for package in "$@"; do
    [[ -f $folder/node_modules/$package/package.json ]] || missing=1
  done
  if ((missing == 0)); then
    echo "install-view: $* installed in ${folder#"$repo"/}"
    return 0
  fi
  (cd "$folder" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
  echo "install-view: $* installed in ${folder#"$repo"/}"
}

install tools/receiver/web three esbuild
install tests/browser playwright-core
