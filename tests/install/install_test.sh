#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# `cmake --install` into a scratch prefix, then every installed program run from there with
# the build tree out of reach (not on the PATH, not the current folder, moved prefix).
# By hand, after a build: bash tests/install/install_test.sh build samples/sierpinski-256.bmp
set -euo pipefail
build=$(realpath "$1")
picture=$(realpath "$2")
source "$(dirname "$0")/common.sh"

# Installed under /usr with DESTDIR, then moved: nothing may depend on where the prefix is.
DESTDIR="$scratch/stage" cmake --install "$build" --prefix /usr >/dev/null
mv "$scratch/stage/usr" "$scratch/moved"
prefix=$scratch/moved
cd "$scratch"
export PATH="$prefix/bin:/usr/bin:/bin"

# No installed file points back into the build tree (a run path, a compiled-in path).
if grep -rlF "$build" "$prefix" >"$scratch/refs.txt"; then
  fail "installed files name the build tree: $(cat "$scratch/refs.txt")"
fi

check_tree "$prefix"

# The picture through the installed programs: dotgrab's points, the engine's report, boxdim.
dotgrab "$picture" points.txt || fail "dotgrab $picture points.txt"
[ "$(head -1 points.txt)" = "0	0" ] || fail "points.txt starts '$(head -1 points.txt)'"
"$prefix/$engine_dir/main" points.txt 1 >report.txt || fail "main points.txt 1"
grep -qx "dim = 1.58496" report.txt || fail "engine report: $(cat report.txt)"
boxdim --csv "$picture" >dims.csv || fail "boxdim --csv $picture"
grep -q ",ok,,picture,6561," dims.csv || fail "boxdim gave: $(cat dims.csv)"

# The windows start from the installed tree (Qt finds its plugins) and stay open with a file
# given, as a desktop's "Open with" gives it: still running when the time is up.
export QT_QPA_PLATFORM=offscreen
status=0
timeout 3 dimform points.txt || status=$?
[ "$status" = 124 ] || fail "dimform points.txt ended with status $status, want it still open"
status=0
timeout 3 dotgrab "$picture" || status=$?
[ "$status" = 124 ] || fail "dotgrab PICTURE ended with status $status, want it still open"

echo "installed tree at $prefix: ok"
