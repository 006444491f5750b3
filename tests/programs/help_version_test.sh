#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Every program answers --help and --version on the terminal and ends with status 0, without
# a window (a window would wait for its user: the time limit catches it), all with the same
# version; main's own arguments keep their meaning beside them.
# By hand: bash tests/programs/help_version_test.sh build/bin VERSION
set -uo pipefail
bin=$1
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export QT_QPA_PLATFORM=offscreen
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# run NAME ARGS...: the program's status, standard output and error in $status, $out, $err.
run() {
  local program=$1
  shift
  timeout 30 "$bin/$program" "$@" >"$scratch/out" 2>"$scratch/err" </dev/null
  status=$?
  out=$(cat "$scratch/out")
  err=$(cat "$scratch/err")
}

for program in main dotgrab dimform boxdim; do
  run "$program" --version
  [ "$status" = 0 ] || fail "$program --version: status $status (124: it waited, as a window does) $err"
  [ "$out" = "$program $version" ] || fail "$program --version printed '$out', want '$program $version'"
  run "$program" --help
  [ "$status" = 0 ] || fail "$program --help: status $status (124: it waited, as a window does) $err"
  grep -qi '^usage: .*'"$program" <<<"$out" || fail "$program --help has no usage line: $out"
  [ "$(wc -l <<<"$out")" -ge 3 ] || fail "$program --help says too little: $out"
done

# The Qt programs' other spellings, and the option beside dimform's Qt options.
for program in dotgrab dimform; do
  for option in -h -v --help-all; do
    run "$program" "$option"
    [ "$status" = 0 ] || fail "$program $option: status $status"
  done
done
run dimform -platform offscreen --version
[ "$status" = 0 ] && [ "$out" = "dimform $version" ] || fail "dimform -platform offscreen --version: $status $out"
# dotgrab's lone argument is a picture unless it starts with '-': an unknown option is refused.
run dotgrab --no-such-option
[ "$status" = 1 ] || fail "dotgrab --no-such-option: status $status, want 1 (124: a window)"
grep -q "no-such-option" <<<"$err" || fail "dotgrab --no-such-option does not name it: $err"

# main: only the lone argument is new; with an epsilon it is a point file's name as ever.
run main --version 1
[ "$status" = 255 ] && [ "$err" = "File not found" ] || fail "main --version 1: status $status, '$err'"
cd "$scratch" && printf '0\t0\n1\t0\n' >--help
run main --help 1
[ "$status" = 0 ] && grep -q '^dim = 1$' <<<"$out" || fail "main --help 1 (a point file): status $status, $out $err"

[ "$failures" = 0 ] || exit 1
echo "help and version: ok"
