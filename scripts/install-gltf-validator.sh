#!/usr/bin/env bash
# Installs the Khronos glTF validator that the receiver's glTF tests run (tests/gltf/validator),
# at the version its lock file pins. Nothing is done when it is installed already.
#   bash scripts/install-gltf-validator.sh
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
folder=$repo/tests/gltf/validator

if [[ -f $folder/node_modules/gltf-validator/package.json ]]; then
  echo "install-gltf-validator: gltf-validator is installed"
  exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "install-gltf-validator: npm is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

cd "$folder"
if [[ -f package-lock.json ]]; then
  npm ci --no-audit --no-fund
else
  npm install --no-audit --no-fund
fi
echo "install-gltf-validator: gltf-validator $(node -p 'require("gltf-validator/package.json").version') installed"
