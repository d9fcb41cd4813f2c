#!/usr/bin/env bash
# Holds the loopback addresses of the tests, tools and benchmarks to their one table
# (tests/support/loopbackaddresses.h): no two entries share an address or a name, every entry has
# a user, and no source names a loopback address outside the table, but for 127.0.0.1 (the
# receiver's default) and the range 127.0.0.0/8 itself. The texts of docs and READMEs are not
# sources: their examples may name any address.
#
#   bash tests/support/check_loopback_addresses.sh REPOSITORY
# Exits non-zero, naming each fault, when the table or a source breaks a rule.
set -euo pipefail

repo=$1
table=tests/support/loopbackaddresses.h
cd "$repo"
failed=0
fail() {
  echo "loopback addresses: $*" >&2
  failed=1
}

declare -A owner_of_address seen_name
names=()
entry='^constexpr const char\* (k[A-Za-z0-9]+) = "(127\.0\.0\.([0-9]+))";$'
while IFS= read -r line; do
  if [[ $line =~ $entry ]]; then
    name=${BASH_REMATCH[1]} address=${BASH_REMATCH[2]} last=${BASH_REMATCH[3]}
    if ((10#$last < 2 || 10#$last > 254)); then
      fail "$name has $address, which is no address of a user of its own (2 to 254)"
    elif [[ -n ${owner_of_address[$address]:-} ]]; then
      fail "$name and ${owner_of_address[$address]} share $address"
    fi
    [[ -n ${seen_name[$name]:-} ]] && fail "$name is in the table twice"
    owner_of_address[$address]=$name
    seen_name[$name]=1
    names+=("$name")
  elif [[ $line == constexpr* ]]; then
    fail "$table has a line that is no entry of its form: $line"
  fi
done <"$table"
((${#names[@]} > 0)) || fail "$table has no entries"

# The sources of everything that runs: C++, shell, JavaScript and CMake.
mapfile -t sources < <(find tests fuzz bench tools scripts native cmake CMakeLists.txt \
  \( -name node_modules -o -name corpus \) -prune -o -type f \
  \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name '*.inc' -o -name '*.sh' -o -name '*.js' \
  -o -name '*.mjs' -o -name '*.cmake' -o -name CMakeLists.txt \) ! -path "$table" -print | sort)

while IFS= read -r hit; do
  case ${hit##*:} in
  127.0.0.1 | 127.0.0.0/8) ;;
  *) fail "${hit%:*} names ${hit##*:}: take it from $table" ;;
  esac
done < <(grep -HnoE '127\.0\.0\.[0-9]+(/[0-9]+)?' "${sources[@]}" || true)

for name in "${names[@]}"; do
  grep -qw -- "$name" "${sources[@]}" || fail "$name is in $table, but nothing uses it"
done

if ((failed)); then
  exit 1
fi
echo "loopback addresses: ${#names[@]} entries, each with one address and a user of its own"
