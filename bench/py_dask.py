# SPDX-License-Identifier: GPL-2.0-or-later
"""The Dask recipe on random points: time, processor time and peak memory per worker, the
shuffle's volume, and the same points counted in one process beside it.

Random float64 points are generated in chunks on the workers (nothing stored), or with --npy
written once into .npy chunk files in a folder (one seed a chunk) and read from there (binary
input, as a user would hand it over). They are counted with minkowski_dask.box_counts; the peak resident memory
and the processor seconds of every worker process are read at the end. --compare then counts
the same points in this process with minkowski.box_counts (the whole array in memory:
8 x points x dims bytes), checks that the counts are equal and prints the processor time per
point of both.

    cmake --build build --target minkowski
    PYTHONPATH=build/python python3 bench/py_dask.py --points 1e8 --npy /tmp/points --compare
    PYTHONPATH=build/python python3 bench/py_dask.py --scheduler tcp://host:8786   # a real cluster
"""
import argparse
import os
import resource
import time

import dask.array as da
import numpy as np
from distributed import Client, LocalCluster

import minkowski
import minkowski_dask


def usage():
    """This process's peak resident memory in bytes and its processor seconds so far."""
    own = resource.getrusage(resource.RUSAGE_SELF)
    return own.ru_maxrss * 1024, own.ru_utime + own.ru_stime


def processor_seconds():
    own = resource.getrusage(resource.RUSAGE_SELF)
    return own.ru_utime + own.ru_stime


def npy_chunks(folder, n, dims, chunk):
    """The random points as .npy files of chunk rows in folder, written when not there yet
    (the same seed as the generated points)."""
    os.makedirs(folder, exist_ok=True)
    paths = []
    for i, first in enumerate(range(0, n, chunk)):
        path = os.path.join(folder, f"points-{n}-{dims}-{chunk}-{i:05d}.npy")
        if not os.path.exists(path):
            np.save(path, np.random.default_rng([16, i]).random((min(chunk, n - first), dims)))
        paths.append(path)
    return paths


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--points", type=float, default=1e8)
    parser.add_argument("--dims", type=int, default=3)
    parser.add_argument("--eps", type=float, default=1e-3)
    parser.add_argument("--chunk", type=int, default=2_000_000, help="points per partition")
    parser.add_argument("--buckets", type=int, default=16)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--npy", metavar="FOLDER", help="read the points from .npy chunks in this folder")
    parser.add_argument("--scheduler", help="address of a running scheduler; else a LocalCluster")
    parser.add_argument("--progress", action="store_true", help="show the progress of each pass")
    parser.add_argument("--compare", action="store_true", help="also count in one process and compare")
    args = parser.parse_args()
    n = int(args.points)

    if args.npy:
        points = minkowski_dask.read_points(npy_chunks(args.npy, n, args.dims, args.chunk), rows=args.chunk)
        source = f"from .npy chunks in {args.npy}"
    else:
        points = da.random.RandomState(16).random_sample((n, args.dims), chunks=(args.chunk, args.dims))
        source = "generated on the workers"

    cluster = None
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True, dashboard_address=":0")
        client = Client(cluster)
    idle = client.run(usage)

    started = time.perf_counter()
    volume = {}
    sides, counts = minkowski_dask.box_counts(
        points, eps=args.eps, buckets=args.buckets, progress=args.progress, volume=volume
    )
    took = time.perf_counter() - started
    peaks = client.run(usage)
    workers = len(client.scheduler_info()["workers"])
    client.close()
    if cluster is not None:
        cluster.close()

    partitions = points.numblocks[0]
    print(f"{n} x {args.dims} random points {source}, {partitions} partitions of {args.chunk}, "
          f"eps {args.eps}, {args.buckets} buckets, {workers} workers of one thread")
    print(f"  time {took:.1f} s")
    worker_cpu = 0.0
    for worker in sorted(peaks):
        rss, cpu = peaks[worker]
        worker_cpu += cpu - idle[worker][1]
        print(f"  worker {worker}: peak RSS {rss / 2**20:.0f} MiB (at start {idle[worker][0] / 2**20:.0f} MiB), "
              f"{cpu - idle[worker][1]:.1f} processor seconds")
    print(f"  processor time {worker_cpu:.1f} s, {worker_cpu / n * 1e6:.3f} us a point for {len(sides)} sides")
    for side, count in zip(sides, counts):
        print(f"  eps {side:<10.6g} N {count:>12d}")
    print(f"  shuffle: {volume['boxes']} boxes in {volume['bytes'] / 2**20:.1f} MiB "
          f"({volume['bytes'] / max(1, volume['boxes']):.2f} bytes a box); lower bound {volume['distinct']} "
          f"distinct boxes ({volume['distinct'] * 8 / 2**20:.1f} MiB as 8-byte keys): "
          f"{volume['boxes'] / volume['distinct']:.2f} x the boxes, "
          f"{volume['bytes'] / (8 * volume['distinct']):.2f} x the bytes")
    if args.compare:
        whole = points.compute(scheduler="synchronous")
        started, cpu = time.perf_counter(), processor_seconds()
        local_sides, local_counts = minkowski.box_counts(whole, args.eps)
        wall, cpu = time.perf_counter() - started, processor_seconds() - cpu
        equal = np.array_equal(local_counts, counts) and np.array_equal(local_sides, sides)
        print(f"  one process: {wall:.1f} s, {cpu:.1f} processor seconds, {cpu / n * 1e6:.3f} us a point; "
              f"counts equal: {equal}; the recipe's processor time {worker_cpu / cpu:.2f} x")


if __name__ == "__main__":
    main()
