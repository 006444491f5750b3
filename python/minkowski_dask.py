# SPDX-License-Identifier: GPL-2.0-or-later
"""Box counts of point clouds larger than one machine, through Dask.

The recipe: read the points in partitions, find the global minimum and maximum (one pass),
take the series of sides from the top corner's box indices at every side (snapped at one
call, minkowski.snapped_floor), then in a second pass give every point its box index per
coordinate at each side with minkowski.box_keys at that global origin, keep each
partition's distinct boxes, spread them over buckets by a hash of the box (the shuffle),
and count the distinct boxes of each bucket across all partitions. The buckets split the
boxes, so their counts add up to N(eps). The fit is minkowski.fit, the one every other path
uses. On data that fits one machine the counts equal main's: same origin, same series of
sides, same snapping.

    from dask.distributed import Client
    import minkowski_dask
    client = Client("tcp://scheduler:8786")      # or LocalCluster() for this machine
    points = minkowski_dask.read_points("survey/*.txt")
    eps, counts = minkowski_dask.box_counts(points, eps=0.5)
    print(minkowski_dask.dimension(points, eps=0.5))

Input: TAB-separated point files of plain numbers (read with pandas' exact round-trip
parser), a dask DataFrame of numeric columns, or a 2-D dask array. Unlike main, the recipe
does not skip lines with another number of fields or read odd fields as 0: such files fail
in pandas. Infinite or NaN coordinates are refused.
"""

import itertools
import math

import dask
import numpy as np
import pandas as pd

import minkowski

# The engine's end rule allows at most this many passes (measure::kMaxPasses).
MAX_PASSES = 10000

# Sides whose top corner is snapped at one call while the series is looked for: more than
# most series have, few enough to cost nothing when it ends early.
_SIDES_AT_ONCE = 64

# Fibonacci hashing: multiplying by 2^64 / golden ratio spreads neighbouring boxes over
# the buckets, which box indices taken modulo the bucket count would not.
_HASH_MULTIPLIER = np.uint64(0x9E3779B97F4A7C15)


def read_points(paths, blocksize="64MB"):
    """A dask DataFrame of the points in TAB-separated point files (a path, a glob or a list)."""
    import dask.dataframe as dd

    return dd.read_csv(
        paths, sep="\t", header=None, dtype="float64", blocksize=blocksize, float_precision="round_trip"
    )


def _partitions(data):
    """The data as a list of delayed n x d float64 arrays, one per partition."""
    import dask.array as da
    import dask.dataframe as dd

    if isinstance(data, (str, list, tuple)):
        data = read_points(data)
    if isinstance(data, dd.DataFrame):
        return [dask.delayed(_frame_values)(part) for part in data.to_delayed()]
    if isinstance(data, da.Array):
        if data.ndim != 2:
            raise ValueError("points must be a 2-D array (n points x d coordinates)")
        return list(data.rechunk({1: -1}).to_delayed().ravel())
    raise TypeError("data must be point file paths, a dask DataFrame or a 2-D dask array")


def _frame_values(frame):
    return np.ascontiguousarray(frame.to_numpy(dtype=np.float64))


def _extent(points):
    if points.ndim != 2 or points.shape[1] == 0:
        raise ValueError("points must be a 2-D array (n points x d coordinates)")
    if len(points) == 0:
        return None
    if not np.isfinite(points).all():
        raise ValueError("the points hold infinite or NaN coordinates")
    return points.min(axis=0), points.max(axis=0), len(points)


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
    """Per side, the per-coordinate index counts when the box's indices fit one int64 key
    in mixed radix; else None (the boxes are then kept as rows of indices)."""
    radices = []
    for row in corners:
        indices = [int(k) for k in row]
        # A negative index is the engine's mark of a quotient beyond the 64-bit range.
        fits = min(indices) >= 0 and math.prod(k + 1 for k in indices) < 2**63
        radices.append([k + 1 for k in indices] if fits else None)
    return radices


def _bucket_of(boxes, buckets):
    columns = boxes.reshape(len(boxes), -1).view(np.uint64)
    hashed = np.zeros(len(boxes), dtype=np.uint64)
    for column in range(columns.shape[1]):
        hashed = (hashed ^ columns[:, column]) * _HASH_MULTIPLIER
    # A small integer type lets the stable argsort below be a radix sort.
    return ((hashed >> np.uint64(32)) % np.uint64(buckets)).astype(np.uint16)


def _distinct(boxes):
    """The distinct boxes: packed keys by hashing (pandas.unique), rows of indices sorted."""
    return pd.unique(boxes) if boxes.ndim == 1 else np.unique(boxes, axis=0)


def _partition_boxes(points, origin, sides, radices, buckets):
    """For each side, the partition's distinct boxes split into buckets: a list (per side)
    of lists (per bucket) of arrays."""
    result = []
    if len(points) == 0:
        for sizes in radices:
            empty = np.empty((0,) if sizes is not None else (0, points.shape[1]), dtype=np.int64)
            result.append([empty] * buckets)
        return result
    for side, sizes in zip(sides, radices):
        if sizes is None:
            keys = minkowski.box_keys(points, side, origin)
        else:
            keys = minkowski.packed_box_keys(points, side, origin, sizes)
        boxes = _distinct(keys)
        bucket = _bucket_of(boxes, buckets)
        order = np.argsort(bucket, kind="stable")
        ends = np.searchsorted(bucket[order], np.arange(1, buckets, dtype=np.uint16))
        result.append(np.split(boxes[order], ends))
    return result


def _bucket_count(*pieces):
    return len(_distinct(np.concatenate(pieces)))


def _pick(partition_boxes, side, bucket):
    return partition_boxes[side][bucket]


def box_counts(data, eps=1.0, factor=2.0, buckets=None):
    """(eps, N) arrays over the whole data set, as minkowski.box_counts gives for the same
    points in one array. buckets: how many pieces the boxes of one side are spread over
    (default: the number of partitions, at most 64; no more than 65536); more buckets, less memory per task.
    Runs on the current Dask scheduler (a distributed Client when one is made)."""
    sides, counts, _ = _counted(data, eps, factor, buckets)
    return sides, counts


def _counted(data, eps, factor, buckets):
    """box_counts' (eps, N) and the points' number of coordinates."""
    if not (eps > 0.0) or not math.isfinite(eps):
        raise ValueError("eps must be finite and positive")
    if not (factor > 1.0) or not math.isfinite(factor):
        raise ValueError("factor must be finite and greater than 1")
    parts = _partitions(data)
    extents = [e for e in dask.compute(*[dask.delayed(_extent)(p) for p in parts]) if e is not None]
    if not extents:
        raise ValueError("no points")
    if len({len(e[0]) for e in extents}) != 1:
        raise ValueError("the partitions have different numbers of coordinates")
    origin = np.min([e[0] for e in extents], axis=0)
    top = np.max([e[1] for e in extents], axis=0)

    sides, corners = _sides(origin, top, float(eps), float(factor))
    radices = _radices(corners)
    if buckets is None:
        buckets = max(1, min(len(parts), 64))
    if not 1 <= buckets <= 65536:
        raise ValueError("buckets must be from 1 to 65536")
    boxes = [dask.delayed(_partition_boxes)(p, origin, sides, radices, buckets) for p in parts]
    per_bucket = [
        [dask.delayed(_bucket_count)(*[dask.delayed(_pick)(b, s, k) for b in boxes]) for k in range(buckets)]
        for s in range(len(sides))
    ]
    counts = [sum(c) for c in dask.compute(*per_bucket)]
    return np.array(sides, dtype=np.float64), np.array(counts, dtype=np.int64), len(origin)


def dimension(data, eps=1.0, factor=2.0, buckets=None):
    """box_counts, then minkowski.fit: the engine's slope, the scaling range and its fit."""
    sides, counts, columns = _counted(data, eps, factor, buckets)
    return minkowski.fit(sides, counts, dimensions=columns)
