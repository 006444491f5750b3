// SPDX-License-Identifier: GPL-2.0-or-later
#include "axis_ticks.h"

#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace plot_detail {

QValueAxis* createAxis(const QString& title) {
    auto* axis = new QValueAxis;
    axis->setTitleText(title);
    // Ticks at whole multiples of a round step (see setAxisRange), not at fractions of the range.
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
    return axis;
}

void setAxisRange(QValueAxis* axis, double low, double high) {
    axis->setRange(low, high);
    const double raw = (high - low) / 6;
    // An empty, reversed or non-finite range keeps the previous step and label format.
    if (!(raw > 0) || !std::isfinite(raw)) {
        return;
    }
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double fraction = raw / magnitude;
    // For 0 to 3, raw is 0.5, magnitude 0.1 and fraction 5, so the step is 0.5 and labels get one
    // decimal.
    const double step = (fraction < 1.5 ? 1 : fraction < 3 ? 2 : fraction < 7 ? 5 : 10) * magnitude;
    axis->setTickInterval(step);
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    axis->setLabelFormat(QStringLiteral("%.%1f").arg(decimals));
}
} // namespace plot_detail
