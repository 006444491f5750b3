# SPDX-License-Identifier: GPL-2.0-or-later
# The module's functions under the Dask recipe, without Dask (so that they also run in the
# sanitizer build): a partition's boxes per bucket, a bucket's counts, LAS files.
# By hand: PYTHONPATH=build/python python3 -m pytest tests/python/test_box_keys.py
import numpy as np
import pytest

import minkowski
import minkowski_dask
from conftest import las_bytes


def plan(points, eps):
    origin, top = points.min(axis=0), points.max(axis=0)
    sides, corners = minkowski_dask._sides(origin, top, eps, 2.0)
    return [float(o) for o in origin], [float(s) for s in sides], minkowski_dask._radices(corners)


@pytest.mark.parametrize("dims, eps, scale", [(3, 0.07, 10.0), (2, 1 / 32, 1.0), (4, 1e-4, 1e5)])
def test_pieces_over_shares_count_as_one_array(dims, eps, scale):
    points = np.random.default_rng(dims).random((30_000, dims)) * scale
    origin, sides, radices = plan(points, eps)
    if dims == 4:
        assert None in radices, "a side of boxes kept as rows of indices"
    shares = [minkowski.bucket_box_keys(part, origin, sides, radices, 5)
              for part in np.array_split(points, [1000, 1000, 17_000])]  # one share empty
    counts = sum(minkowski.count_bucket_boxes([s[b] for s in shares], sides, radices, dims) for b in range(5))
    local_sides, local_counts = minkowski.box_counts(points, eps)
    np.testing.assert_array_equal(counts, local_counts)
    np.testing.assert_array_equal(sides, local_sides)


def test_refused_arguments():
    points = np.random.default_rng(1).random((100, 2))
    origin, sides, radices = plan(points, 0.1)
    pieces = minkowski.bucket_box_keys(points, origin, sides, radices, 2)
    cases = [
        (lambda: minkowski.bucket_box_keys(points, origin[:1], sides, radices, 2), "origin has 1 values"),
        (lambda: minkowski.bucket_box_keys(points, origin, sides, radices[:-1], 2), "one list of radices"),
        (lambda: minkowski.bucket_box_keys(points, origin, sides, radices, 0), "from 1 to 65536"),
        (lambda: minkowski.bucket_box_keys(points - 1, origin, sides, radices, 2), "outside the grid"),
        (lambda: minkowski.count_bucket_boxes([pieces[0][:-1]], sides, radices, 2), "not a bucket's piece"),
        (lambda: minkowski.count_bucket_boxes(pieces, sides[:-1], radices[:-1], 2), "not a bucket's piece"),
        (lambda: minkowski.point_bounds(np.array([[1.0, np.inf]])), "infinite or NaN"),
    ]
    for call, message in cases:
        with pytest.raises(ValueError, match=message):
            call()
    assert minkowski.point_bounds(np.zeros((0, 3))) is None
    least, greatest = minkowski.point_bounds(np.array([[1.0, 5.0], [-2.0, 3.0]]))
    assert list(least) == [-2.0, 3.0] and list(greatest) == [1.0, 5.0]


def test_las_files(tmp_path):
    xyz = np.random.default_rng(2).integers(-10**9, 10**9, (500, 3))
    path = tmp_path / "tile.las"
    path.write_bytes(las_bytes(xyz, (0.001, 0.001, 0.01), (500.0, -7.5, 3.0), minor=4, point_format=6))
    assert minkowski.las_point_count(path) == 500
    np.testing.assert_array_equal(minkowski.las_points(str(path)), xyz * np.array([0.001, 0.001, 0.01])
                                  + np.array([500.0, -7.5, 3.0]))
    np.testing.assert_array_equal(minkowski.las_points(path, 498, 10), minkowski.las_points(path)[498:])
    with pytest.raises(FileNotFoundError):
        minkowski.las_points(tmp_path / "none.las")
    cut = tmp_path / "cut.las"
    cut.write_bytes(path.read_bytes()[:-1])
    with pytest.raises(ValueError, match=r"cut\.las: las: the header counts 500 points, the file holds 499"):
        minkowski.las_points(cut)
