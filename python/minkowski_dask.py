# SPDX-License-Identifier: GPL-2.0-or-later
"""Box counts of point clouds larger than one machine, through Dask.

The recipe: read the points in partitions, find the global minimum and maximum (one pass),
take the series of sides from the top corner's box indices at every side (snapped at one
call, minkowski.snapped_floor), then in a second pass hand every partition's points to
minkowski.bucket_box_keys, which makes in C++ the partition's distinct boxes at every side
at that global origin, already split into buckets by a hash of the box: one array per
bucket covering all the sides (the shuffle). A task per bucket counts the distinct boxes of
every side over its pieces from all the partitions (minkowski.count_bucket_boxes). The
buckets split the boxes, so their counts add up to N(eps). The fit is minkowski.fit, the one
every other path uses. On data that fits one machine the counts equal main's: same origin,
same series of sides, same snapping.

    from dask.distributed import Client
    import minkowski_dask
    client = Client("tcp://scheduler:8786")      # or LocalCluster() for this machine
    points = minkowski_dask.read_points("survey/*.npy")
    eps, counts = minkowski_dask.box_counts(points, eps=0.5, progress=True)
    print(minkowski_dask.dimension(points, eps=0.5))

Input: TAB-separated point files of plain numbers (read with pandas' exact round-trip
parser), .npy files of an n x d numeric array, LAS 1.0-1.4 point files (X, Y, Z with the
header's scale and offset), Zarr arrays (a path or a zarr.Array), a dask DataFrame of
numeric columns, or a 2-D dask array. Unlike main, the recipe does not skip lines with
another number of fields or read odd fields as 0: such files fail in pandas. Infinite or NaN
coordinates are refused. A partition that fails fails the run: nothing is counted then.
"""

import glob
import itertools
import math
import operator
import os

import dask
import numpy as np

import minkowski

# The engine's end rule allows at most this many passes (measure::kMaxPasses).
MAX_PASSES = 10000

# Sides whose top corner is snapped at one call while the series is looked for: more than
# most series have, few enough to cost nothing when it ends early.
_SIDES_AT_ONCE = 64

# Rows of a binary file (.npy, LAS) in one partition by default: 48 MB of three float64
# coordinates.
_ROWS = 2_000_000


def _paths(paths):
    """A path, a glob or a list of them as a list of paths, in order."""
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    found = []
    for path in map(os.fspath, paths):
        matches = sorted(glob.glob(path)) if glob.has_magic(path) else [path]
        if not matches:
            raise FileNotFoundError(f"{path}: no such file")
        found += matches
    return found


def _kind(path):
    lower = path.lower().rstrip("/")
    if lower.endswith(".npy"):
        return "npy"
    if lower.endswith(".las"):
        return "las"
    if lower.endswith(".zarr") or os.path.isfile(os.path.join(path, ".zarray")):
        return "zarr"
    return "text"


def read_points(paths, blocksize="64MB", rows=_ROWS):
    """The points of files (a path, a glob or a list) as a dask collection: TAB-separated
    point files as a dask DataFrame; .npy files, LAS files (.las) and a Zarr array (a folder
    ending .zarr or holding .zarray) as a 2-D dask array, read without parsing in partitions
    of at most rows points (Zarr: in its own chunks of rows). All the files are of one kind."""
    found = _paths(paths)
    kinds = {_kind(p) for p in found}
    if len(kinds) != 1:
        raise ValueError("the point files are of different kinds: " + ", ".join(sorted(kinds)))
    kind = kinds.pop()
    if kind == "text":
        import dask.dataframe as dd

        return dd.read_csv(
            found, sep="\t", header=None, dtype="float64", blocksize=blocksize, float_precision="round_trip"
        )
    if kind == "zarr":
        import dask.array as da

        arrays = [da.from_zarr(p) for p in found]
        return arrays[0] if len(arrays) == 1 else da.concatenate(arrays, axis=0)
    return _binary_array(found, kind, int(rows))


def _npy_shape(path):
    try:
        array = np.load(path, mmap_mode="r", allow_pickle=False)
    except ValueError as e:
        # A missing or unreadable file stays the OSError it is.
        raise ValueError(f"{path}: not a .npy file of numbers: {e}") from e
    if not isinstance(array, np.ndarray) or array.ndim != 2 or array.shape[1] == 0:
        raise ValueError(f"{path}: the array must be 2-D (n points x d coordinates), not of shape "
                         f"{getattr(array, 'shape', None)}")
    if array.dtype.kind not in "fiu":
        raise ValueError(f"{path}: an array of {array.dtype}, not of numbers")
    return array.shape


def _npy_rows(path, first, count):
    try:
        array = np.load(path, mmap_mode="r", allow_pickle=False)
        rows = array[first:first + count]
    except (OSError, ValueError) as e:
        raise ValueError(f"{path}: {e}") from e
    if len(rows) != count:
        raise ValueError(f"{path}: holds {len(array)} points, no longer {first + count}")
    return np.ascontiguousarray(rows, dtype=np.float64)


def _las_rows(path, first, count):
    rows = minkowski.las_points(path, first, count)
    if len(rows) != count:
        raise ValueError(f"{path}: holds {first + len(rows)} points, no longer {first + count}")
    return rows


def _binary_array(paths, kind, rows):
    import dask.array as da

    if rows < 1:
        raise ValueError("rows must be at least 1")
    pieces = []
    for path in paths:
        if kind == "npy":
            n, d = _npy_shape(path)
            read = _npy_rows
        else:
            n, d = minkowski.las_point_count(path), 3
            read = _las_rows
        for first in range(0, n, rows):
            count = min(rows, n - first)
            part = dask.delayed(read, pure=True)(path, first, count)
            pieces.append(da.from_delayed(part, shape=(count, d), dtype=np.float64))
    if not pieces:
        raise ValueError("no points in " + ", ".join(paths))
    if len({p.shape[1] for p in pieces}) != 1:
        raise ValueError("the files have different numbers of coordinates")
    return pieces[0] if len(pieces) == 1 else da.concatenate(pieces, axis=0)


def _partitions(data):
    """The data as a list of delayed n x d float64 arrays, one per partition."""
    import dask.array as da
    import dask.dataframe as dd

    if isinstance(data, (str, os.PathLike, list, tuple)):
        data = read_points(data)
    if type(data).__module__.split(".")[0] == "zarr":
        data = da.from_zarr(data)
    if isinstance(data, dd.DataFrame):
        return [dask.delayed(_frame_values)(part) for part in data.to_delayed()]
    if isinstance(data, da.Array):
        if data.ndim != 2:
            raise ValueError("points must be a 2-D array (n points x d coordinates)")
        return list(data.rechunk({1: -1}).to_delayed().ravel())
    raise TypeError("data must be point file paths, a Zarr array, a dask DataFrame or a 2-D dask array")


def _frame_values(frame):
    return np.ascontiguousarray(frame.to_numpy(dtype=np.float64))


def _extent(points):
    """The least and greatest coordinates, the row count, and whether every coordinate is a
    whole number (pixels, voxels), for the cells' mask of dimension()."""
    bounds = minkowski.point_bounds(points)
    if bounds is None:
        return None
    return bounds[0], bounds[1], len(points), points.shape[1] in (2, 3) and _whole(points)


def _whole(points, rows=1 << 20):
    """Whether every coordinate is a whole number, a block of rows at a time: a copy of one
    block at most, and points with fractions mostly end at the first."""
    for start in range(0, len(points), rows):
        block = np.asarray(points[start:start + rows])
        if not np.array_equal(block, np.floor(block)):
            return False
    return True


def _cells_of(points, origin, shape):
    """The distinct cells of whole-number points as flat indices into the mask of the given
    shape (rows of y, x or of z, y, x), each point less the origin."""
    at = (np.asarray(points) - origin).astype(np.int64)
    return np.unique(np.ravel_multi_index(tuple(at[:, ::-1].T), shape)).astype(np.uint32)


def _cell_tasks(parts, origin, top):
    """The tasks that give whole-number points' cells (_cells_of) and the mask's shape (rows of
    y, x or of z, y, x, each point less the least one), as the one-process module makes it for
    its estimators' grid origins; None when its box is past minkowski.MOST_MASK_CELLS, where
    the module makes none."""
    extent = np.asarray(top) - np.asarray(origin) + 1
    if np.any(extent > 16777216) or np.prod(extent, dtype=np.float64) > minkowski.MOST_MASK_CELLS:
        return None
    shape = tuple(int(e) for e in extent[::-1])
    origin = np.asarray(origin)
    return shape, [dask.delayed(_cells_of, pure=True)(p, origin, shape) for p in parts]


def _mask(shape, cells):
    """The bool mask of that shape with the cells' flat indices set."""
    mask = np.zeros(int(np.prod(shape, dtype=np.int64)), dtype=bool)
    for flat in cells:
        mask[flat] = True
    return mask.reshape(shape)


def _engine_sides(eps, factor):
    """The engine's sides from eps on, each factor times the last (side + side for 2), up to
    the first infinite one, at most MAX_PASSES of them."""
    side = eps
    for _ in range(MAX_PASSES):
        yield side
        if not side < math.inf:
            return
        side = side + side if factor == 2.0 else side * factor


def _sides(origin, top, eps, factor):
    """The engine's series and, per side, the top corner's box indices: from eps on until
    the side at which every point shares one box (the top corner's indices are all 0 then,
    and no earlier: its indices bound every point's), or an infinite side. The sides are
    snapped _SIDES_AT_ONCE at a call."""
    # (top - origin) / side, as box_keys divides for each point; a quotient that overflows is
    # infinite, as in the engine, without a warning.
    with np.errstate(over="ignore", invalid="ignore"):
        span = (top - origin)[np.newaxis, :]
    candidates = _engine_sides(eps, factor)
    sides, corners = [], []
    while block := list(itertools.islice(candidates, _SIDES_AT_ONCE)):
        at = np.array(block, dtype=np.float64)
        with np.errstate(over="ignore", invalid="ignore"):
            quotients = span / at[:, np.newaxis]
        indices = minkowski.snapped_floor(quotients)
        ends = np.flatnonzero(~indices.any(axis=1) | ~(at < math.inf))
        if len(ends) > 0:
            last = ends[0] + 1
            return sides + block[:last], np.concatenate(corners + [indices[:last]])
        sides += block
        corners.append(indices)
    raise ValueError("more than 10000 passes: choose a larger factor")


def _radices(corners):
    """Per side, the per-coordinate index counts when the box's indices fit one key below
    2^63 in mixed radix; else None (the boxes are then kept as rows of indices)."""
    radices = []
    for row in corners:
        indices = [int(k) for k in row]
        # A negative index is the engine's mark of a quotient beyond the 64-bit range.
        fits = min(indices) >= 0 and math.prod(k + 1 for k in indices) < 2**63
        radices.append([k + 1 for k in indices] if fits else None)
    return radices


def _bucket_keys(points, origin, sides, radices, buckets):
    points = np.ascontiguousarray(points, dtype=np.float64)
    return minkowski.bucket_box_keys(points, origin, sides, radices, buckets)


def _bucket_count(sides, radices, columns, *pieces):
    """The bucket's counts per side, and what it received: bytes and boxes."""
    counts = minkowski.count_bucket_boxes(list(pieces), sides, radices, columns)
    received = sum(int(p[8:8 * (1 + len(sides))].view(np.uint64).sum()) for p in pieces)
    return counts, sum(p.nbytes for p in pieces), received


def _client():
    """The distributed Client that dask.compute would run on now, or None (a local
    scheduler, also where dask.config says so with a Client made)."""
    from dask.base import get_scheduler

    try:
        from distributed import Client
    except ImportError:
        return None
    client = getattr(get_scheduler(), "__self__", None)
    return client if isinstance(client, Client) else None


def _compute(tasks, progress):
    """The tasks' results on the current scheduler, with a progress bar when asked for:
    distributed.progress on a cluster, dask's ProgressBar on a local scheduler."""
    client = _client()
    if client is None:
        if progress:
            from dask.diagnostics import ProgressBar

            with ProgressBar():
                return dask.compute(*tasks)
        return dask.compute(*tasks)
    futures = client.compute(tasks)
    try:
        if progress:
            import distributed

            distributed.progress(futures)
        return client.gather(futures)
    except BaseException:
        # A failed partition ends the run: what is still queued is dropped, not computed.
        client.cancel(futures)
        raise


def box_counts(data, eps=1.0, factor=2.0, buckets=None, progress=False, volume=None):
    """(eps, N) arrays over the whole data set, as minkowski.box_counts gives for the same
    points in one array. buckets: how many pieces the boxes of every side are spread over
    (default: the number of partitions, at most 64; no more than 65536); more buckets, less
    memory per task. progress: show a progress bar for each pass. volume: a dict to fill
    with the shuffle's size: "bytes" and "boxes" sent to the buckets, and "distinct" (the
    sum of N over the sides, which every shuffle must send at least once); and "columns".
    Runs on the current Dask scheduler (a distributed Client when one is made)."""
    sides, counts, _ = _count(data, eps, factor, buckets, progress, volume, False)
    return sides, counts


def _count(data, eps, factor, buckets, progress, volume, with_cells):
    """box_counts, and with with_cells the mask of whole-number points of two or three
    coordinates (None for any other points, or past minkowski.MOST_MASK_CELLS): its cells come
    from the same reading of each partition as its boxes."""
    if not (eps > 0.0) or not math.isfinite(eps):
        raise ValueError("eps must be finite and positive")
    if not (factor > 1.0) or not math.isfinite(factor):
        raise ValueError("factor must be finite and greater than 1")
    parts = _partitions(data)
    extents = [e for e in _compute([dask.delayed(_extent)(p) for p in parts], progress) if e is not None]
    if not extents:
        raise ValueError("no points")
    if len({len(e[0]) for e in extents}) != 1:
        raise ValueError("the partitions have different numbers of coordinates")
    origin = np.min([e[0] for e in extents], axis=0)
    top = np.max([e[1] for e in extents], axis=0)
    columns = len(origin)

    sides, corners = _sides(origin, top, float(eps), float(factor))
    radices = _radices(corners)
    if buckets is None:
        buckets = max(1, min(len(parts), 64))
    if not 1 <= buckets <= 65536:
        raise ValueError("buckets must be from 1 to 65536")
    origin = [float(o) for o in origin]
    sides = [float(s) for s in sides]
    keyed = [dask.delayed(_bucket_keys, pure=True)(p, origin, sides, radices, buckets) for p in parts]
    per_bucket = [
        dask.delayed(_bucket_count, pure=True)(sides, radices, columns,
                                               *[dask.delayed(operator.getitem)(k, b) for k in keyed])
        for b in range(buckets)
    ]
    cell_tasks = None
    if with_cells and columns in (2, 3) and all(e[3] for e in extents):
        cell_tasks = _cell_tasks(parts, origin, top)
    results = _compute(per_bucket + (cell_tasks[1] if cell_tasks else []), progress)
    cells = _mask(cell_tasks[0], results[buckets:]) if cell_tasks else None
    results = results[:buckets]
    counts = np.sum([r[0] for r in results], axis=0, dtype=np.int64)
    if volume is not None:
        volume["columns"] = columns
        volume["bytes"] = sum(r[1] for r in results)
        volume["boxes"] = sum(r[2] for r in results)
        volume["distinct"] = int(counts.sum())
    return np.array(sides, dtype=np.float64), counts, cells


def dimension(data, eps=1.0, factor=2.0, buckets=None, progress=False):
    """box_counts, then minkowski.fit: the engine's slope, the scaling range and its fit, and
    the estimates. Points whose coordinates are all whole numbers (pixels, voxels: two or three
    columns) are also gathered into their cells' mask (a bool a cell, from the same reading as
    their boxes), on which the estimators take their grid origins as minkowski.dimension does
    on the same points."""
    volume = {}
    sides, counts, cells = _count(data, eps, factor, buckets, progress, volume, True)
    return minkowski.fit(sides, counts, columns=volume["columns"], cells=cells)
