#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
# The README's figure of Dimension.plot: docs/python-plot.png, the sample picture's result
# drawn by the Python module on matplotlib's Agg backend. Run from the top folder after a
# build: /usr/bin/python3 scripts/make_python_plot.py [build folder, default build]
import os
import sys

import matplotlib

matplotlib.use("Agg")

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(top, sys.argv[1] if len(sys.argv) > 1 else "build", "python"))

import minkowski  # noqa: E402

result = minkowski.dimension(os.path.join(top, "samples", "sierpinski-256.bmp"))
ax = result.plot()
ax.set_title("samples/sierpinski-256.bmp")
ax.figure.savefig(os.path.join(top, "docs", "python-plot.png"), dpi=96)
