// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The least-squares line: every fit of a slope in the tool set (the engine's "dim", the
// scaling range and its sub-ranges, D_q) is this one.

#include <cstddef>
#include <span>

namespace measure {

/// How the sums of a fit are formed. The two forms agree but for rounding; each caller keeps
/// the form its printed numbers were first made with, so that they keep their last digit.
enum class FitSums {
    /// About the means, in two passes over the points: exact for points far from the origin
    /// and close together. Every fit but the two below.
    Centred,
    /// Sx, Sy, Sxx, Sxy in one pass and the slope (n Sxy - Sx Sy) / (n Sxx - Sx^2): the
    /// engine's own arithmetic (its "dim") and that of D_q.
    Plain,
};

/// A least-squares line y = intercept + slope * x through points first..last (inclusive) of
/// a series. Over -ln eps and ln N the slope is a box-counting dimension estimate.
struct LineFit {
    std::size_t first = 0;
    std::size_t last = 0;
    std::size_t count = 0; ///< number of points fitted
    double slope = 0;
    double intercept = 0;
    double r2 = 0; ///< coefficient of determination; 1 for a perfect fit
    /// The x values' spread, sum (x - mean)^2 (for the plain form (n Sxx - Sx^2) / n): not
    /// above 0 (or NaN) when the x values do not spread, and the slope means nothing.
    double spreadX = 0;
    double slopeError = 0; ///< standard error of the slope; NaN below three points
    double t975 = 0;       ///< studentT975(count - 2); NaN below three points
    double slopeLow = 0;   ///< 95% confidence interval of the slope, slope -+ t975 * slopeError;
    double slopeHigh = 0;  ///< NaN below three points, where it is undefined
};

/// The two-sided 95% quantile of Student's t distribution, t(0.975, dof), for dof >= 1.
/// Tabulated to nine digits up to 30 degrees of freedom, a Cornish-Fisher expansion above
/// (error below 1e-5 there). Returns NaN for dof < 1.
double studentT975(int dof);

/// Fits ys against xs (of the same length; first = 0, last = size - 1). Fewer than two
/// points, x values that do not spread, or values that are not finite give NaN results
/// rather than an error; with FitSums::Plain the slope is the engine's quotient even then
/// (NaN, or an infinity where rounding leaves a numerator beside a zero spread).
LineFit fitLine(std::span<const double> xs, std::span<const double> ys, FitSums sums = FitSums::Centred);

} // namespace measure
