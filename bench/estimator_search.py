# SPDX-License-Identifier: GPL-2.0-or-later
"""Measures candidate box-counting estimators on the whole set of known sets, both parts.

Research, not product code: every candidate is applied to every picture alike (no rule per
case) and scored against the targets the accuracy bench quotes:

  not aligned   median |error| <= 0.6%, largest <= 3%, closer than the fixed-box baseline on
                3 of 4 pictures;
  aligned       (exact self-similarity not used) median <= 0.5%, largest <= 1.5%;
  dimension 1 and 2 sets within 1%; interval coverage >= 90%, median width <= 0.10.

The counts come from bench/accuracy (--passes): every pass's least count over 16 grid origins,
their mean, and the count at the engine's origin, for sides growing by 2 and by 2^(1/4).
Candidates (x = -ln side, y = ln N):

  ours          boxdim's range_slope today (from the bench), its interval
  fixed         the baseline: least squares over sides 2-64 at the engine's origin
  fixed-mean    the same sides, counts averaged over the 16 origins
  fixed-q-mean  sides 2-64 growing by 2^(1/4) (21 passes), averaged counts
  fine-N        sides from 2 up to the largest with a mean count of at least N, 2^(1/4) series
  plateau       the longest window (>= 2 octaves, sides >= 2, mean count >= 64) whose local
                slopes (over one octave) stay within +-tol of their median; least squares over it
  ensemble      the median of least-squares slopes over every window of >= 2 octaves with
                first side in 2..8 and last side where the mean count is >= 64; interval: the
                windows' 10-90% spread, widened by the regression's 95% half-width
  edge          N = a side^-D + b side^-1 fitted to the averaged counts over sides 2-64
                (2^(1/4) series): a box-count with a one-dimensional edge term, the finite-size
                correction of dense sets and of graphs at finite resolution; D by a scan of
                0.0005 steps, a and b by linear least squares of the relative residuals
  edge-N        the same with the top side as fine-N
  edge|R        the edge fit guarded (D in [1, 2]; the edge term b >= 0 and at most half the
                count at side 2) and taken only where D >= 1.3 (the edge term's exponent 1 is
                then told apart) and D is at least the plain least squares over the same
                passes; elsewhere the rule R (ours: boxdim's range slope; fixed-q; plateau)
  steiner|ours  N = side^-D (a + b side), the edge term one dimension below D, guarded alike
  edge|ours+hull  edge|ours, its interval the hull of the edge fit's band (D whose residual is
                at most twice the best), the fallback's interval and the Steiner fit's band
  edge|fine     the rule chosen, measure::estimateGridFree (grid_free below): on the factor-2
                series averaged over 16 origins, the edge fit over sides 2-64 (passes with >= 16
                boxes), admissible as in edge|R, and the fine fit N = a side^-D - e side^-(D+1),
                e >= 0, over every pass with >= 40 boxes from side 1 (a power law less a
                pixel-scale term). The edge fit is taken when admissible and its mean squared
                relative residual per pass is at most the fine fit's; else the fine fit.
                Interval: the D whose residual is at most 6 x the best, at least +-0.015; on the
                edge fit (drift) down to the least local slope and the plain slope; where the
                fine fit wins over an admissible edge fit, widened to hold the edge fit's
                interval. "C++ grid-free" / "C++ one origin" are the product function's own
                figures from bench/accuracy (they agree with these to the bit)
  edge|fine-one   the same at the engine's origin only (no offsets); -least: the least count of
                the 16; -q: sides by 2^(1/4); -32/-48/-64: the fine fit's fewest boxes; -ratio2:
                the edge fit taken up to twice the fine fit's residual; -nohull: the fine fit's
                interval alone; edgefirst|fine: the rule before (the edge fit whenever
                admissible, fine fit over >= 64 boxes), -40 with >= 40; edge32: the edge fit to
                side 32; -band4: interval residual 4 x; edge1.2/1.4: where the edge fit is
                admissible

What the chosen rule gives (not aligned | aligned without self-similarity: median / largest
|error|, closer than the fixed boxes, interval held, median width, dimension 1 and 2 largest):
  edge|fine          0.28% / 2.47%, 42/54, 51/54, 0.043, 0.90% | 0.41% / 1.43%, 31/32, 0.058, 0.60%
  edge|fine-unweighted (the fine fit's passes alike)
                     0.22% / 2.47%, 43/54, 52/54, 0.045, 0.90% | 0.37% / 1.58%, 31/32, 0.060, 0.70%
  edge|fine-w-0.15   0.26% / 2.47%, 43/54, 52/54, 0.044, 0.90% | 0.36% / 1.51%, 31/32, 0.059, 0.55%
  edge|fine-w-0.35   0.30% / 2.47%, 42/54, 51/54, 0.043, 0.95% | 0.48% / 1.47%, 31/32, 0.056, 0.60%
The fine fit weighs each pass's squared relative residual by N^-1/4 (over the passes' mean):
every target holds for exponents from -0.2 to -0.35 (-0.1: aligned largest 1.51%, -0.4:
1.55%; positive exponents, the weights of counting noise, take the aligned median to 0.49% at
+0.25 and 0.66% at +0.5). The figures below for the dilation fit are without these weights:
  edge|fine-nodense  0.24% / 2.47%, 43/54, 52/54, 0.045, 0.90% | 0.58% / 1.97%, 31/32, 0.060, 0.70%
  edge|fine-dense1.6 0.22% / 2.88%, 42/54, 52/54, 0.051, 0.90% | 0.37% / 1.58%, 31/32, 0.060, 0.70%
  edge|fine-dense1.8 0.24% / 2.47%, 43/54, 52/54, 0.045, 0.90% | 0.36% / 1.58%, 31/32, 0.060, 0.70%
The dilation fit of dense sets (edge|fine against edge|fine-nodense) takes the aligned carpets
from -1.7%..-2.0% to within 0.31%; its threshold 1.7 sits in the range 1.7-1.85 where the figures
hold (1.6 takes koch80 to the dilation fit, +2.9%). Also measured and left: the shift t free in
the edge fit over every set (curves and sparse dusts trade t against D: +3% to +100%); the
shifted power law alone in place of the fine fit (median 0.69% / 1.08%); shifts in steps of 0.1
(medians 0.26% / 0.41%); the fine fit's fewest boxes at 32 (aligned largest 1.27%, as
random6of16-1024's 34 boxes at side 64 join, but line-838 -1.15%). Below, the figures before
the dilation fit:
  edge|fine          0.24% / 2.47%, 43/54, 52/54, 0.045, 0.90% | 0.58% / 1.97%, 31/32, 0.060, 0.70%
  edge|fine-one      0.60% / 5.02%, 39/54, 51/54, 0.064, 3.95% | 1.17% / 11.30%, 31/32, 0.113, 4.05%
  edge|fine-64       0.18% / 2.47%, 47/54, 52/54, 0.045, 0.90% | 0.73% / 1.97%, 31/32, 0.056, 1.40%
  edge|fine-64-one   0.45% / 5.02%, 44/54, 52/54, 0.065, 3.95% | 0.84% / 11.30%, 31/32, 0.113, 4.05%
  edge|fine-32       0.22% / 2.47%, 43/54, 52/54, 0.045, 1.15% | 0.65% / 1.97%, 31/32, 0.060, 0.70%
  edge|fine-nohull   0.24% / 2.47%, 43/54, 52/54, 0.045, 0.90% | 0.58% / 1.97%, 30/32, 0.057, 0.70%
  edge|fine-q        0.16% / 2.60%, 45/54, 51/54, 0.056, 1.00% | 0.52% / 1.88%, 32/32, 0.074, 0.45%
  edgefirst|fine     0.18% / 2.47%, 47/54, 52/54, 0.045, 0.90% | 0.73% / 2.53%, 31/32, 0.056, 1.40%
  edgefirst|fine-one 0.45% / 5.02%, 45/54, 52/54, 0.065, 3.95% | 1.09% / 11.30%, 31/32, 0.113, 4.05%
With offsets every figure is at least as good as without. The choice by residual moves two
pictures to the fine fit (the aligned sausages of 1024 and 2500 px, -2.5% -> -1.3% and -1.2%
-> -0.4%, their intervals kept by the edge fit's), and the fewest boxes of 40 take the digital
lines at 45 degrees from +1.4% to +0.7% (36-44 boxes give the lines the same; 32 puts line-838
at -1.15%) at the cost of 47 -> 43 of 54 closer than the fixed boxes. Also measured and left (whole set, with the
choice by residual; aligned median / largest / dimension 1 and 2): weighting the passes by
N^alpha, alpha -0.25..0.5 (alpha < 0 takes the aligned median to 0.53% but its largest to 2.6%,
alpha > 0 the reverse); a second pixel-scale term -e2 side^-(D+2) (the lines within 0.1% but
random7of9 and the carpets to -2%, line-838 -1.3%); a constant term in the fine fit (largest
3.7-5.6%); the fine fit from side 2 (not-aligned dimension 1 and 2 at 1.2%); one fit of power
law, edge term and pixel-scale term together, with or without a constant (median 0.3-1.3% not
aligned, largest 3.3-5.6% aligned); the counts as a dilation, N = a (side - 1)^(2-D) / side^2
with edge terms (trades them against the power law at D = 1 and 2: errors of 10-100%); the edge
fit to side 128 or with a constant term (the carpets stay at -1.4% to -2.4%). Left over: the
aligned carpets (-1.7% to -2.0%): their mean counts over the origins are those of the set
dilated by the box (a 729-px carpet computed so gives the local slopes to within 0.006 of the
measured ones), and over sides 2^k the largest local slope of that dilation is 1.858 at 729 px
(-1.8%; measured 1.861, -1.7%) and 1.875 at 2187 px (-0.9%): on carpet-729 no window of these
passes comes within 1.5% of the exact value, so the aligned largest-error target is out of
reach of any rule that does not extrapolate past the local slopes. Also random6of16-1024 (-1.6%), the Brownian graphs (-2.5%, -2.1%, outside their
intervals).

Before it, on the set of this commit (54 placed pictures, 32 aligned; not aligned median /
largest |error|, closer than the baseline, interval held, median width):
  ours            1.03% / 4.70%, 21 of 54, 29 of 54, 0.050
  fixed (2-64)    0.93% / 4.54%
  plateau-0.02    0.77% / 4.59%, 34 of 54, 32 of 54, 0.030
  edge|ours       0.47% / 4.70%, 40 of 54, 46 of 54, 0.027; aligned (self-similarity not used)
                  1.16% / 10.95% as ours, carpets 1.5-1.8% low (ours 0.5-1.3%); dimension 1
                  and 2: 4.70% (a short line, where ours falls back to every pass), every
                  filled shape within 0.01%, the Weierstrass graphs within 1.5%
  edge|ours+hull  the same estimates, interval width 0.030, held on 46 of 54
  steiner|ours    0.66% / 4.70%, 37 of 54, 29 of 54
Where the local slopes drift (graphs, filled shapes, the turned carpet) a one-dimensional
edge term explains the counts: the fit with it lands within 0.2% on every filled shape and
within 1.5% on the Weierstrass graphs, which the plain fits miss by 2-5%. Unguarded, it
trades the edge term against the power law on curves and sparse dusts (errors of 5-120%).
More sides per octave (2^(1/4)) and counts averaged over offsets do not help alone; on the
aligned part they cost 2-3% (sides that are not whole powers of two cut the grid's cells).
The worst remaining pictures are the Brownian graphs (-1% to -5% under every rule: the edge
term helps them least), a line of 838 px (ours falls back to every pass, -4.7%) and a blob's
outline of 833 px (+3.2%), both of which the plateau rule gets within 0.2% and 4.6%.

    cmake --build build --target accuracy
    /usr/bin/python3 bench/estimator_search.py [--build build] [--table NAME ...]
"""
import argparse
import csv
import math
import os
import subprocess
import tempfile
from collections import OrderedDict

import numpy as np

QUARTER = 2 ** 0.25


def load(build, factor):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "passes.csv")
        subprocess.run([os.path.join(build, "bin", "accuracy"), "--factor", repr(factor), "--passes", path],
                       check=True, stdout=subprocess.DEVNULL)
        pictures = OrderedDict()
        with open(path, newline="") as f:
            for row in csv.DictReader(f):
                p = pictures.setdefault(row["picture"], {
                    "exact": float(row["exact"]), "aligned": row["aligned"] == "1", "family": row["family"],
                    "random": row["deterministic"] == "0", "ours": float(row["ours"]),
                    "ours_low": float(row["ours_low"]), "ours_high": float(row["ours_high"]),
                    "ours_fit": float(row["ours_fit"]), "baseline": float(row["baseline"]),
                    "self_similar": math.isfinite(float(row["self_similar"])),
                    "cpp": (float(row["grid_free"]), float(row["grid_free_low"]), float(row["grid_free_high"])),
                    "cpp_one": (float(row["grid_free_one"]), float(row["grid_free_one_low"]),
                                float(row["grid_free_one_high"])),
                    "eps": [], "least": [], "mean": [], "engine": []})
                p["eps"].append(float(row["eps"]))
                p["least"].append(float(row["boxes"]))
                p["mean"].append(float(row["mean_boxes"]))
                p["engine"].append(float(row["engine_boxes"]))
        for p in pictures.values():
            for key in ("eps", "least", "mean", "engine"):
                p[key] = np.array(p[key])
        return pictures


def lsq(x, y):
    """Slope and its 95% half-width (t quantile of the residual degrees of freedom, about 2)."""
    xm = x.mean()
    sxx = ((x - xm) ** 2).sum()
    b = float(((x - xm) * (y - y.mean())).sum() / sxx)
    if len(x) < 3:
        return b, 0.0
    resid = y - y.mean() - b * (x - xm)
    se = math.sqrt(float((resid ** 2).sum()) / (len(x) - 2) / sxx)
    return b, 2.0 * se


def between(p, low, high, counts="mean"):
    keep = (p["eps"] >= low * (1 - 1e-9)) & (p["eps"] <= high * (1 + 1e-9))
    return -np.log(p["eps"][keep]), np.log(p[counts][keep]), p["eps"][keep], p[counts][keep]


def top_side(p, fewest):
    ok = [e for e, n in zip(p["eps"], p["mean"]) if n >= fewest and e >= 2]
    return max(ok) if ok else 8.0


def fixed(p, counts):
    x, y, _, _ = between(p, 2, 64, counts)
    b, h = lsq(x, y)
    return b, b - h, b + h


def fine(p, fewest):
    x, y, _, _ = between(p, 2, max(8.0, top_side(p, fewest)))
    b, h = lsq(x, y)
    return b, b - h, b + h


def local_slopes(x, y, span):
    """Slope over each window of span + 1 passes, placed at its middle."""
    return np.array([lsq(x[i:i + span + 1], y[i:i + span + 1])[0] for i in range(len(x) - span)])


def plateau(p, tol, fewest=64):
    x, y, _, _ = between(p, 2, max(8.0, top_side(p, fewest)))
    span = 4  # one octave of the 2^(1/4) series
    if len(x) < span + 3:
        b, h = lsq(x, y)
        return b, b - h, b + h
    s = local_slopes(x, y, span)
    best = None
    for i in range(len(s)):
        for j in range(i + 4, len(s)):
            window = s[i:j + 1]
            if np.max(np.abs(window - np.median(window))) <= tol:
                if best is None or j - i > best[1] - best[0]:
                    best = (i, j)
    if best is None:
        b, h = lsq(x, y)
        return b, b - h, b + h
    i, j = best
    b, h = lsq(x[i:j + span + 1], y[i:j + span + 1])
    spread = float(np.max(s[i:j + 1]) - np.min(s[i:j + 1]))
    return b, b - h - spread / 2, b + h + spread / 2


def ensemble(p, fewest=64):
    x, y, eps, _ = between(p, 2, max(16.0, top_side(p, fewest)))
    slopes, halves = [], []
    for i in range(len(x)):
        if eps[i] > 8 * (1 + 1e-9):
            break
        for j in range(i + 8, len(x)):  # at least two octaves
            b, h = lsq(x[i:j + 1], y[i:j + 1])
            slopes.append(b)
            halves.append(h)
    if not slopes:
        b, h = lsq(x, y)
        return b, b - h, b + h
    slopes = np.array(slopes)
    m = float(np.median(slopes))
    h = float(np.median(halves))
    return m, float(np.quantile(slopes, 0.1)) - h, float(np.quantile(slopes, 0.9)) + h


def edge(p, high=64.0, low_d=0.8, high_d=2.2, nonnegative=False, steiner=False):
    _, _, eps, n = between(p, 2, high)
    if len(eps) < 4:
        return fixed(p, "mean")
    best = None
    for d in np.arange(low_d, high_d + 1e-9, 0.0005):
        # (a eps^-D + b eps^-1) / N - 1, least squares in (a, b).
        m = np.stack([eps ** -d / n, eps ** -(d - 1 if steiner else 1.0) / n], axis=1)
        coef, _, _, _ = np.linalg.lstsq(m, np.ones_like(n), rcond=None)
        # Guarded: the edge term adds boxes (b >= 0) and is a correction, at most half the
        # count at the finest side; else the plain power law.
        if nonnegative and (coef[1] < 0 or coef[0] * m[0, 0] < 0.5):
            coef = np.array([float((m[:, 0]).sum() / (m[:, 0] ** 2).sum()), 0.0])
        r = float(((m @ coef - 1) ** 2).sum())
        if best is None or r < best[0]:
            best = (r, float(d), float(coef[1]))
    r, d, _ = best
    # The interval: the D whose residual is at most twice the best one's plus a floor.
    limit = 2 * r + 1e-8
    inside = []
    for dd in np.arange(d - 0.2, d + 0.2, 0.001):
        m = np.stack([eps ** -dd / n, eps ** -(dd - 1 if steiner else 1.0) / n], axis=1)
        coef, _, _, _ = np.linalg.lstsq(m, np.ones_like(n), rcond=None)
        if nonnegative and (coef[1] < 0 or coef[0] * m[0, 0] < 0.5):
            coef = np.array([float((m[:, 0]).sum() / (m[:, 0] ** 2).sum()), 0.0])
        if float(((m @ coef - 1) ** 2).sum()) <= limit:
            inside.append(float(dd))
    return d, min(inside + [d]), max(inside + [d])


def guarded(p, fallback):
    """The edge fit (D in [1, 2], edge term b >= 0 and at most half the finest count) where it is identifiable and raises the
    slope: D at least 0.3 above the edge term's 1 and above the plain least squares over the
    same passes; else fallback."""
    d, low, high = edge(p, 64.0, 1.0, 2.0, nonnegative=True)
    plain = fixed(p, "mean")[0]
    if d >= 1.3 and d >= plain:
        return d, low, high
    return fallback


def steiner_guarded(p, fallback):
    """N = side^-D (a + b side), the Steiner-type correction (b >= 0, at most half the count at
    side 2), D in [0.9, 2]; taken where D is at least the plain least squares; else fallback."""
    d, low, high = edge(p, 64.0, 0.9, 2.0, nonnegative=True, steiner=True)
    if d >= fixed(p, "mean")[0]:
        return d, low, high
    return fallback


def hull(p, two_p):
    """edge|ours, its interval the hull of the edge band, the fallback's interval and the
    Steiner fit's band: the spread between admissible models."""
    ours = (two_p["ours_fit"], two_p["ours_low"], two_p["ours_high"])
    d, low, high = guarded(p, ours)
    s, slow, shigh = edge(p, 64.0, 0.9, 2.0, nonnegative=True, steiner=True)
    return d, min(low, slow, d), max(high, shigh, d)


def scan_terms(s, n, lo, hi, exponent, sign, power_share, step=0.0005, weight=0.0):
    """Residuals over the grid D = lo + k step of N = a s^-D + sign c s^-exponent(D), (a, c) by
    least squares of the relative residuals, each pass's squared residual weighed by
    n^weight over their mean; where c < 0 or the power law holds less than power_share of
    the first count, the power law alone. As measure::estimateGridFree."""
    d = lo + np.arange(int(math.ceil((hi + 1e-9 - lo) / step))) * step
    w = np.ones_like(n) if weight == 0 else np.sqrt(n ** weight / (n ** weight).mean())
    plain = s[None, :] ** -d[:, None] / n[None, :]
    u = plain * w[None, :]
    v = sign * s[None, :] ** -exponent(d)[:, None] / n[None, :] * w[None, :]
    suu, svv, suv = (u * u).sum(1), (v * v).sum(1), (u * v).sum(1)
    su, sv = (u * w[None, :]).sum(1), (v * w[None, :]).sum(1)
    det = suu * svv - suv * suv
    with np.errstate(invalid="ignore", divide="ignore"):  # a singular pair: the power law alone
        a = (su * svv - sv * suv) / det
        c = (sv * suu - su * suv) / det
        both = ((a[:, None] * u + c[:, None] * v - w[None, :]) ** 2).sum(1)
    alone = (((su / suu)[:, None] * u - w[None, :]) ** 2).sum(1)
    ok = (c >= 0) & (a * plain[:, 0] >= power_share) & np.isfinite(both)
    return d, np.where(ok, both, alone)


def scan_dilation(s, n, shift, lo=1.0, hi=2.0, step=0.0005):
    """Residuals over D = lo + k step of N s^2 = a (s - shift)^(2-D) + b (s - shift), (a, b) by
    least squares of the relative residuals, guarded as the edge fit (b >= 0, the power law at
    least half the first count; else the power law alone)."""
    d = lo + np.arange(int(math.ceil((hi + 1e-9 - lo) / step))) * step
    t = s - shift
    u = t[None, :] ** (2 - d[:, None]) / s[None, :] ** 2 / n[None, :]
    v = np.broadcast_to(t[None, :] / s[None, :] ** 2 / n[None, :], u.shape)
    suu, svv, suv, su, sv = (u * u).sum(1), (v * v).sum(1), (u * v).sum(1), u.sum(1), v.sum(1)
    det = suu * svv - suv * suv
    with np.errstate(invalid="ignore", divide="ignore"):
        a = (su * svv - sv * suv) / det
        c = (sv * suu - su * suv) / det
        both = ((a[:, None] * u + c[:, None] * v - 1) ** 2).sum(1)
    alone = (((su / suu)[:, None] * u - 1) ** 2).sum(1)
    ok = (c >= 0) & (a * u[:, 0] >= 0.5) & np.isfinite(both)
    return d, np.where(ok, both, alone)


def dilation_fit(p, counts="mean", last=64.0, fewest=16.0, band=6.0, shifts=np.arange(20) * 0.05):
    """The dilation fit of measure::estimateGridFree's dense sets: over the passes from side 1
    to 64 with at least 16 boxes (five or more), the scan of scan_dilation at each shift; the D
    of the least residual, and the interval of every D within band x of it at any shift."""
    eps, n = p["eps"] / p["eps"][0], p[counts]
    keep = (eps <= last * (1 + 1e-9)) & (n >= fewest)
    if keep.sum() < 5:
        return None
    s, m = eps[keep], n[keep]
    residuals = []
    for shift in shifts:
        d, r = scan_dilation(s, m, shift, lo=1.5, step=0.001)
        residuals.append(r)
    residuals = np.array(residuals)
    k = np.unravel_index(np.argmin(residuals), residuals.shape)
    within = (residuals <= band * residuals[k]).any(0)
    return float(d[k[1]]), float(d[within].min()), float(d[within].max())


def grid_free(p, counts="mean", fewest=40.0, edge_high=64.0, band=6.0, floor=0.015, edge_from=1.3, ratio=1.0, hull=True,
              dense_from=1.7, fine_weight=-0.25):
    """The rule with its dense sets: where grid_before gives D >= dense_from, the dilation
    fit, when its D is also at least dense_from; its interval holds the first one's."""
    d, low, high = grid_before(p, counts, fewest, edge_high, band, floor, edge_from, ratio, hull, fine_weight)
    if dense_from is not None and d >= dense_from:
        x = dilation_fit(p, counts, band=band)
        if x is not None and x[0] >= dense_from:
            return x[0], min(x[1], low, x[0] - floor), max(x[2], high, x[0] + floor)
    return d, low, high


def grid_before(p, counts="mean", fewest=40.0, edge_high=64.0, band=6.0, floor=0.015, edge_from=1.3, ratio=1.0,
                hull=True, fine_weight=-0.25):
    """The rule of measure::estimateGridFree (see its header), in Python: the edge fit
    N = a s^-D + b s^-1 over sides 2-64 with at least 16 boxes, admissible when D >= 1.3 and
    at least the plain slope (then drift: the interval reaches down to the least local slope
    and the plain slope); the fine fit N = a s^-D - e s^-(D+1) over the passes with at least
    64 boxes. The edge fit is taken when admissible and its mean squared residual per pass is
    at most ratio x the fine fit's (ratio None: whenever admissible, the rule before).
    Interval: the D whose residual is at most 6 x the best, at least +-0.015."""
    eps, n = p["eps"], p[counts]
    unit = eps[0]
    keep = (eps >= 2 * unit * (1 - 1e-9)) & (eps <= edge_high * unit * (1 + 1e-9)) & (n >= 16)
    edge_fit = None
    if keep.sum() >= 4:
        s, m = eps[keep], n[keep]
        d, r = scan_terms(s, m, 1.0, 2.0, lambda d: np.ones_like(d), 1.0, 0.5)
        i = int(np.argmin(r))
        plain = lsq(-np.log(s), np.log(m))[0]
        if d[i] >= edge_from and d[i] >= plain:
            inside = d[r <= band * r[i]]
            local = np.diff(np.log(m)) / -np.diff(np.log(s))
            low = min(inside.min(), d[i] - floor, local.min(), plain)
            edge_fit = (float(d[i]), float(low), float(max(inside.max(), d[i] + floor)))
            edge_residual = float(r[i]) / len(s)
            if ratio is None:
                return edge_fit
    keep = n >= fewest
    if keep.sum() < 4:
        keep = n >= 2
    s, m = eps[keep], n[keep]
    if len(s) < 4:
        if edge_fit is not None:
            return edge_fit
        b = lsq(-np.log(s), np.log(m))[0]
        return b, b - floor, b + floor
    d, r = scan_terms(s, m, 0.5, 2.2, lambda d: d + 1, -1.0, -np.inf, weight=fine_weight)
    i = int(np.argmin(r))
    if edge_fit is not None and edge_residual <= ratio * float(r[i]) / len(s):
        return edge_fit
    inside = d[r <= band * r[i]]
    low, high = float(min(inside.min(), d[i] - floor)), float(max(inside.max(), d[i] + floor))
    if edge_fit is not None and hull:
        # Both models admissible: the interval holds the edge fit's too.
        low, high = min(low, edge_fit[1]), max(high, edge_fit[2])
    return float(d[i]), low, high


def candidates(two, quarter):
    """name -> function(picture name) -> (estimate, low, high)."""
    return OrderedDict([
        ("ours", lambda n: (two[n]["ours_fit"], two[n]["ours_low"], two[n]["ours_high"])),
        ("fixed", lambda n: (two[n]["baseline"], two[n]["baseline"], two[n]["baseline"])),
        ("fixed-mean", lambda n: fixed(two[n], "mean")),
        ("fixed-q-mean", lambda n: fixed(quarter[n], "mean")),
        ("fine-64", lambda n: fine(quarter[n], 64)),
        ("fine-256", lambda n: fine(quarter[n], 256)),
        ("plateau-0.02", lambda n: plateau(quarter[n], 0.02)),
        ("plateau-0.04", lambda n: plateau(quarter[n], 0.04)),
        ("ensemble", lambda n: ensemble(quarter[n])),
        ("edge", lambda n: edge(quarter[n])),
        ("edge-256", lambda n: edge(quarter[n], max(16.0, top_side(quarter[n], 256)))),
        ("edge|ours", lambda n: guarded(quarter[n], (two[n]["ours_fit"], two[n]["ours_low"], two[n]["ours_high"]))),
        ("edge|fixed-q", lambda n: guarded(quarter[n], fixed(quarter[n], "mean"))),
        ("edge2|ours", lambda n: guarded(two[n], (two[n]["ours_fit"], two[n]["ours_low"], two[n]["ours_high"]))),
        ("edge|plateau", lambda n: guarded(quarter[n], plateau(quarter[n], 0.02))),
        ("steiner|ours", lambda n: steiner_guarded(quarter[n], (two[n]["ours_fit"], two[n]["ours_low"],
                                                                two[n]["ours_high"]))),
        ("edge|ours+hull", lambda n: hull(quarter[n], two[n])),
        # The rule chosen (measure::estimateGridFree) and its nearest alternatives.
        ("edge|fine", lambda n: grid_free(two[n])),
        ("C++ grid-free", lambda n: two[n]["cpp"]),
        ("edge|fine-one", lambda n: grid_free(two[n], "engine")),
        ("edge|fine-nodense", lambda n: grid_free(two[n], dense_from=None)),
        ("edge|fine-dense1.6", lambda n: grid_free(two[n], dense_from=1.6)),
        ("edge|fine-dense1.8", lambda n: grid_free(two[n], dense_from=1.8)),
        ("edge|fine-unweighted", lambda n: grid_free(two[n], fine_weight=0.0)),
        ("edge|fine-w-0.15", lambda n: grid_free(two[n], fine_weight=-0.15)),
        ("edge|fine-w-0.35", lambda n: grid_free(two[n], fine_weight=-0.35)),
        ("C++ one origin", lambda n: two[n]["cpp_one"]),
        ("edge|fine-least", lambda n: grid_free(two[n], "least")),
        ("edge|fine-q", lambda n: grid_free(quarter[n])),
        ("edge|fine-q-one", lambda n: grid_free(quarter[n], "engine")),
        ("edge|fine-32", lambda n: grid_free(two[n], fewest=32)),
        ("edge|fine-48", lambda n: grid_free(two[n], fewest=48)),
        ("edge|fine-64", lambda n: grid_free(two[n], fewest=64)),
        ("edge|fine-64-one", lambda n: grid_free(two[n], "engine", fewest=64)),
        ("edge|fine-ratio2", lambda n: grid_free(two[n], ratio=2.0)),
        ("edge|fine-nohull", lambda n: grid_free(two[n], hull=False)),
        ("edgefirst|fine", lambda n: grid_free(two[n], fewest=64, ratio=None)),
        ("edgefirst|fine-one", lambda n: grid_free(two[n], "engine", fewest=64, ratio=None)),
        ("edgefirst|fine-40", lambda n: grid_free(two[n], ratio=None)),
        ("edge32|fine", lambda n: grid_free(two[n], edge_high=32)),
        ("edge|fine-band4", lambda n: grid_free(two[n], band=4.0)),
        ("edge1.2|fine", lambda n: grid_free(two[n], edge_from=1.2)),
        ("edge1.4|fine", lambda n: grid_free(two[n], edge_from=1.4)),
    ])


def pct(v, exact):
    return (v - exact) * 100 / exact


def score(names, info, values):
    errors = [abs(pct(values[n][0], info[n]["exact"])) for n in names]
    base = [abs(pct(info[n]["baseline"], info[n]["exact"])) for n in names]
    held = [values[n][1] - 1e-12 <= info[n]["exact"] <= values[n][2] + 1e-12 for n in names]
    widths = [values[n][2] - values[n][1] for n in names]
    dense = [e for n, e in zip(names, errors) if info[n]["exact"] in (1.0, 2.0)]
    closer = sum(e < b for e, b in zip(errors, base))
    return {"median": float(np.median(errors)), "largest": max(errors), "closer": closer, "count": len(names),
            "held": sum(held), "width": float(np.median(widths)), "dense": max(dense) if dense else float("nan")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--table", nargs="*", default=["ours", "fixed", "edgefirst|fine", "edge|fine", "edge|fine-one", "edge|fine-64"],
                        help="candidates whose per-picture table is printed")
    args = parser.parse_args()
    two = load(args.build, 2.0)
    quarter = load(args.build, QUARTER)
    rules = candidates(two, quarter)
    values = {name: {n: f(n) for n in two} for name, f in rules.items()}
    placed = [n for n in two if not two[n]["aligned"]]
    aligned = [n for n in two if two[n]["aligned"]]
    print("not aligned: %d pictures; aligned: %d (exact self-similarity not used: 'ours' is the range's "
          "least-squares slope, its interval boxdim's)" % (len(placed), len(aligned)))
    print("%-14s | %-48s | %-40s" % ("candidate", "not aligned: median largest closer held width dense",
                                    "aligned: median largest held width dense"))
    for name in rules:
        a = score(placed, two, values[name])
        b = score(aligned, two, values[name])
        print("%-14s | %5.2f%% %6.2f%% %3d/%d %3d/%d %.3f %5.2f%% | %5.2f%% %6.2f%% %3d/%d %.3f %5.2f%%" % (
            name, a["median"], a["largest"], a["closer"], a["count"], a["held"], a["count"], a["width"], a["dense"],
            b["median"], b["largest"], b["held"], b["count"], b["width"], b["dense"]))
    gap = max(abs(a - b) for n in two for a, b in zip(values["edge|fine"][n], values["C++ grid-free"][n]))
    gap_one = max(abs(a - b) for n in two for a, b in zip(values["edge|fine-one"][n], values["C++ one origin"][n]))
    print("\nprototype against measure::estimateGridFree (estimate, low, high): largest difference %.3g with "
          "offsets, %.3g at one origin" % (gap, gap_one))
    for part, names in (("NOT ALIGNED", placed), ("ALIGNED", aligned)):
        print("\n%s: error %% per picture (exact value outside the interval: !)" % part)
        print("%-22s %7s " % ("picture", "exact") + " ".join("%13s" % t for t in args.table))
        for n in names:
            cells = []
            for t in args.table:
                v, lo, hi = values[t][n]
                cells.append("%+12.2f%s" % (pct(v, two[n]["exact"]),
                                            " " if lo - 1e-12 <= two[n]["exact"] <= hi + 1e-12 else "!"))
            print("%-22s %7.4f " % (n + (" *" if two[n]["random"] else ""), two[n]["exact"]) + " ".join(cells))


if __name__ == "__main__":
    main()
