// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Linear least squares of y = a u + b v over rows (u, v, y), by the normal equations: the
// two-term fits of the estimators (a power law and a correction term at one D).

#include <utility>

namespace measure::detail {

class TwoTermFit {
  public:
    void add(double u, double v, double y) {
        m_uu += u * u;
        m_vv += v * v;
        m_uv += u * v;
        m_uy += u * y;
        m_vy += v * y;
    }
    /// (a, b); not finite when the rows do not tell u from v.
    std::pair<double, double> solve() const {
        const double det = m_uu * m_vv - m_uv * m_uv;
        return {(m_uy * m_vv - m_vy * m_uv) / det, (m_vy * m_uu - m_uy * m_uv) / det};
    }
    /// a of y = a u alone.
    double alone() const { return m_uy / m_uu; }

  private:
    double m_uu = 0, m_vv = 0, m_uv = 0, m_uy = 0, m_vy = 0;
};

} // namespace measure::detail
