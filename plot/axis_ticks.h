// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Value axes with ticks at round values, shared by the log-log chart and the panel of local
// slopes under it.

#include <QString>

class QValueAxis;

namespace plot_detail {

/// A value axis with the given title whose ticks fall on whole multiples of a step (see
/// setAxisRange), not on fractions of the range.
QValueAxis* createAxis(const QString& title);

/// Sets the range, with ticks at multiples of 1, 2 or 5 times a power of ten, about six of
/// them, and labels with as many decimals as the step needs.
void setAxisRange(QValueAxis* axis, double low, double high);

} // namespace plot_detail
