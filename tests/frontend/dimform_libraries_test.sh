#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# dimform_libraries_test.sh DIMFORM: DIMFORM links Qt Charts and none of libemf2svg and
# libwmf, neither directly nor through another library.
set -eu
libraries=$(ldd "$1") || { echo "ldd $1 failed" >&2; exit 1; }
echo "$libraries" | grep -q 'libQt6Charts\.so' || { echo "$1 does not link Qt Charts: the test checks nothing" >&2; exit 1; }
if echo "$libraries" | grep -E 'libemf2svg|libwmf'; then
  echo "$1 links a metafile player's library" >&2
  exit 1
fi
