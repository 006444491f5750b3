# SPDX-License-Identifier: GPL-2.0-or-later
# Helpers shared by the Python tests: running the engine program `main` on a point file and
# reading its pass lines; LAS files made in memory. ctest sets MINKOWSKI_MAIN to the built program and PYTHONPATH to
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


def las_bytes(xyz, scale, offset, minor=2, point_format=1, extra=0):
    """A LAS file of the integer coordinates xyz (n x 3): the header of its version, no
    variable-length records, records of the format's length plus extra bytes."""
    import struct

    record = [20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67][point_format] + extra
    header = {2: 227, 3: 235, 4: 375}[minor]
    n = len(xyz)
    head = bytearray(header)
    head[0:4] = b"LASF"
    head[24:26] = bytes([1, minor])
    struct.pack_into("<HIIBHI", head, 94, header, header, 0, point_format, record,
                     0 if point_format >= 6 else n)
    struct.pack_into("<6d", head, 131, *scale, *offset)
    if minor == 4:
        struct.pack_into("<Q", head, 247, n)
    records = np.zeros((n, record), dtype=np.uint8)
    records[:, :12] = np.ascontiguousarray(xyz, dtype="<i4").view(np.uint8).reshape(n, 12)
    records[:, 12:] = 0xA5
    return bytes(head) + records.tobytes()
