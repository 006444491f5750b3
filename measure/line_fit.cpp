// SPDX-License-Identifier: GPL-2.0-or-later
#include <measure/line_fit.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace measure {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// t(0.975, dof) for dof = 1..30.
constexpr std::array<double, 30> kT975 = {
    12.706204736, 4.302652730, 3.182446305, 2.776445105, 2.570581836, 2.446911851, 2.364624252, 2.306004135,
    2.262157163,  2.228138852, 2.200985160, 2.178812830, 2.160368656, 2.144786688, 2.131449546, 2.119905299,
    2.109815578,  2.100922040, 2.093024054, 2.085963447, 2.079613845, 2.073873068, 2.068657610, 2.063898562,
    2.059538553,  2.055529439, 2.051830516, 2.048407142, 2.045229642, 2.042272456};

// The fit's sums about the means, whichever way they were formed, and its slope.
struct Moments {
    double meanX = 0, meanY = 0;
    double sxx = 0, sxy = 0, syy = 0;
    double slope = kNaN;
};

// Centred sums: the x values of fine passes are close together relative to their size
// only for tiny epsilons, but centring costs nothing and keeps Sxx from cancelling.
Moments centredMoments(std::span<const double> xs, std::span<const double> ys) {
    const double n = static_cast<double>(xs.size());
    Moments m;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        m.meanX += xs[i];
        m.meanY += ys[i];
    }
    m.meanX /= n;
    m.meanY /= n;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const double dx = xs[i] - m.meanX, dy = ys[i] - m.meanY;
        m.sxx += dx * dx;
        m.sxy += dx * dy;
        m.syy += dy * dy;
    }
    m.slope = m.sxy / m.sxx;
    return m;
}

// The plain sums in one pass, in the engine's order; the centred sums follow from them.
Moments plainMoments(std::span<const double> xs, std::span<const double> ys) {
    double sx = 0.0;
    double sy = 0.0;
    double sxx = 0.0;
    double sxy = 0.0;
    double syy = 0.0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const double x = xs[i];
        const double y = ys[i];
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        syy += y * y;
    }
    const double count = static_cast<double>(xs.size());
    Moments m;
    m.slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    m.meanX = sx / count;
    m.meanY = sy / count;
    m.sxx = (count * sxx - sx * sx) / count;
    m.sxy = (count * sxy - sx * sy) / count;
    m.syy = (count * syy - sy * sy) / count;
    return m;
}

} // namespace

double studentT975(int dof) {
    if (dof < 1)
        return kNaN;
    if (dof <= static_cast<int>(kT975.size()))
        return kT975[static_cast<std::size_t>(dof - 1)];
    // Cornish-Fisher expansion of t around the normal quantile z(0.975).
    const double z = 1.959963984540054;
    const double z3 = z * z * z, z5 = z3 * z * z, z7 = z5 * z * z;
    const double v = dof;
    return z + (z3 + z) / (4 * v) + (5 * z5 + 16 * z3 + 3 * z) / (96 * v * v) +
           (3 * z7 + 19 * z5 + 17 * z3 - 15 * z) / (384 * v * v * v);
}

LineFit fitLine(std::span<const double> xs, std::span<const double> ys, FitSums sums) {
    LineFit fit;
    fit.count = xs.size();
    fit.last = xs.empty() ? 0 : xs.size() - 1;
    const Moments m = sums == FitSums::Centred ? centredMoments(xs, ys) : plainMoments(xs, ys);
    fit.spreadX = m.sxx;
    if (fit.count < 2 || !(m.sxx > 0)) {
        fit.intercept = fit.r2 = fit.slopeError = fit.t975 = fit.slopeLow = fit.slopeHigh = kNaN;
        fit.slope = sums == FitSums::Plain ? m.slope : kNaN;
        return fit;
    }
    fit.slope = m.slope;
    fit.intercept = m.meanY - fit.slope * m.meanX;
    const double residual = std::max(0.0, m.syy - fit.slope * m.sxy);
    // All y equal: the horizontal line fits exactly.
    fit.r2 = m.syy > 0 ? 1 - residual / m.syy : 1;
    if (fit.count < 3) {
        fit.slopeError = fit.t975 = fit.slopeLow = fit.slopeHigh = kNaN;
        return fit;
    }
    const int dof = static_cast<int>(fit.count) - 2;
    fit.slopeError = std::sqrt(residual / dof / m.sxx);
    fit.t975 = studentT975(dof);
    const double half = fit.t975 * fit.slopeError;
    fit.slopeLow = fit.slope - half;
    fit.slopeHigh = fit.slope + half;
    return fit;
}

} // namespace measure
