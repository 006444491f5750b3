#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The Debian package from cpack: its fields, dependencies and contents, the programs run from
# its unpacked files, and lintian with no errors.
# By hand, after a build: bash tests/install/deb_test.sh build cpack
set -euo pipefail
build=$(realpath "$1")
cpack=$2
source "$(dirname "$0")/common.sh"

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.txt" 2>&1 ||
  fail "cpack: $(cat "$scratch/cpack.txt")"
deb=$(ls "$scratch"/out/minkowski-tools_*.deb)
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = minkowski-tools ] || fail "Package: $(field Package)"
[ "$(field Section)" = science ] || fail "Section: $(field Section)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
# Worked out from the binaries: the C and C++ runtimes, Qt and the picture libraries.
depends=$(field Depends)
for library in libc6 libstdc++6 libqt6widgets6 libqt6charts6 libqt6svg6 libjpeg62-turbo \
  libpng16-16 libtiff6 libgif7 libwmf-0.2-7 libemf2svg1; do
  [[ ", $depends," == *", $library "* ]] || fail "Depends lacks $library: $depends"
done

# Everything under /usr; the same tree as `cmake --install`, stripped, and it runs.
dpkg-deb --contents "$deb" | awk '{print $6}' | grep -v '^\./$' | grep -v '^\./usr/' &&
  fail "files outside /usr"
dpkg-deb -x "$deb" "$scratch/root"
for file in "$scratch"/root/usr/bin/* "$scratch/root/usr/$engine_dir/main"; do
  file "$file" | grep -q ', stripped' || fail "$file is not stripped"
done
for file in copyright changelog.gz; do
  [ -f "$scratch/root/usr/share/doc/minkowski-tools/$file" ] || fail "no /usr/share/doc/minkowski-tools/$file"
done
check_tree "$scratch/root/usr"

# Errors fail the test; warnings and notes are printed for the reader.
status=0
lintian --fail-on error --info "$deb" >"$scratch/lintian.txt" 2>&1 || status=$?
grep -v 'running with root privileges' "$scratch/lintian.txt" || true
[ "$status" = 0 ] || fail "lintian reports errors (status $status)"
echo "$deb: ok"
