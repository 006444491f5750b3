#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Takes the README's pictures on a virtual X display at 96 dpi: docs/dotgrab.png (the dotgrab
# dialog after loading the sample picture), docs/dimform.png (dimform after a run on the
# sample picture), docs/dimform-plot.png (after a run on the sample's point file, with the
# plot window), docs/plot-window.png (the plot window after a good run), docs/plot-export.png
# (the plot's PNG export), docs/plot-export-800x600.png (an export at 800 x 600 px),
# docs/plot-failed.png (the plot window after a run on a truncated PNG) and
# docs/plot-mask-not-white.png and docs/plot-mask-preview.png (the counted pixels of a grey
# photograph under "not white" and under a threshold).
# The plot window's remembered size is kept in a scratch folder, not the user's settings.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target dotgrab_screenshot grab_dimform grab_plot_states main dotgrab
mkdir -p docs
scratch=$(mktemp -d)
export XDG_CONFIG_HOME="$scratch/config"
screen=(-a -s "-screen 0 1600x1200x24 -dpi 96")
QT_QPA_PLATFORM=xcb xvfb-run "${screen[@]}" build/tests/dotgrab_screenshot docs/dotgrab.png \
  samples/sierpinski-256.bmp
QT_QPA_PLATFORM=xcb xvfb-run "${screen[@]}" build/tests/helpers/grab_dimform build/bin/main \
  samples/sierpinski-256.bmp 1 docs/dimform.png
QT_QPA_PLATFORM=xcb xvfb-run "${screen[@]}" build/tests/helpers/grab_dimform build/bin/main \
  samples/sierpinski-256.txt 1 "$scratch/dimform.png" docs/dimform-plot.png docs/plot-window.png \
  docs/plot-export.png
QT_QPA_PLATFORM=xcb xvfb-run "${screen[@]}" build/tests/helpers/grab_plot_states build/bin/main build/bin/dotgrab \
  samples/sierpinski-256.txt docs
rm -rf "$scratch"
