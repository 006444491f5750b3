#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# hardening_test.sh PROGRAM... -- MODULE...: every program the package ships is a
# position-independent executable and every module a shared object, each with its relocations
# read-only after start (RELRO, bind-now) and, where it calls a C library function that has a
# fortified form, calling at least one in that form, as lintian's hardening checks ask.
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The C library's fortified functions (__memcpy_chk, ...) and the plain names they guard,
# less the memory copies lintian leaves out too (a plain memcpy of a size known only at run
# time is what any fortified build calls, so they say nothing about the build).
libc=$(ldconfig -p | awk '$1 == "libc.so.6" {print $NF; exit}')
mapfile -t guarded < <(readelf --dyn-syms -W "$libc" | grep -oE ' __[a-z0-9_]+_chk(@|$)' |
  sed -E 's/^ __//; s/_chk@?$//' | grep -vxE 'w?mem(cpy|move|set)' | sort -u)
[ ${#guarded[@]} -gt 10 ] || fail "no fortified functions found in $libc"

# imports FILE: the undefined dynamic symbols of FILE, without versions.
imports() { readelf --dyn-syms -W "$1" | awk '$7 == "UND" {sub(/@.*/, "", $8); print $8}' | sort -u; }

kind=program
checked=0
for file in "$@"; do
  if [ "$file" = -- ]; then
    kind=module
    continue
  fi
  [ -f "$file" ] || fail "$file: no such file"
  header=$(readelf -hW "$file")
  dynamic=$(readelf -dW "$file")
  grep -qE 'Type: +DYN' <<<"$header" || fail "$file: not position-independent ($(grep 'Type:' <<<"$header"))"
  if [ $kind = program ]; then
    grep -qE 'FLAGS_1.*\bPIE\b' <<<"$dynamic" || fail "$file: a shared object, not a PIE program"
  fi
  readelf -lW "$file" | grep -q GNU_RELRO || fail "$file: no RELRO segment (-z relro)"
  grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*\bNOW\b' <<<"$dynamic" || fail "$file: not bind-now (-z now)"
  mapfile -t used < <(imports "$file")
  plain=()
  fortified=0
  for name in "${used[@]}"; do
    if [[ $name == __*_chk ]]; then
      fortified=$((fortified + 1))
    elif printf '%s\n' "${guarded[@]}" | grep -qxF "$name"; then
      plain+=("$name")
    fi
  done
  if [ ${#plain[@]} -gt 0 ] && [ $fortified -eq 0 ]; then
    fail "$file: calls ${plain[*]} and no fortified function (_FORTIFY_SOURCE)"
  fi
  echo "$file: PIE/shared, RELRO, bind-now; $fortified fortified, ${#plain[@]} plain of the guarded functions"
  checked=$((checked + 1))
done
[ $checked -gt 0 ] || fail "nothing to check"
