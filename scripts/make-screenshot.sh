#!/usr/bin/env bash
# Takes docs/dotgrab.png, the picture of the dotgrab dialog, on a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target dotgrab_screenshot
mkdir -p docs
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" build/tests/dotgrab_screenshot docs/dotgrab.png
