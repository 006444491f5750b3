# SPDX-License-Identifier: GPL-2.0-or-later
"""compare_python.py FILE...: measures each FILE through the Python module minkowski (the one
on PYTHONPATH) and prints every value, or the exception each call raises, for
scripts/compare-builds.sh to compare between two builds."""

import hashlib
import sys

import numpy as np

import minkowski

sys.stdout.reconfigure(errors="surrogateescape")  # file names that are not UTF-8, as they are
np.set_printoptions(threshold=sys.maxsize, precision=17, floatmode="unique")


def show(value):
    """A value as text, arrays in full (big ones by their digest)."""
    if isinstance(value, np.ndarray):
        if value.size > 4096:
            digest = hashlib.sha256(np.ascontiguousarray(value).tobytes()).hexdigest()
            return f"array {value.dtype} {value.shape} sha256 {digest}"
        return f"array {value.dtype} {value.shape} {value.tolist()!r}"
    if isinstance(value, (tuple, list)):
        return "(" + ", ".join(show(v) for v in value) + ")"
    if isinstance(value, dict):
        return "{" + ", ".join(f"{k!r}: {show(v)}" for k, v in sorted(value.items())) + "}"
    return repr(value)


def dimension_fields(result):
    names = ["eps", "counts", "mean_counts", "offsets", "points", "engine_slope", "range_eps",
             "slope", "self_similar", "dq", "lacunarity"]
    lines = [f"  {name} = {show(getattr(result, name))}" for name in names]
    r = result.range
    if r is not None:
        for name in ["first", "last", "slope", "r2", "interval", "fit_slope", "median_slope",
                     "automatic"]:
            lines.append(f"  range.{name} = {show(getattr(r, name))}")
    else:
        lines.append("  range = None")
    return "\n".join(lines)


def attempt(label, call):
    try:
        value = call()
    except Exception as error:  # every failure is a result to compare
        print(f"{label}: {type(error).__name__}: {error}")
        return None
    if isinstance(value, minkowski.Dimension):
        print(f"{label}:\n{dimension_fields(value)}")
    else:
        print(f"{label}: {show(value)}")
    return value


def measure(path):
    print(f"== {path}")
    attempt("dimension", lambda: minkowski.dimension(path))
    attempt("dimension offsets=16 dq lacunarity",
            lambda: minkowski.dimension(path, offsets=16, dq=[0, 1, 2], lacunarity=True))
    attempt("dimension offsets=16 dq", lambda: minkowski.dimension(path, offsets=16, dq=[0, 1, 2]))
    attempt("dimension eps=0.3 factor=1.5", lambda: minkowski.dimension(path, eps=0.3, factor=1.5))
    mask = attempt("picture_mask", lambda: minkowski.picture_mask(path))
    if mask is not None:
        attempt("dimension(mask)", lambda: minkowski.dimension(mask))
    points = attempt("picture_points", lambda: minkowski.picture_points(path))
    if points is not None:
        attempt("box_counts(points)", lambda: minkowski.box_counts(points))
        attempt("box_counts(points) offsets=4 mean",
                lambda: minkowski.box_counts(points, eps=0.5, offsets=4, mean=True))


for name in sys.argv[1:]:
    measure(name)
    sys.stdout.flush()
