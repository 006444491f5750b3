# SPDX-License-Identifier: GPL-2.0-or-later
"""minkowski.box_counts against the plain numpy counter, side by side in one run.

The numpy counter is the usual notebook one: at each side, floor keys of (x - origin) / side
and np.unique over the rows. Both count the same series of sides (the engine's, from eps
until one box) on the same 1M x 3 random float64 points; the best of several runs is kept.

    cmake --build build --target minkowski
    PYTHONPATH=build/python python3 bench/py_box_counts.py [--points 1000000] [--eps 0.001]
or: cmake --build build --target python_bench
"""
import argparse
import time

import numpy as np

import minkowski


def numpy_counts(points, sides):
    origin = points.min(axis=0)
    return np.array(
        [len(np.unique(np.floor((points - origin) / side).astype(np.int64), axis=0)) for side in sides]
    )


def numpy_packed_counts(points, sides):
    """A faster numpy counter: the row of floor keys packed into one int64 (mixed radix),
    then np.unique on a flat array."""
    origin = points.min(axis=0)
    counts = []
    for side in sides:
        keys = np.floor((points - origin) / side).astype(np.int64)
        sizes = keys.max(axis=0) + 1
        packed = keys[:, 0].copy()
        for column in range(1, keys.shape[1]):
            packed = packed * sizes[column] + keys[:, column]
        counts.append(len(np.unique(packed)))
    return np.array(counts)


def best_of(runs, call):
    times = []
    for _ in range(runs):
        started = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - started)
    return min(times), result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--points", type=int, default=1_000_000)
    parser.add_argument("--dims", type=int, default=3)
    parser.add_argument("--eps", type=float, default=0.001)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    points = np.random.default_rng(1).random((args.points, args.dims))
    engine_time, (sides, counts) = best_of(args.runs, lambda: minkowski.box_counts(points, args.eps))
    numpy_time, numpy_n = best_of(args.runs, lambda: numpy_counts(points, sides))
    packed_time, packed_n = best_of(args.runs, lambda: numpy_packed_counts(points, sides))
    assert (packed_n == numpy_n).all()
    differ = int((numpy_n != counts).sum())
    print(f"{args.points} x {args.dims} random points, eps {args.eps}: {len(sides)} sides")
    print(f"  minkowski.box_counts  {engine_time:8.3f} s (best of {args.runs})")
    print(f"  numpy np.unique       {numpy_time:8.3f} s (best of {args.runs})")
    print(f"  numpy packed keys     {packed_time:8.3f} s (best of {args.runs})")
    print(f"  speed-up              {numpy_time / engine_time:8.1f} x over np.unique of rows, "
          f"{packed_time / engine_time:.1f} x over packed keys")
    # Plain floor puts a quotient just below a whole number (within 2^-11) in the box below;
    # the engine's snapping puts it in the box of the whole number, so a few counts differ.
    print(f"  sides where numpy's counts differ from the engine's (no snapping): {differ} of {len(sides)}")


if __name__ == "__main__":
    main()
