# SPDX-License-Identifier: GPL-2.0-or-later
# The Dask recipe on a two-worker LocalCluster of this machine: its counts equal main's.
# By hand: PYTHONPATH=build/python MINKOWSKI_MAIN=build/bin/main python3 -m pytest tests/python/test_dask.py
import numpy as np
import pytest

import minkowski
import minkowski_dask
from conftest import las_bytes, main_counts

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


@pytest.mark.parametrize("columns", [2, 3])
def test_pixels_and_voxels_get_the_modules_estimates(client, columns):
    import dask.array as da

    # Whole numbers far from zero: the module counts their estimates' 16 grid origins on the
    # cells' mask, and so does the recipe, from the mask it gathers.
    rng = np.random.default_rng(12)
    points = (rng.integers(0, 300, size=(40_000, columns)) + [7000, -300, 12][:columns]).astype(float)
    distributed_fit = minkowski_dask.dimension(da.from_array(points, chunks=(9_000, columns)))
    local = minkowski.dimension(points)
    np.testing.assert_array_equal(distributed_fit.counts, local.counts)
    assert distributed_fit.estimates == local.estimates
    assert "16 origins" in local.estimates["grid_free"]["notes"]
    # One fraction among them: no mask, the counts' own origin, as the module does.
    points[5, 0] += 0.5
    fractional = minkowski_dask.dimension(da.from_array(points, chunks=(9_000, columns)))
    assert fractional.estimates == minkowski.dimension(points).estimates
    assert "1 origin" in fractional.estimates["grid_free"]["notes"]
    # Checked a block of rows at a time: a fraction in a later block is found too.
    ones = np.ones((10, columns))
    assert minkowski_dask._whole(ones, rows=3)
    ones[8, -1] = 0.5
    assert not minkowski_dask._whole(ones, rows=3)
    # cells that cannot be the counted points' are refused.
    for cells in (np.zeros((3, 3), bool), np.ones(4, bool), np.ones((2, 2, 2), bool)):
        with pytest.raises(ValueError):
            minkowski.fit(local.eps, local.counts, columns=2, cells=cells)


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


@pytest.fixture(scope="module")
def cloud(tmp_path_factory):
    """300,000 clustered 3-D points (multiples of 1/64, so that text holds them exactly) as
    three .npy files (float64, float32 and int64: every type is read as float64) and in one
    TAB file for main."""
    folder = tmp_path_factory.mktemp("cloud")
    rng = np.random.default_rng(26)
    centres = rng.integers(0, 2**12, size=(6, 3))
    points = (centres[rng.integers(0, 6, 300_000)] + rng.integers(-900, 900, (300_000, 3))) / 64
    paths = []
    for i, (part, dtype) in enumerate(zip(np.array_split(points, 3), ["<f8", "<f4", "<f8"])):
        path = folder / f"part{i}.npy"
        np.save(path, part.astype(dtype))
        paths.append(path)
    whole = folder / "whole.txt"
    np.savetxt(whole, points, fmt="%.17g", delimiter="\t")
    return folder, paths, points, whole


def test_npy_and_zarr_inputs_equal_main(client, cloud):
    zarr = pytest.importorskip("zarr")
    folder, paths, points, whole = cloud
    main_sides, main_n = main_counts(whole, 0.3)

    data = minkowski_dask.read_points(str(folder / "part*.npy"), rows=35_000)
    assert data.numblocks[0] > len(paths)
    array = zarr.open(str(folder / "points.zarr"), mode="w", shape=points.shape, chunks=(40_000, 2), dtype="f8")
    array[:] = points
    inputs = {
        ".npy files": data,
        "a Zarr path": str(folder / "points.zarr"),
        "a Zarr array": zarr.open(str(folder / "points.zarr"), mode="r"),
    }
    for name, source in inputs.items():
        sides, counts = minkowski_dask.box_counts(source, eps=0.3, buckets=4)
        np.testing.assert_array_equal(counts, main_n, err_msg=f"{name}: have the recipe's N, want main's")
        np.testing.assert_allclose(sides, main_sides, rtol=5e-6)


def test_las_input_equals_main(client, tmp_path):
    rng = np.random.default_rng(27)
    # Survey-like integers: a terrain of 10 cm steps, the scale and offset of a UTM tile.
    xyz = np.column_stack([rng.integers(0, 200_000, 60_000), rng.integers(0, 200_000, 60_000),
                           rng.integers(0, 3_000, 60_000)])
    scale, offset = (0.01, 0.01, 0.001), (431_000.0, 5_012_000.0, 200.0)
    files = [tmp_path / "a.las", tmp_path / "b.las"]
    files[0].write_bytes(las_bytes(xyz[:25_000], scale, offset, minor=2, point_format=3))
    files[1].write_bytes(las_bytes(xyz[25_000:], scale, offset, minor=4, point_format=7, extra=4))

    read = np.concatenate([minkowski.las_points(f) for f in files])
    np.testing.assert_array_equal(read, xyz * np.array(scale) + np.array(offset))
    np.testing.assert_array_equal(minkowski.las_points(files[1], 100, 5), read[25_100:25_105])
    whole = tmp_path / "whole.txt"
    np.savetxt(whole, read, fmt="%.17g", delimiter="\t")

    data = minkowski_dask.read_points([str(f) for f in files], rows=10_000)
    assert data.numblocks[0] == 7  # 3 + 4 partitions
    sides, counts = minkowski_dask.box_counts(data, eps=0.05, buckets=3)
    main_sides, main_n = main_counts(whole, 0.05)
    np.testing.assert_array_equal(counts, main_n, err_msg="have the recipe's N, want main's")
    np.testing.assert_allclose(sides, main_sides, rtol=5e-6)


def test_bad_files_name_the_file_and_fail_the_run(client, tmp_path):
    import dask.array as da

    good = las_bytes(np.arange(30).reshape(10, 3), (0.1, 0.1, 0.1), (0.0, 0.0, 0.0))
    (tmp_path / "cut.las").write_bytes(good[:-7])
    (tmp_path / "plain.las").write_bytes(b"x\ty\n1\t2\n")
    np.save(tmp_path / "flat.npy", np.arange(10.0))
    np.save(tmp_path / "words.npy", np.array([["a", "b"]]))
    cases = [
        ("cut.las", "the header counts 10 points, the file holds 9"),
        ("plain.las", "no LASF signature"),
        ("flat.npy", "must be 2-D"),
        ("words.npy", "not of numbers"),
    ]
    for name, reason in cases:
        with pytest.raises(ValueError, match=reason) as caught:
            minkowski_dask.read_points(str(tmp_path / name))
        assert str(tmp_path / name) in str(caught.value)
    for missing in ["none*.npy", "none.npy", "none.las"]:
        with pytest.raises(FileNotFoundError):
            minkowski_dask.read_points(str(tmp_path / missing))

    # A file that changes between reading its header and counting: the partition that reads
    # it fails, and so does the run, with nothing counted.
    np.save(tmp_path / "shrinks.npy", np.ones((50, 2)))
    data = minkowski_dask.read_points(str(tmp_path / "shrinks.npy"), rows=20)
    np.save(tmp_path / "shrinks.npy", np.ones((30, 2)))
    with pytest.raises(ValueError, match="shrinks.npy: holds 30 points"):
        minkowski_dask.box_counts(data)

    # One partition of NaN among good ones.
    points = np.random.default_rng(1).random((1000, 2))
    points[700, 1] = np.nan
    with pytest.raises(ValueError, match="NaN"):
        minkowski_dask.box_counts(da.from_array(points, chunks=(100, 2)), progress=True)


def test_progress_on_a_local_scheduler(capsys):
    import dask.array as da

    points = np.random.default_rng(3).random((20_000, 2))
    with dask.config.set(scheduler="threads"):
        sides, counts = minkowski_dask.box_counts(da.from_array(points, chunks=(5_000, 2)), eps=0.01,
                                                  progress=True)
    np.testing.assert_array_equal(counts, minkowski.box_counts(points, 0.01)[1])
    assert "100%" in capsys.readouterr().out


def test_a_killed_worker_is_retried_and_the_counts_stay_exact(tmp_path):
    import dask.array as da

    marks = tmp_path / "loads"
    marks.mkdir()
    rows, parts, victim = 25_000, 8, 5

    def load(i):
        # Counts this partition's loads in files; the second load of the victim (in the pass
        # that makes the boxes, after the bounds) kills its own worker process.
        import os
        import signal

        n = 0
        while True:
            try:
                os.close(os.open(os.path.join(str(marks), f"{i}-{n}"), os.O_CREAT | os.O_EXCL))
                break
            except FileExistsError:
                n += 1
        if i == victim and n == 1:
            os.kill(os.getpid(), signal.SIGKILL)
        return np.random.default_rng(i).random((rows, 3)) * 20

    whole = np.concatenate([np.random.default_rng(i).random((rows, 3)) * 20 for i in range(parts)])
    data = da.concatenate(
        [da.from_delayed(dask.delayed(load)(i), shape=(rows, 3), dtype=np.float64) for i in range(parts)]
    )
    cluster = distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0", silence_logs=50
    )
    try:
        with distributed.Client(cluster):
            sides, counts = minkowski_dask.box_counts(data, eps=0.02, buckets=4, progress=True)
    finally:
        cluster.close()
    assert (marks / f"{victim}-2").exists(), "the victim's partition was not loaded again after the kill"
    path = tmp_path / "whole.txt"
    np.savetxt(path, whole, fmt="%.17g", delimiter="\t")
    main_sides, main_n = main_counts(path, 0.02)
    np.testing.assert_array_equal(counts, main_n, err_msg="have the recipe's N, want main's")
    np.testing.assert_allclose(sides, main_sides, rtol=5e-6)
