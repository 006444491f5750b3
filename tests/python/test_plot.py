# SPDX-License-Identifier: GPL-2.0-or-later
# Dimension.plot: the markers are the result's passes, the lines its fits, on the Agg backend.
# By hand: PYTHONPATH=build/python python3 -m pytest tests/python/test_plot.py
import math

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pytest  # noqa: E402

import minkowski  # noqa: E402


def sierpinski_points(size=64):
    y, x = np.mgrid[0:size, 0:size]
    keep = (x & y) == 0
    return np.column_stack([x[keep], y[keep]]).astype(float)


def by_gid(ax, gid):
    found = [a for a in ax.get_children() if a.get_gid() == gid]
    assert len(found) == 1, gid
    return found[0]


def test_plot_draws_the_passes_and_the_fits():
    r = minkowski.dimension(sierpinski_points())
    ax = r.plot()
    try:
        x = -np.log(np.asarray(r.eps))
        y = np.log(np.asarray(r.counts, dtype=float))
        first, last = r.range.first, r.range.last
        inside = np.zeros(len(x), dtype=bool)
        inside[first:last + 1] = True
        np.testing.assert_array_equal(by_gid(ax, "passes").get_xdata(), x[~inside])
        np.testing.assert_array_equal(by_gid(ax, "passes").get_ydata(), y[~inside])
        np.testing.assert_array_equal(by_gid(ax, "range-passes").get_xdata(), x[inside])
        np.testing.assert_array_equal(by_gid(ax, "range-passes").get_ydata(), y[inside])

        def slope(line):
            lx, ly = line.get_xdata(), line.get_ydata()
            return (ly[1] - ly[0]) / (lx[1] - lx[0])

        assert slope(by_gid(ax, "engine-line")) == pytest.approx(r.engine_slope, rel=1e-12)
        range_line = by_gid(ax, "range-line")
        assert slope(range_line) == pytest.approx(r.range.fit_slope, rel=1e-12)
        np.testing.assert_allclose(range_line.get_xdata(), [x[first], x[last]])
        # The range's line is its least-squares line: through the centre of its passes.
        assert np.polyval(np.polyfit(x[inside], y[inside], 1), x[first]) == pytest.approx(
            range_line.get_ydata()[0], rel=1e-9)

        # The local slopes under it, and the estimate with its interval.
        slopes_ax = [a for a in ax.figure.axes if a is not ax]
        assert len(slopes_ax) == 1
        steps_x = np.concatenate([by_gid(slopes_ax[0], g).get_xdata() for g in ("steps", "range-steps")])
        assert len(steps_x) == len(x) - 1
        in_steps = by_gid(slopes_ax[0], "range-steps").get_ydata()
        np.testing.assert_allclose(in_steps, np.diff(y)[first:last] / np.diff(x)[first:last])
        np.testing.assert_array_equal(by_gid(slopes_ax[0], "estimate").get_ydata(), [r.slope, r.slope])
        by_gid(slopes_ax[0], "band")

        text = "\n".join(t.get_text() for t in ax.texts)
        assert "engine slope (every pass)" in text and "range slope" in text
        assert "grid_free" in text and "drift" in text
        ax.figure.canvas.draw()
    finally:
        plt.close(ax.figure)


def test_plot_on_a_given_axis_returns_it():
    r = minkowski.fit([1.0, 2.0, 4.0, 8.0, 16.0], [1000, 300, 90, 27, 8])
    fig, ax = plt.subplots()
    try:
        assert r.plot(ax) is ax
        assert fig.axes == [ax]
        np.testing.assert_array_equal(
            np.concatenate([by_gid(ax, "passes").get_xdata(), by_gid(ax, "range-passes").get_xdata()]).size, 5)
        assert not math.isnan(r.slope)
    finally:
        plt.close(fig)


def test_plot_of_one_pass_draws_no_lines():
    r = minkowski.fit([1.0], [5])
    ax = r.plot()
    try:
        gids = {a.get_gid() for a in ax.get_children()}
        assert "engine-line" not in gids and "range-line" not in gids
        assert by_gid(ax, "passes").get_xdata().size == 1
    finally:
        plt.close(ax.figure)
