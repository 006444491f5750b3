# SPDX-License-Identifier: GPL-2.0-or-later
# Shared by install_test.sh and deb_test.sh: a scratch folder removed on exit, failures that
# say what was expected, and the checks both make on an installed tree.

# The engine's folder under the prefix (cmake/InstallLayout.cmake); ctest passes the build's.
engine_dir=${ENGINE_DIR:-lib/minkowski-tools}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# check_tree PREFIX: PREFIX holds the tool set as installed under /usr, or under any other
# prefix.
check_tree() {
  local prefix=$1
  # Exactly the three programs in bin: a "main" there would shadow anything of that name.
  local have
  have=$(cd "$prefix/bin" && ls | tr '\n' ' ')
  [ "$have" = "boxdim dimform dotgrab " ] || fail "bin holds '$have', want 'boxdim dimform dotgrab '"
  [ -x "$prefix/$engine_dir/main" ] || fail "no engine at $prefix/$engine_dir/main"

  # dimform finds the engine in its installed folder when started directly, through a link
  # in another folder and through the PATH, as a desktop entry starts it.
  local want=$prefix/$engine_dir/main
  mkdir -p "$scratch/links"
  ln -sfn "$prefix/bin/dimform" "$scratch/links/dimform"
  local how
  for how in "$prefix/bin/dimform" "$scratch/links/dimform" dimform; do
    have=$(PATH="$scratch/links:/usr/bin:/bin" "$how" --engine-path) ||
      fail "$how --engine-path failed"
    [ "$have" = "$want" ] || fail "$how --engine-path gave '$have', want '$want'"
  done
  # With a "main" on the PATH the installed engine still wins.
  mkdir -p "$scratch/decoy"
  printf '#!/bin/sh\nexit 3\n' >"$scratch/decoy/main"
  chmod +x "$scratch/decoy/main"
  have=$(PATH="$scratch/decoy:/usr/bin:/bin" "$prefix/bin/dimform" --engine-path)
  [ "$have" = "$want" ] || fail "with a main on the PATH: '$have', want '$want'"

  # Every desktop entry starts a program in bin and names an icon drawn at every size.
  local entry icon size
  for entry in "$prefix"/share/applications/*.desktop; do
    desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
    have=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
    [ -x "$prefix/bin/$have" ] || fail "$entry starts '$have', not in bin"
    icon=$(sed -n 's/^Icon=//p' "$entry")
    [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no SVG icon $icon"
    for size in 16 32 48 256; do
      local png=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png
      [ -f "$png" ] || fail "no icon $png"
      # Width and height are the PNG header's bytes 16-23, big-endian.
      have=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
      [ "$have" = "${size}x${size}" ] || fail "$png is $have"
    done
  done
  [ "$(ls "$prefix"/share/applications/*.desktop | wc -l)" = 2 ] || fail "want two desktop entries"
  appstreamcli validate --no-net "$prefix"/share/metainfo/*.metainfo.xml >"$scratch/appstream.txt" ||
    fail "appstreamcli validate: $(cat "$scratch/appstream.txt")"

  # Each man page renders without a warning and has the sections a reader looks for.
  local page section
  for page in boxdim dimform dotgrab minkowski-main; do
    local file=$prefix/share/man/man1/$page.1.gz
    [ -f "$file" ] || fail "no man page $file"
    MANWIDTH=80 man --warnings -l "$file" >"$scratch/page.txt" 2>"$scratch/page.err" ||
      fail "man -l $file"
    [ ! -s "$scratch/page.err" ] || fail "man -l $file warns: $(cat "$scratch/page.err")"
    for section in NAME SYNOPSIS DESCRIPTION "POINT FILES" "EXIT STATUS" EXAMPLE; do
      grep -q "^$section" "$scratch/page.txt" || fail "$page(1) has no $section section"
    done
  done
}
