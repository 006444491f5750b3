# SPDX-License-Identifier: GPL-2.0-or-later
# Helpers shared by the Python tests: running the engine program `main` on a point file and
# reading its pass lines. ctest sets MINKOWSKI_MAIN to the built program and PYTHONPATH to
# the module's folder; by hand:
#   PYTHONPATH=build/python MINKOWSKI_MAIN=build/bin/main python3 -m pytest tests/python
import os
import re
import subprocess

import numpy as np
import pytest

_PASS_LINE = re.compile(r"^(\d+): N\(eps\) = (\d+), eps = (\S+)$", re.MULTILINE)


def write_points(path, points):
    """A point file main reads back to the same doubles: TAB-separated, 17 significant digits."""
    np.savetxt(path, points, fmt="%.17g", delimiter="\t")


def main_counts(path, eps):
    """(eps, N) as printed by main: eps with its six significant digits."""
    program = os.environ.get("MINKOWSKI_MAIN", "build/bin/main")
    run = subprocess.run([program, str(path), repr(float(eps))], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, f"main failed: {run.stderr}"
    passes = _PASS_LINE.findall(run.stdout)
    assert passes, f"no pass lines in main's report:\n{run.stdout}"
    return np.array([float(p[2]) for p in passes]), np.array([int(p[1]) for p in passes])


@pytest.fixture
def engine_counts(tmp_path):
    """Writes points to a file in the test's folder and returns main's counts for them."""

    def run(points, eps):
        path = tmp_path / "points.txt"
        write_points(path, points)
        return main_counts(path, eps)

    return run
