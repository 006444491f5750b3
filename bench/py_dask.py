# SPDX-License-Identifier: GPL-2.0-or-later
"""The Dask recipe on generated points: time and peak memory per worker.

Random float64 points are generated in chunks on the workers (nothing is stored), counted with
minkowski_dask.box_counts, and the peak resident memory of every worker process is read at
the end. --compare also counts the same points in one process with minkowski.box_counts and
checks that the counts are equal (needs the whole array in memory: 8 x points x dims bytes).

    cmake --build build --target minkowski
    PYTHONPATH=build/python python3 bench/py_dask.py --points 100000000
    PYTHONPATH=build/python python3 bench/py_dask.py --scheduler tcp://host:8786   # a real cluster
"""
import argparse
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--points", type=float, default=1e8)
    parser.add_argument("--dims", type=int, default=3)
    parser.add_argument("--eps", type=float, default=1e-3)
    parser.add_argument("--chunk", type=int, default=2_000_000, help="points per partition")
    parser.add_argument("--buckets", type=int, default=16)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--scheduler", help="address of a running scheduler; else a LocalCluster")
    parser.add_argument("--compare", action="store_true", help="also count in one process and compare")
    args = parser.parse_args()
    n = int(args.points)

    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True, dashboard_address=":0")
        client = Client(cluster)
    idle = client.run(usage)

    points = da.random.RandomState(16).random_sample((n, args.dims), chunks=(args.chunk, args.dims))
    started = time.perf_counter()
    sides, counts = minkowski_dask.box_counts(points, eps=args.eps, buckets=args.buckets)
    took = time.perf_counter() - started
    peaks = client.run(usage)

    partitions = points.numblocks[0]
    print(f"{n} x {args.dims} random points in {partitions} partitions of {args.chunk}, eps {args.eps}, "
          f"{args.buckets} buckets, {len(client.scheduler_info()['workers'])} workers")
    print(f"  time {took:.1f} s")
    for worker in sorted(peaks):
        rss, cpu = peaks[worker]
        print(f"  worker {worker}: peak RSS {rss / 2**20:.0f} MiB (at start {idle[worker][0] / 2**20:.0f} MiB), "
              f"{cpu - idle[worker][1]:.1f} processor seconds")
    key_bytes = 8
    for side, count in zip(sides, counts):
        print(f"  eps {side:<10.6g} N {count:>12d}  distinct boxes {count * key_bytes / 2**20:9.1f} MiB as packed keys")
    if args.compare:
        whole = points.compute()
        started = time.perf_counter()
        local_sides, local_counts = minkowski.box_counts(whole, args.eps)
        print(f"  one process: {time.perf_counter() - started:.1f} s, counts equal: "
              f"{np.array_equal(local_counts, counts) and np.array_equal(local_sides, sides)}")
    client.close()


if __name__ == "__main__":
    main()
