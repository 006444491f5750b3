# SPDX-License-Identifier: GPL-2.0-or-later
"""Dimension.plot: a result's log-log plot and local slopes on matplotlib axes.

The same panels as boxdim --plot and the plot window: ln N against -ln eps with every pass
as a marker and the scaling range's passes marked, the engine's line over every pass and the
range's least-squares line, a legend and the estimates as text; under it (when there is an
axis for it) the local slope of each step with the range's steps marked and the estimate's
interval as a band. matplotlib is imported here only, when a plot is asked for.
"""

import math

import numpy as np

__all__ = ["plot"]


def _interval(low, high):
    return f"[{low:.6g}, {high:.6g}]"


def _provenance(result):
    eps = np.asarray(result.eps, dtype=float)
    lines = []
    if eps.size:
        lines.append(f"eps: {eps[0]:g} to {eps[-1]:g}, {eps.size} passes")
    lines.append(f"engine slope (every pass): {result.engine_slope:.6g}")
    rng = result.range
    if rng is not None:
        lines.append(f"scaling range: passes {rng.first} to {rng.last}, eps {eps[rng.first]:g} to {eps[rng.last]:g}")
        lines.append(f"range slope: {rng.slope:.6g} {_interval(*rng.interval)}, R2 {rng.r2:.6g}")
    for name, e in result.estimates.items():
        text = f"{name}: {e['value']:.6g}"
        if not (math.isnan(e["low"]) and math.isnan(e["high"])):
            text += " " + _interval(e["low"], e["high"])
        text += ", drift: " + ("yes" if e.get("drift") else "no")
        lines.append(text)
    return "\n".join(lines)


def plot(result, ax=None, slopes_ax=None):
    """Draws result (a minkowski.Dimension) on ax and returns ax.

    ax None: a new figure with two panels, the log-log plot and the local slopes under it.
    Given an ax, the log-log plot goes there and the local slopes on slopes_ax when given.
    The artists carry gids: "passes", "range-passes", "engine-line", "range-line" on ax,
    "steps", "range-steps", "estimate", "band" on the slopes' axis."""
    if ax is None:
        import matplotlib.pyplot as plt

        fig, (ax, slopes_ax) = plt.subplots(
            2, 1, figsize=(7, 7), gridspec_kw={"height_ratios": [3, 1.4]}, constrained_layout=True)
    eps = np.asarray(result.eps, dtype=float)
    counts = np.asarray(result.counts, dtype=float)
    with np.errstate(divide="ignore", invalid="ignore"):
        x = -np.log(eps)
        y = np.log(counts)
    finite = np.isfinite(x) & np.isfinite(y)
    rng = result.range
    in_range = np.zeros(eps.size, dtype=bool)
    if rng is not None:
        in_range[rng.first:rng.last + 1] = True

    out = finite & ~in_range
    ax.plot(x[out], y[out], "o", color="#999999", label="pass", gid="passes")
    ax.plot(x[finite & in_range], y[finite & in_range], "o", color="#d62728",
            label="pass in the scaling range", gid="range-passes")
    if finite.any() and math.isfinite(result.engine_slope):
        # The engine's slope through the centre of the passes.
        mx, my = x[finite].mean(), y[finite].mean()
        ends = np.array([x[finite].min(), x[finite].max()])
        ax.plot(ends, my + result.engine_slope * (ends - mx), "--", color="#1f77b4",
                label=f"engine, every pass: {result.engine_slope:.6g}", gid="engine-line")
    if rng is not None and (finite & in_range).sum() >= 2:
        # The range's least-squares line passes through the centre of its passes.
        xr, yr = x[finite & in_range], y[finite & in_range]
        ends = np.array([xr[0], xr[-1]])
        ax.plot(ends, yr.mean() + rng.fit_slope * (ends - xr.mean()), "-", color="#d62728",
                label=f"scaling range: {rng.fit_slope:.6g}", gid="range-line")
    ax.set_xlabel("\u2212ln eps")
    ax.set_ylabel("ln N")
    ax.legend(loc="upper left")
    ax.text(0.98, 0.02, _provenance(result), transform=ax.transAxes, ha="right", va="bottom",
            fontsize="small", bbox={"facecolor": "white", "edgecolor": "#bbbbbb"})

    if slopes_ax is not None:
        ok = finite[:-1] & finite[1:] if eps.size > 1 else np.zeros(0, dtype=bool)
        with np.errstate(divide="ignore", invalid="ignore"):
            slopes = (y[1:] - y[:-1]) / (x[1:] - x[:-1]) if eps.size > 1 else np.zeros(0)
        mid = (x[1:] + x[:-1]) / 2 if eps.size > 1 else np.zeros(0)
        step_in = in_range[:-1] & in_range[1:] if eps.size > 1 else np.zeros(0, dtype=bool)
        ok &= np.isfinite(slopes)
        slopes_ax.plot(mid[ok & ~step_in], slopes[ok & ~step_in], "o", color="#999999",
                       label="local slope", gid="steps")
        slopes_ax.plot(mid[ok & step_in], slopes[ok & step_in], "o", color="#d62728",
                       label="in the scaling range", gid="range-steps")
        if rng is not None and finite[rng.first] and finite[rng.last] and rng.first < rng.last:
            ends = np.array([x[rng.first], x[rng.last]])
            low, high = rng.interval
            if math.isfinite(low) and math.isfinite(high):
                slopes_ax.fill_between(ends, [low, low], [high, high], color="#d62728", alpha=0.15,
                                       label=f"interval {_interval(low, high)}", gid="band")
            slopes_ax.plot(ends, [rng.slope, rng.slope], "-", color="#d62728",
                           label=f"estimate {rng.slope:.6g}", gid="estimate")
        # At least 0.2 of slope in view: an exact power law is a flat row, not noise magnified.
        shown = np.concatenate([slopes[ok], [rng.slope, *rng.interval] if rng is not None else []])
        shown = shown[np.isfinite(shown)]
        if shown.size:
            low, high = shown.min(), shown.max()
            if high - low < 0.2:
                low, high = (low + high) / 2 - 0.1, (low + high) / 2 + 0.1
            margin = (high - low) * 0.05
            slopes_ax.set_ylim(low - margin, high + margin)
        slopes_ax.ticklabel_format(axis="y", useOffset=False)
        slopes_ax.set_xlim(ax.get_xlim())
        slopes_ax.set_xlabel("\u2212ln eps")
        slopes_ax.set_ylabel("local slope")
    return ax
