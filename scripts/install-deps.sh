#!/usr/bin/env bash
# Installs the Debian 12 packages that the builds, the tests and the demo need.
# As root it installs what is missing (one apt-get update, then apt-get install -y); as another
# user it names what is missing and fails. Nothing is done when everything is present.
set -euo pipefail

packages=(
  cmake g++ make                                   # the Linux build
  googletest libgtest-dev libgmock-dev             # tests; googletest's source for the Windows build
  libbenchmark-dev                                 # bench/
  mingw-w64 g++-mingw-w64-x86-64-posix             # the Windows x64 cross-build, posix threads
  wine64 wine                                      # runs the Windows tests
  libmeshoptimizer-dev libtinyobjloader-dev libtinygltf-dev nlohmann-json3-dev libstb-dev
  libxxhash-dev                                    # the receiver's content digests (header only)
  libzstd-dev                                      # frame compression on slow links (Linux builds)
  libcpp-httplib-dev pkg-config                    # the live view's tests (an HTTP client)
  chromium                                         # the live view's browser test
  nodejs npm                                       # tools
  clang-format shellcheck                          # the lint stage
  clang libclang-rt-14-dev                         # the fuzz stage: clang, libFuzzer, sanitizer runtimes
)

# Installed packages and the names they provide (a nodejs package that brings its own npm
# provides "npm" and conflicts with Debian's).
present=$(dpkg-query -W -f='${db:Status-Abbrev}|${Package}|${Provides}\n' 2>/dev/null |
  awk -F'|' '$1 ~ /^ii/ { print $2; n = split($3, names, ","); for (i = 1; i <= n; i++) { sub(/^ +/, "", names[i]); sub(/ .*/, "", names[i]); if (names[i] != "") print names[i] } }' |
  sed 's/:.*//' | sort -u)

missing=()
for package in "${packages[@]}"; do
  if ! grep -qxF "$package" <<<"$present"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all ${#packages[@]} packages are installed"
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: as root, run: apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y "${missing[@]}"
