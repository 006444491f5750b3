# SPDX-License-Identifier: GPL-2.0-or-later
# The Dask recipe on a two-worker LocalCluster of this machine: its counts equal main's.
# By hand: PYTHONPATH=build/python MINKOWSKI_MAIN=build/bin/main python3 -m pytest tests/python/test_dask.py
import numpy as np
import pytest

import minkowski
import minkowski_dask
from conftest import main_counts

dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def client():
    # Worker processes, as on a real cluster: every partition's boxes travel between them
    # pickled. They inherit PYTHONPATH and so import the module from the build tree.
    cluster = distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0", silence_logs=50
    )
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


@pytest.fixture(scope="module")
def point_files(tmp_path_factory):
    """Two million 2-D points in four TAB files, and the same points in one file for main.
    The values are multiples of 1/64 printed in full, so every reader gets the same doubles."""
    folder = tmp_path_factory.mktemp("points")
    rng = np.random.default_rng(6)
    parts = []
    for i in range(4):
        # Clustered around a few centres, so that the counts fall off unevenly.
        centres = rng.integers(0, 2**14, size=(8, 2))
        points = (centres[rng.integers(0, 8, 500_000)] + rng.integers(-2000, 2000, (500_000, 2))) / 64
        path = folder / f"part{i}.txt"
        np.savetxt(path, points, fmt="%.6f", delimiter="\t")
        parts.append(path)
    whole = folder / "whole.txt"
    whole.write_bytes(b"".join(p.read_bytes() for p in parts))
    return parts, whole


def test_counts_over_files_equal_main(client, point_files):
    parts, whole = point_files
    data = minkowski_dask.read_points([str(p) for p in parts], blocksize="4MB")
    assert data.npartitions > len(parts)
    # eps 0.3 is no power of two: quotients fall just below whole numbers, where the
    # snapping must agree.
    sides, counts = minkowski_dask.box_counts(data, eps=0.3, buckets=5)
    main_sides, main_n = main_counts(whole, 0.3)
    np.testing.assert_array_equal(counts, main_n, err_msg="have the recipe's N, want main's")
    np.testing.assert_allclose(sides, main_sides, rtol=5e-6)


def test_fit_equals_the_module_on_one_array(client):
    import dask.array as da

    rng = np.random.default_rng(7)
    points = rng.random((200_000, 3)) * 50
    chunks = da.from_array(points, chunks=(30_000, 2))  # rows and columns split: rechunked by rows
    distributed_fit = minkowski_dask.dimension(chunks, eps=0.05)
    local = minkowski.dimension(points, eps=0.05)
    np.testing.assert_array_equal(distributed_fit.counts, local.counts)
    np.testing.assert_array_equal(distributed_fit.eps, local.eps)
    assert distributed_fit.engine_slope == local.engine_slope
    assert distributed_fit.range.slope == local.range.slope
    # The grid-free estimate of the same counts, to the last digit.
    assert distributed_fit.estimates == local.estimates
    assert "grid_free" in local.estimates


def test_boxes_too_many_for_one_int64_key(client):
    import dask.array as da

    # Four coordinates spread over 1e6 at eps 1e-3: 1e9 indices each, 1e36 possible boxes,
    # so the recipe keeps whole rows of indices instead of one packed key.
    rng = np.random.default_rng(8)
    points = rng.random((40_000, 4)) * 1e6
    sides, counts = minkowski_dask.box_counts(da.from_array(points, chunks=(7_000, 4)), eps=1e-3, buckets=3)
    local_sides, local_counts = minkowski.box_counts(points, 1e-3)
    np.testing.assert_array_equal(counts, local_counts)
    np.testing.assert_array_equal(sides, local_sides)


@pytest.mark.parametrize(
    "data, kwargs, error, message",
    [
        (np.array([[0.0, np.nan]]), {}, ValueError, "NaN"),
        (np.ones((4, 2)), {"eps": 0.0}, ValueError, "eps"),
        (np.ones((4, 2)), {"factor": 1.0}, ValueError, "factor"),
        (np.zeros((0, 2)), {}, ValueError, "no points"),
        (np.array([[0.0], [1e6]]), {"eps": 1e-3, "factor": 1.0001}, ValueError, "10000 passes"),
    ],
)
def test_bad_input(data, kwargs, error, message):
    import dask.array as da

    with pytest.raises(error, match=message):
        minkowski_dask.box_counts(da.from_array(data, chunks=(2, 2)), **kwargs)
