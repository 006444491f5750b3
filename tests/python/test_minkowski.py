# SPDX-License-Identifier: GPL-2.0-or-later
# The minkowski module against the engine program, its zero-copy path and its errors.
# By hand: PYTHONPATH=build/python MINKOWSKI_MAIN=build/bin/main python3 -m pytest tests/python
import struct
import threading
import time
import tracemalloc

import numpy as np
import pytest

import minkowski
from conftest import main_counts, write_points

_rng = np.random.default_rng(16)

# Point sets with the starting eps main gets for them.
POINT_SETS = {
    "uniform 2-D": (_rng.random((20000, 2)) * 100, 0.5),
    "3-D, negative coordinates": (_rng.normal(size=(20000, 3)) * 10, 0.05),
    # Quotients such as 0.3 / 0.1 = 2.9999999999999996 fall below whole numbers; the
    # engine's snapping puts them in the box of the whole number.
    "on the grid lines": (np.array([[(i % 100) * 0.1, (i // 100) * 0.3] for i in range(3000)]), 0.1),
    "one coordinate": (_rng.random((5000, 1)), 1e-3),
    "one point": (np.array([[3.5, -2.0]]), 1.0),
    "repeated points": (np.repeat(_rng.random((50, 4)), 40, axis=0), 0.01),
    "Cantor dust (exact binary values)": (
        np.array([[sum(((i >> b) & 1) * 2 * 3.0 ** (7 - b) for b in range(8))] for i in range(256)]),
        1.0,
    ),
}


@pytest.mark.parametrize("name", POINT_SETS)
def test_box_counts_equal_main(name, engine_counts):
    points, eps = POINT_SETS[name]
    sides, counts = minkowski.box_counts(points, eps)
    main_sides, main_n = engine_counts(points, eps)
    np.testing.assert_array_equal(counts, main_n, err_msg="have module's N, want main's")
    np.testing.assert_allclose(sides, main_sides, rtol=5e-6)


@pytest.mark.parametrize("name", ["uniform 2-D", "3-D, negative coordinates", "on the grid lines"])
def test_dimension_equals_boxdim_on_the_same_file(name, tmp_path):
    points, eps = POINT_SETS[name]
    path = tmp_path / "points.txt"
    write_points(path, points)
    from_array = minkowski.dimension(points, eps=eps)
    from_file = minkowski.dimension(path, eps=eps)
    np.testing.assert_array_equal(from_array.counts, from_file.counts)
    assert from_array.points == from_file.points == len(points)
    assert from_array.engine_slope == from_file.engine_slope
    assert (from_array.range.first, from_array.range.last) == (from_file.range.first, from_file.range.last)
    assert from_array.range.slope == from_file.range.slope
    assert from_array.range.r2 == from_file.range.r2
    assert from_array.range.interval == from_file.range.interval
    # And it is main's estimate, as printed with six significant digits.
    assert f"{from_array.engine_slope:.6g}" in _main_report(path, eps)


def _main_report(path, eps):
    import os
    import subprocess

    program = os.environ.get("MINKOWSKI_MAIN", "build/bin/main")
    return subprocess.run([program, str(path), repr(eps)], capture_output=True, text=True).stdout


def test_fit_of_counts_made_elsewhere_matches_dimension():
    points, eps = POINT_SETS["uniform 2-D"]
    whole = minkowski.dimension(points, eps=eps)
    refit = minkowski.fit(whole.eps, whole.counts)
    assert refit.points is None
    assert refit.engine_slope == whole.engine_slope
    assert refit.range.slope == whole.range.slope


def test_one_pass_has_no_slope_and_no_range():
    result = minkowski.dimension(np.array([[1.0, 2.0]]))
    assert list(result.counts) == [1]
    assert np.isnan(result.engine_slope) and result.range is None and np.isnan(result.slope)


@pytest.mark.parametrize("factor", [1.5, 3.0])
def test_other_factors_count_the_distinct_box_keys(factor):
    points = _rng.random((3000, 3)) * 7 - 2
    sides, counts = minkowski.box_counts(points, 0.05, factor=factor)
    assert counts[-1] == 1 and (counts[:-1] > 1).all()
    np.testing.assert_allclose(sides[1:] / sides[:-1], factor)
    origin = points.min(axis=0)
    for side, n in zip(sides, counts):
        keys = minkowski.box_keys(points, side, origin)
        assert len(np.unique(keys, axis=0)) == n, f"side {side}"


def test_box_keys_floor_with_the_engines_snapping():
    points = np.array([[0.0, 0.0], [0.3, 0.25], [0.7, -0.1]])
    keys = minkowski.box_keys(points, 0.1, origin=[0.0, -0.1])
    assert keys.dtype == np.int64 and keys.shape == (3, 2)
    # 0.3 / 0.1 is 2.9999999999999996 in doubles; snapping makes it 3, as in the engine.
    np.testing.assert_array_equal(keys, [[0, 1], [3, 3], [7, 0]])
    # Without an origin: the points' minimum, the engine's own.
    np.testing.assert_array_equal(minkowski.box_keys(points, 0.1), minkowski.box_keys(points, 0.1, [0.0, -0.1]))


def test_packed_box_keys_are_box_keys_in_mixed_radix():
    points = _rng.random((500, 3)) * [3, 5, 7]
    origin = points.min(axis=0)
    keys = minkowski.box_keys(points, 0.25, origin)
    sizes = keys.max(axis=0) + 1
    packed = minkowski.packed_box_keys(points, 0.25, origin, sizes)
    np.testing.assert_array_equal(packed, (keys[:, 0] * sizes[1] + keys[:, 1]) * sizes[2] + keys[:, 2])
    with pytest.raises(ValueError, match="outside"):
        minkowski.packed_box_keys(points, 0.25, origin, sizes - [0, 0, 1])
    with pytest.raises(ValueError, match="2\\^63"):
        minkowski.packed_box_keys(points, 0.25, origin, [2**40, 2**40, 2])


def test_a_contiguous_float64_array_is_counted_in_place():
    points = _rng.random((1000, 3))
    assert minkowski._counted_address(points) == points.ctypes.data
    view = points[100:300]  # a view of whole rows is still C-contiguous
    assert minkowski._counted_address(view) == view.ctypes.data
    strided = points[::2]
    assert minkowski._counted_address(strided) != strided.ctypes.data
    # Contiguous doubles that start one byte into their buffer: misaligned, so copied.
    misaligned = np.frombuffer(bytearray(8 * 10 + 1), dtype=np.float64, offset=1, count=10).reshape(10, 1)
    assert misaligned.flags.c_contiguous and not misaligned.flags.aligned
    assert minkowski._counted_address(misaligned) != misaligned.ctypes.data
    assert list(minkowski.box_counts(misaligned)[1]) == [1]


@pytest.mark.parametrize(
    "convert",
    [
        lambda p: p[::3],
        lambda p: p[:, ::-1][:, ::-1],
        lambda p: np.asfortranarray(p),
        lambda p: p.astype(np.float32).astype(np.float64)[::1],
        lambda p: (p * 1000).astype(np.int64),
        lambda p: (p * 1000).astype(np.int64).tolist(),
    ],
    ids=["every third row", "reversed columns view", "Fortran order", "float64 copy", "int64", "list"],
)
def test_other_layouts_and_types_count_as_their_contiguous_copy(convert):
    points = _rng.random((4000, 3))
    given = convert(points)
    expected = minkowski.box_counts(np.ascontiguousarray(given, dtype=np.float64), 0.01)
    have = minkowski.box_counts(given, 0.01)
    np.testing.assert_array_equal(have[1], expected[1])
    np.testing.assert_array_equal(have[0], expected[0])


def test_counting_a_large_array_allocates_no_copy():
    points = _rng.random((2_000_000, 3))  # 48 MB
    fortran = np.asfortranarray(points)
    tracemalloc.start()
    try:
        minkowski.box_counts(points, 1e-3)
        _, in_place = tracemalloc.get_traced_memory()
        tracemalloc.reset_peak()
        minkowski.box_counts(fortran, 1e-3)
        _, copied = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert in_place < 1_000_000, f"have a peak of {in_place} bytes, want no copy"
    assert copied >= points.nbytes, "a Fortran-order array must be copied once (and numpy tracked it)"


def test_the_gil_is_released_while_counting():
    points = _rng.random((1_500_000, 3))
    ticks = []
    done = threading.Event()

    def count():
        for _ in range(3):
            minkowski.box_counts(points, 1e-4)
        done.set()

    worker = threading.Thread(target=count)
    started = time.monotonic()
    worker.start()
    while not done.is_set():
        ticks.append(time.monotonic())
        time.sleep(0.001)
    worker.join()
    took = time.monotonic() - started
    gaps = np.diff([started] + ticks)
    # Holding the GIL would stop this loop for the whole count.
    assert took > 0.2, "the count was too quick to tell"
    assert gaps.max() < took / 2, f"have a pause of {gaps.max():.3f} s in {took:.3f} s"


def _bmp(path, rows):
    """A 24-bit BMP of the given rows (top first) of (blue, green, red) pixels."""
    height, width = len(rows), len(rows[0])
    stride = (width * 3 + 3) // 4 * 4
    data = b"".join(
        b"".join(bytes(pixel) for pixel in row).ljust(stride, b"\0") for row in reversed(rows)
    )
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    path.write_bytes(header + info + data)


W, K, G = (255, 255, 255), (0, 0, 0), (100, 100, 100)  # white, black, grey 100


@pytest.fixture
def picture(tmp_path):
    path = tmp_path / "picture.bmp"
    _bmp(path, [[K, W, W, G, W], [W, W, K, W, W], [G, W, W, W, K], [W, W, W, W, W]])
    return path


@pytest.mark.parametrize(
    "threshold, invert, expected",
    [
        (None, False, [(0, 0), (3, 0), (2, 1), (0, 2), (4, 2)]),  # not white: the converter's rule
        (101, False, [(0, 0), (3, 0), (2, 1), (0, 2), (4, 2)]),  # grey below 101
        (100, False, [(0, 0), (2, 1), (4, 2)]),  # grey 100 is not below 100
        (100, True, [(1, 0), (2, 0), (3, 0), (4, 0), (0, 1), (1, 1), (3, 1), (4, 1), (0, 2), (1, 2),
                     (2, 2), (3, 2), (0, 3), (1, 3), (2, 3), (3, 3), (4, 3)]),
    ],
)
def test_picture_rules(picture, threshold, invert, expected):
    mask = minkowski.picture_mask(picture, threshold=threshold, invert=invert)
    assert mask.dtype == bool and mask.shape == (4, 5)
    assert sorted(zip(*np.nonzero(mask)[::-1])) == sorted(expected)
    points = minkowski.picture_points(picture, threshold=threshold, invert=invert)
    # Row by row from the top, each row left to right, as (column, row).
    assert [tuple(p) for p in points.astype(int)] == sorted(expected, key=lambda p: (p[1], p[0]))


def test_picture_mask_and_points_measure_as_the_file_does(tmp_path):
    path = tmp_path / "gasket.bmp"
    size = 64
    _bmp(path, [[K if (x & y) == 0 else W for x in range(size)] for y in range(size)])
    from_file = minkowski.dimension(path)
    from_mask = minkowski.dimension(minkowski.picture_mask(path))
    points = minkowski.picture_points(path)
    from_points = minkowski.dimension(points)
    for result in (from_mask, from_points):
        np.testing.assert_array_equal(result.counts, from_file.counts)
        assert result.engine_slope == from_file.engine_slope
        assert result.range.slope == from_file.range.slope
        assert result.self_similar == from_file.self_similar == (2, 3)
    # Moved off the whole numbers, the points are no pixels: no self-similarity is looked for.
    moved = minkowski.dimension(points + 0.5)
    assert moved.self_similar is None
    assert moved.range.slope == moved.range.fit_slope
    assert moved.range.interval[0] <= moved.range.median_slope <= moved.range.interval[1]
    assert from_file.points == 3**6
    assert from_file.range_eps == (1.0, 32.0)
    assert from_file.range.slope == pytest.approx(np.log2(3))
    point_file = tmp_path / "gasket.txt"
    write_points(point_file, points)
    np.testing.assert_array_equal(main_counts(point_file, 1.0)[1], from_file.counts)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: minkowski.box_counts(np.zeros(5)), ValueError, "2-D"),
        (lambda: minkowski.box_counts(np.zeros((2, 2, 2))), ValueError, "2-D"),
        (lambda: minkowski.box_counts(np.zeros((0, 2))), ValueError, "no points"),
        (lambda: minkowski.box_counts(np.zeros((4, 0))), ValueError, "coordinate"),
        (lambda: minkowski.box_counts(np.array([["a", "b"]])), TypeError, "numbers"),
        (lambda: minkowski.box_counts(np.ones((2, 2)), eps=0.0), ValueError, "eps"),
        (lambda: minkowski.box_counts(np.ones((2, 2)), eps=-1.0), ValueError, "eps"),
        (lambda: minkowski.box_counts(np.ones((2, 2)), eps=float("nan")), ValueError, "eps"),
        (lambda: minkowski.box_counts(np.ones((2, 2)), eps=float("inf")), ValueError, "eps"),
        (lambda: minkowski.box_counts(np.ones((2, 2)), factor=1.0), ValueError, "factor"),
        (lambda: minkowski.box_counts(np.ones((2, 2)), offsets=0), ValueError, "offsets"),
        (lambda: minkowski.box_counts(np.ones((2, 2)), offsets=-3), ValueError, "offsets"),
        (lambda: minkowski.box_counts(np.ones((2, 2)), offsets=4097), ValueError, "offsets"),
        (lambda: minkowski.dimension(np.ones((2, 2)), offsets=0), ValueError, "offsets"),
        (lambda: minkowski.dimension(np.ones((2, 2)), offsets=10**6), ValueError, "offsets"),
        (lambda: minkowski.dimension(np.ones((2, 2)), dq=[]), ValueError, "at least one q"),
        (lambda: minkowski.dimension(np.ones((2, 2)), dq=[0, float("nan")]), ValueError, "finite"),
        (lambda: minkowski.dimension(np.ones((2, 2)), dq=[0, float("inf")]), ValueError, "finite"),
        (lambda: minkowski.dimension(np.ones((2, 2)), dq="0,1,2"), TypeError, "list of numbers"),
        (lambda: minkowski.dimension(np.ones((2, 2)), dq=[0, "1"]), TypeError, "list of numbers"),
        (lambda: minkowski.dimension(np.ones((2, 2)), lacunarity=True), ValueError, "not to points"),
        (lambda: minkowski.box_counts(np.array([[0.0], [1e6]]), 1e-3, factor=1.0001), ValueError, "passes"),
        (lambda: minkowski.box_keys(np.ones((3, 2)), 1.0, origin=[0.0]), ValueError, "origin"),
        (lambda: minkowski.box_keys(np.ones((3, 2)), 0.0), ValueError, "eps"),
        (lambda: minkowski.dimension(np.zeros((3, 3), dtype=bool)), ValueError, "no pixel"),
        (lambda: minkowski.dimension(np.ones((3, 2)), threshold=5), ValueError, "picture files"),
        (lambda: minkowski.fit([1.0, 2.0], [4]), ValueError, "same length"),
        (lambda: minkowski.fit([1.0, 2.0], [4, 0]), ValueError, "at least 1"),
    ],
)
def test_bad_input_raises(call, error, message):
    with pytest.raises(error, match=message):
        call()


@pytest.mark.parametrize("function", [minkowski.picture_mask, minkowski.picture_points, minkowski.dimension])
def test_file_errors(function, tmp_path, picture):
    with pytest.raises(FileNotFoundError):
        function(tmp_path / "missing.bmp")
    with pytest.raises(IsADirectoryError):
        function(tmp_path)
    broken = tmp_path / "broken.bmp"
    broken.write_bytes(b"BM" + b"\xff" * 40)
    with pytest.raises(minkowski.DecodeError, match="broken.bmp: .+"):
        function(broken)
    if function is not minkowski.dimension:
        for threshold, error in [(0, ValueError), (257, ValueError), ("median", ValueError), (1.5, TypeError)]:
            with pytest.raises(error, match="threshold"):
                function(picture, threshold=threshold)


def test_decode_error_is_a_value_error():
    assert issubclass(minkowski.DecodeError, ValueError)


# Grid offsets, D_q and lacunarity: the numbers boxdim prints for the same file.


def _boxdim_json(path, *options):
    import json
    import os
    import subprocess

    program = os.environ.get("MINKOWSKI_BOXDIM", "build/bin/boxdim")
    run = subprocess.run([program, "--json", *options, str(path)], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, f"boxdim failed: {run.stderr}"
    (measured,) = json.loads(run.stdout)["files"]
    assert measured["ok"], measured
    return measured


def _assert_as_boxdim(result, measured):
    passes = measured["passes"]
    np.testing.assert_array_equal(result.eps, [p["eps"] for p in passes])
    np.testing.assert_array_equal(result.counts, [p["N"] for p in passes])
    np.testing.assert_array_equal(result.mean_counts, [p.get("mean_N", p["N"]) for p in passes])
    assert result.offsets == measured["offsets"]
    assert result.engine_slope == measured["engine_slope"]
    fit = measured["range"]
    assert (result.range.first, result.range.last) == (fit["first"], fit["last"])
    assert (result.range.slope, result.range.r2, result.range.fit_slope) == (fit["slope"], fit["r2"], fit["fit_slope"])
    assert result.range.interval == (fit["slope_low"], fit["slope_high"])
    assert result.dq == ({d["q"]: d["D"] for d in measured["dq"]} if "dq" in measured else None)
    # The estimators' results (the grid-free estimate with its interval and drift flag).
    assert result.estimates == measured.get("estimates", {})


@pytest.fixture
def speckled_picture(tmp_path):
    """90 x 70 pixels, about a third set: a size where grid origins move the counts."""
    path = tmp_path / "speckled.bmp"
    rng = np.random.default_rng(7)
    _bmp(path, [[K if rng.random() < 0.35 else W for _ in range(90)] for _ in range(70)])
    return path


def test_offsets_dq_and_lacunarity_of_a_picture_equal_boxdims(speckled_picture):
    measured = _boxdim_json(speckled_picture, "--offsets", "4", "--dq", "0,1,2", "--lacunarity")
    from_file = minkowski.dimension(speckled_picture, offsets=4, dq=[0, 1, 2], lacunarity=True)
    from_mask = minkowski.dimension(
        minkowski.picture_mask(speckled_picture), offsets=4, dq=[0, 1, 2], lacunarity=True
    )
    for result in (from_file, from_mask):
        _assert_as_boxdim(result, measured)
        sizes, lambdas = result.lacunarity
        np.testing.assert_array_equal(sizes, [p["r"] for p in measured["lacunarity"]])
        np.testing.assert_array_equal(lambdas, [p["lambda"] for p in measured["lacunarity"]])
    # The offsets did move the counts, and the least count is never above the engine's.
    plain = minkowski.dimension(speckled_picture)
    assert (from_file.counts <= plain.counts).all() and (from_file.counts < plain.counts).any()
    assert (from_file.mean_counts >= from_file.counts).all()
    assert from_file.engine_slope == plain.engine_slope


def test_offsets_and_dq_of_points_equal_boxdims(tmp_path):
    points = _rng.normal(size=(20000, 3)) * 10
    path = tmp_path / "points.txt"
    write_points(path, points)
    measured = _boxdim_json(path, "--eps", "0.05", "--offsets", "4", "--dq", "0,1,2")
    for given in (points, path):
        _assert_as_boxdim(minkowski.dimension(given, eps=0.05, offsets=4, dq=[0, 1, 2]), measured)
    sides, least, mean = minkowski.box_counts(points, 0.05, offsets=4, mean=True)
    np.testing.assert_array_equal(least, [p["N"] for p in measured["passes"]])
    np.testing.assert_array_equal(mean, [p["mean_N"] for p in measured["passes"]])
    # The counts of one origin stay main's, and their mean is themselves.
    sides, counts, mean = minkowski.box_counts(points, 0.05, mean=True)
    np.testing.assert_array_equal(counts, main_counts(path, 0.05)[1])
    np.testing.assert_array_equal(mean, counts)


def test_lacunarity_of_a_point_file_raises(tmp_path):
    path = tmp_path / "points.txt"
    write_points(path, _rng.random((100, 2)))
    with pytest.raises(ValueError, match="not to points"):
        minkowski.dimension(path, lacunarity=True)


def test_dq_of_a_uniform_set_agree_and_d0_is_the_range_fit():
    # Every occupied box of the gasket holds as many pixels as every other at its side.
    size = 256
    gasket = np.array([[(x & y) == 0 for x in range(size)] for y in range(size)])
    result = minkowski.dimension(gasket, dq=[0, 0.5, 1, 2, 3])
    for q, d in result.dq.items():
        assert d == pytest.approx(np.log2(3), rel=1e-12), f"D_{q}"
    # On an uneven set D_0 is still the least-squares slope of the range's counts.
    points = _rng.normal(size=(20000, 2))
    uneven = minkowski.dimension(points, eps=0.01, dq=[0, 2])
    assert uneven.dq[0] == pytest.approx(uneven.range.fit_slope, rel=1e-12)
    # Without dq there are none; with too few passes for a range, an empty dict.
    assert minkowski.dimension(points, eps=0.01).dq is None
    assert minkowski.dimension(np.array([[1.0, 2.0]]), dq=[0]).dq == {}


def test_lacunarity_equals_a_brute_force_gliding_box():
    from numpy.lib.stride_tricks import sliding_window_view

    mask = np.random.default_rng(3).random((37, 53)) < 0.3
    sizes, lambdas = minkowski.dimension(mask, lacunarity=True).lacunarity
    assert list(sizes) == [1, 2, 4, 8, 16, 32]
    for r, have in zip(sizes, lambdas):
        masses = sliding_window_view(mask, (r, r)).sum(axis=(2, 3)).astype(float)
        want = (masses**2).mean() / masses.mean() ** 2
        assert have == pytest.approx(want, rel=1e-12), f"r = {r}"


# The module against boxdim, number for number: generated pictures and point arrays measured
# through both, every number of boxdim's JSON compared exactly.


def _grey_bmp(path, grey):
    """A 24-bit BMP of a 2-D array of grey values (0-255), row 0 at the top."""
    _bmp(path, [[(int(v), int(v), int(v)) for v in row] for row in grey])


def _assert_every_number_as_boxdim(result, measured):
    _assert_as_boxdim(result, measured)
    assert result.points == measured["points"]
    fit = measured["range"]
    assert result.range.automatic == fit["automatic"]
    assert result.range.median_slope == fit["median_slope"]
    assert result.range_eps == (fit["eps_min"], fit["eps_max"])
    similar = measured.get("self_similar")
    assert result.self_similar == (None if similar is None else (similar["base"], similar["factor"]))
    if "lacunarity" in measured:
        sizes, lambdas = result.lacunarity
        np.testing.assert_array_equal(sizes, [p["r"] for p in measured["lacunarity"]])
        np.testing.assert_array_equal(lambdas, [p["lambda"] for p in measured["lacunarity"]])
    else:
        assert result.lacunarity is None


_grey_rng = np.random.default_rng(41)
_levels = _grey_rng.integers(0, 256, size=(48, 61))
_blobs = np.where(_grey_rng.random((40, 40)) < 0.2, 40, 230)

# name: (grey picture, module keywords, boxdim options)
PICTURES = {
    "gasket, not white": (
        np.array([[0 if (x & y) == 0 else 255 for x in range(64)] for y in range(64)]), {}, []),
    "grey levels, threshold 100": (_levels, {"threshold": 100}, ["--threshold", "100"]),
    "grey levels, otsu": (_levels, {"threshold": "otsu"}, ["--otsu"]),
    "grey levels, otsu inverted": (_levels, {"threshold": "otsu", "invert": True}, ["--otsu", "--invert"]),
    "blobs, offsets, dq and lacunarity": (
        _blobs,
        {"offsets": 3, "dq": [0, 1, 2.5], "lacunarity": True},
        ["--offsets", "3", "--dq", "0,1,2.5", "--lacunarity"],
    ),
    "blobs, eps and factor": (_blobs, {"eps": 1.5, "factor": 1.7}, ["--eps", "1.5", "--factor", "1.7"]),
}


@pytest.mark.parametrize("name", PICTURES)
def test_pictures_measure_as_boxdim_does(name, tmp_path):
    grey, keywords, options = PICTURES[name]
    path = tmp_path / "picture.bmp"
    _grey_bmp(path, grey)
    measured = _boxdim_json(path, *options)
    _assert_every_number_as_boxdim(minkowski.dimension(path, **keywords), measured)
    # The picture's mask, taken by the same rule, measures the same.
    rule = {k: v for k, v in keywords.items() if k in ("threshold", "invert")}
    counting = {k: v for k, v in keywords.items() if k not in rule}
    mask = minkowski.picture_mask(path, **rule)
    assert mask.sum() == measured["points"]
    _assert_every_number_as_boxdim(minkowski.dimension(mask, **counting), measured)


_point_rng = np.random.default_rng(43)

# name: (points, module keywords, boxdim options)
POINT_ARRAYS = {
    "uniform 2-D": (_point_rng.random((20000, 2)) * 100, {"eps": 0.5}, ["--eps", "0.5"]),
    "3-D normal, factor 1.5": (
        _point_rng.normal(size=(15000, 3)) * 10, {"eps": 0.05, "factor": 1.5}, ["--eps", "0.05", "--factor", "1.5"]),
    "whole numbers, offsets and dq": (
        _point_rng.integers(-40, 90, size=(5000, 2)).astype(float),
        {"offsets": 4, "dq": [0, 1, 2]},
        ["--offsets", "4", "--dq", "0,1,2"],
    ),
    "one coordinate, on the grid lines": (
        np.array([[(i % 300) * 0.1] for i in range(3000)]), {"eps": 0.1}, ["--eps", "0.1"]),
}


@pytest.mark.parametrize("name", POINT_ARRAYS)
def test_point_arrays_measure_as_boxdim_does(name, tmp_path):
    points, keywords, options = POINT_ARRAYS[name]
    path = tmp_path / "points.txt"
    write_points(path, points)
    measured = _boxdim_json(path, *options)
    assert measured["kind"] == "points"
    for given in (points, path):
        _assert_every_number_as_boxdim(minkowski.dimension(given, **keywords), measured)
    sides, counts, mean = minkowski.box_counts(points, keywords.get("eps", 1.0), keywords.get("factor", 2.0),
                                               keywords.get("offsets", 1), mean=True)
    np.testing.assert_array_equal(sides, [p["eps"] for p in measured["passes"]])
    np.testing.assert_array_equal(counts, [p["N"] for p in measured["passes"]])
    np.testing.assert_array_equal(mean, [p.get("mean_N", p["N"]) for p in measured["passes"]])


# A failed file raises by its kind: DecodeError only for a picture the decoder refuses.


def test_a_file_with_nothing_to_count_raises_value_error_not_decode_error(tmp_path):
    empty = tmp_path / "empty.txt"
    empty.write_bytes(b"")
    white = tmp_path / "white.bmp"
    _bmp(white, [[W, W, W], [W, W, W]])
    for path, message in [(empty, "holds no points"), (white, "no pixel counts")]:
        with pytest.raises(ValueError, match=message) as raised:
            minkowski.dimension(path)
        assert not isinstance(raised.value, minkowski.DecodeError), f"{path.name}: have {raised.type.__name__}"
    with pytest.raises(ValueError, match="no pixel counts") as raised:
        minkowski.dimension(white, threshold=1)
    assert not isinstance(raised.value, minkowski.DecodeError)


def test_a_file_that_cannot_be_read_raises_os_error(tmp_path):
    import socket

    path = tmp_path / "socket"
    with socket.socket(socket.AF_UNIX) as listening:
        listening.bind(str(path))
        with pytest.raises(OSError, match="socket") as raised:
            minkowski.dimension(path)
    assert not isinstance(raised.value, ValueError)


def test_snapped_floor_is_the_engines_snapping_over_an_array():
    points = _rng.random((300, 3)) * 10 - 5
    origin = points.min(axis=0)
    for side in (0.1, 0.3, 1.0):
        quotients = (points - origin) / side
        np.testing.assert_array_equal(minkowski.snapped_floor(quotients), minkowski.box_keys(points, side, origin))
    lowest = np.iinfo(np.int64).min
    given = np.array([[0.3 / 0.1, -0.5, 2.0**70], [np.inf, np.nan, -1e-300]])
    have = minkowski.snapped_floor(given)
    assert have.dtype == np.int64 and have.shape == (2, 3)
    # 0.3 / 0.1 is 2.9999999999999996: snapped to 3; past int64 and not finite: the least int64.
    np.testing.assert_array_equal(have, [[3, -1, lowest], [lowest, lowest, 0]])
    assert minkowski.snapped_floor(np.arange(6.0)[::2]).tolist() == [0, 2, 4]
    assert minkowski.snapped_floor(np.zeros((0, 4))).shape == (0, 4)


# Differential box counting: method="dbc" on grey arrays and picture files, as boxdim --grey.


def _grey_surface(height, width, seed):
    # A rough 16-bit surface: a random walk along each row, the rows drifting apart.
    rng = np.random.default_rng(seed)
    walk = np.cumsum(rng.integers(-700, 701, size=(height, width)), axis=1)
    walk += np.cumsum(rng.integers(-300, 301, size=(height, 1)), axis=0)
    walk -= walk.min()
    return (walk * 65535 // max(1, walk.max())).astype(np.uint16)


def _write_pgm(path, values, maxval):
    height, width = values.shape
    header = f"P5\n{width} {height}\n{maxval}\n".encode()
    path.write_bytes(header + values.astype(">u2" if maxval > 255 else "u1").tobytes())


def test_dbc_of_an_array_is_boxdims_grey_measurement_of_its_file(tmp_path):
    values = _grey_surface(70, 90, 3)
    path = tmp_path / "surface.pgm"
    _write_pgm(path, values, 65535)
    measured = _boxdim_json(path, "--grey")
    for given in (values, values.astype(">u2"), np.asfortranarray(values), path, str(path)):
        result = minkowski.dimension(given, method="dbc")
        _assert_as_boxdim(result, measured)
        assert result.points == 70 * 90
        # Only the grey estimate speaks for a surface; the grid-free one is for sets.
        assert list(result.estimates) == ["dbc_corrected"]
    # 8 bits: 256 levels, the same as a grey map of maxval 255.
    narrow = (values >> 8).astype(np.uint8)
    narrow_path = tmp_path / "narrow.pgm"
    _write_pgm(narrow_path, narrow, 255)
    _assert_as_boxdim(minkowski.dimension(narrow, method="dbc", eps=2), _boxdim_json(narrow_path, "--grey", "--eps", "2"))


@pytest.mark.parametrize(
    "given, options, error, text",
    [
        ("uint16", {"threshold": 100}, ValueError, "takes no threshold or invert"),
        ("uint16", {"invert": True}, ValueError, "takes no threshold or invert"),
        ("uint16", {"offsets": 4}, ValueError, "takes no offsets"),
        ("uint16", {"factor": 3.0}, ValueError, "factor must be 2"),
        ("uint16", {"eps": 2.5}, ValueError, "eps must be a whole number"),
        ("uint16", {"dq": [0, 1]}, ValueError, "takes no dq"),
        ("uint16", {"lacunarity": True}, ValueError, "takes no lacunarity"),
        ("float64", {}, TypeError, "uint8 or uint16 array"),
        ("bool", {}, TypeError, "uint8 or uint16 array"),
        ("3-D", {}, ValueError, "2-D array"),
        ("empty", {}, ValueError, "2-D array"),
        ("uint16", {"method": "grey"}, ValueError, 'method must be "box"'),
    ],
)
def test_dbc_refuses_what_it_cannot_measure(given, options, error, text):
    values = {
        "uint16": _grey_surface(8, 8, 1),
        "float64": np.zeros((8, 8)),
        "bool": np.zeros((8, 8), dtype=bool),
        "3-D": np.zeros((2, 8, 8), dtype=np.uint8),
        "empty": np.zeros((0, 8), dtype=np.uint8),
    }[given]
    with pytest.raises(error, match=text):
        minkowski.dimension(values, **{"method": "dbc", **options})


def test_dbc_of_files_that_fail(tmp_path):
    with pytest.raises(FileNotFoundError):
        minkowski.dimension(tmp_path / "none.png", method="dbc")
    broken = tmp_path / "broken.pgm"
    broken.write_bytes(b"P5\n4 4\n65535\n\x00\x01")
    with pytest.raises(minkowski.DecodeError, match="truncated"):
        minkowski.dimension(broken, method="dbc")
