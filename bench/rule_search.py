# SPDX-License-Identifier: GPL-2.0-or-later
"""Tries a family of scaling-range rules on the whole set of known fractals at once.

Each rule is applied to every picture alike and scored as bench/accuracy.sh scores the
library's rule: the median and the largest |error| over the deterministic fractals of at least
729 px, with 16 grid offsets. The family:

  side series   factor 2 alone, or the estimates of several series (factors 2, 3, 5, sqrt 2,
                2^(1/3), 1.5, 2.5) combined by their median or mean;
  counts        the least over the offsets, their mean, or the geometric mean of the two;
  bounds        the fewest boxes (12, 24, 48, 96) and the finest share (15%, 20%, 30%, 50%);
  slope         the median over sub-ranges of three passes or more, or least squares.

Pictures whose counts show exact self-similarity over the scaling range (boxdim's check,
analysis/self_similarity.h) take that dimension under every rule, as boxdim does;
--without-self-similarity tries the rules on every picture instead.

The library's own rule is the row "2 / least / 48 / 0.3 / lsq"; it is printed first, so a
change to the scoring shows as a change in that row against bench/accuracy.sh.

    cmake --build build --target accuracy
    python3 bench/rule_search.py [--build build] [--top 15] [--without-self-similarity]
"""
import argparse
import csv
import itertools
import math
import os
import subprocess
import tempfile
from collections import OrderedDict

import numpy as np

FACTORS = OrderedDict(
    [("2", 2.0), ("3", 3.0), ("5", 5.0), ("1.41", math.sqrt(2.0)), ("1.26", 2.0 ** (1 / 3)), ("1.5", 1.5),
     ("2.5", 2.5)]
)
COMBINATIONS = [
    ("2",), ("1.41",), ("1.26",), ("2", "3"), ("2", "1.41"), ("2", "1.26"), ("2", "3", "1.41"),
    ("2", "3", "1.26"), ("2", "3", "5"), ("2", "3", "1.5"), ("2", "3", "5", "1.41"),
    ("2", "1.5", "2.5", "3", "1.41"),
]


def load_series(build, factor, offsets):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "passes.csv")
        subprocess.run(
            [os.path.join(build, "bin", "accuracy"), "--offsets", str(offsets), "--factor", repr(factor), "--passes",
             path],
            check=True, stdout=subprocess.DEVNULL)
        pictures = OrderedDict()
        with open(path, newline="") as f:
            for row in csv.DictReader(f):
                p = pictures.setdefault(row["picture"], {
                    "exact": float(row["exact"]), "counted": row["deterministic"] == "1" and int(row["size"]) >= 729,
                    "eps": [], "least": [], "mean": [], "self_similar": float(row["self_similar"])})
                p["eps"].append(float(row["eps"]))
                p["least"].append(float(row["boxes"]))
                p["mean"].append(float(row["mean_boxes"]))
        return pictures


def slope(x, y):
    xm = x.mean()
    return float(((x - xm) * (y - y.mean())).sum() / ((x - xm) ** 2).sum())


def estimate(p, counts, fewest, share, how, self_similarity=True):
    """The library's window (and its fallback to every pass with N > 1), then the slope."""
    if self_similarity and math.isfinite(p["self_similar"]):
        return p["self_similar"]
    least = np.array(p["least"])
    taken = [i for i, n in enumerate(least) if n >= fewest and n > 1 and n <= share * least[0]]
    if len(taken) < 3 or taken[-1] - taken[0] < 2:
        taken = [i for i, n in enumerate(least) if n > 1]
        if len(taken) < 2:
            return None
    a, b = taken[0], taken[-1]
    if counts == "least":
        y = np.log(least)
    elif counts == "mean":
        y = np.log(np.array(p["mean"]))
    else:
        y = 0.5 * (np.log(least) + np.log(np.array(p["mean"])))
    x = -np.log(np.array(p["eps"]))
    if how == "lsq" or b - a < 2:
        return slope(x[a:b + 1], y[a:b + 1])
    slopes = [slope(x[i:j + 1], y[i:j + 1]) for i in range(a, b + 1) for j in range(i + 2, b + 1)]
    return float(np.median(slopes))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--offsets", type=int, default=16)
    parser.add_argument("--top", type=int, default=15)
    parser.add_argument("--without-self-similarity", action="store_true")
    args = parser.parse_args()

    series = {name: load_series(args.build, factor, args.offsets) for name, factor in FACTORS.items()}
    names = list(series["2"].keys())
    counted = [n for n in names if series["2"][n]["counted"]]
    cache = {}
    for name, counts, fewest, share, how in itertools.product(
            FACTORS, ("least", "mean", "geometric"), (12, 24, 48, 96), (0.15, 0.2, 0.3, 0.5), ("median", "lsq")):
        cache[(name, counts, fewest, share, how)] = {
            n: estimate(series[name][n], counts, fewest, share, how, not args.without_self_similarity)
            for n in names}

    rows = []
    for combination, counts, fewest, share, how, combine in itertools.product(
            COMBINATIONS, ("least", "mean", "geometric"), (12, 24, 48, 96), (0.15, 0.2, 0.3, 0.5),
            ("median", "lsq"), (np.median, np.mean)):
        if len(combination) == 1 and combine is np.mean:
            continue
        errors = []
        worst = ""
        for n in counted:
            values = [cache[(c, counts, fewest, share, how)][n] for c in combination]
            values = [v for v in values if v is not None]
            exact = series["2"][n]["exact"]
            error = abs(float(combine(values)) - exact) / exact * 100 if values else math.inf
            if not errors or error > max(errors):
                worst = n
            errors.append(error)
        label = "%s / %s / %d / %.2g / %s%s" % (
            "+".join(combination), counts, fewest, share, how,
            "" if len(combination) == 1 else " / " + combine.__name__ + " of the series")
        rows.append((max(errors), float(np.median(errors)), label, worst))

    print("%d rules, each on %d pictures (deterministic, at least 729 px), %d offsets" % (
        len(rows), len(counted), args.offsets))
    print("columns: largest |error|, median |error|, rule (series / counts / fewest / share / slope), "
          "the picture with the largest error")
    library = [r for r in rows if r[2] == "2 / least / 48 / 0.3 / lsq"][0]
    print("the library's rule:   %5.2f%%  %5.2f%%  %s  (%s)" % library)
    print("\nthe %d with the smallest largest error:" % args.top)
    for r in sorted(rows)[:args.top]:
        print("  %5.2f%%  %5.2f%%  %s  (%s)" % r)
    within = sorted(r for r in rows if r[1] <= 0.5)
    print("\nthe %d with the smallest largest error among those with a median of at most 0.5%%:" % args.top)
    for r in within[:args.top]:
        print("  %5.2f%%  %5.2f%%  %s  (%s)" % r)
    meets = [r for r in rows if r[0] <= 1.5 and r[1] <= 0.5]
    print("\nrules meeting both targets (median at most 0.5%%, largest at most 1.5%%): %d" % len(meets))


if __name__ == "__main__":
    main()
