#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Fails when a C++ source of the repository differs from what clang-format makes of it
# with the repository's .clang-format, or when a source file has no SPDX licence line. Fix with:
#   git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
# Every source, build and man page file names its licence in an SPDX line near its top.
missing=$(git ls-files -- '*.cpp' '*.h' '*.py' '*.sh' '*.cmake' '*.1' 'CMakeLists.txt' '*/CMakeLists.txt' \
    '*.desktop.in' '*.svg' '*.metainfo.xml.in' 'cmake/version.h.in' '.ci/run' |
    while read -r file; do head -5 "$file" | grep -q 'SPDX-License-Identifier:' || echo "$file"; done)
if [ -n "$missing" ]; then
    echo "no SPDX-License-Identifier line near the top of:" >&2
    echo "$missing" >&2
    exit 1
fi
