// SPDX-License-Identifier: GPL-2.0-or-later
#include <converter/dialog_units.h>

#include <QFontMetrics>

namespace converter {

namespace {

/// value * numerator / denominator, rounded half away from zero.
int scaleRounded(int value, int numerator, int denominator) {
    // Widened before multiplying so that the product cannot overflow int.
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    // Division truncates toward zero, so half is added with the product's sign: 35 / 4 gives 37 /
    // 4 = 9, and -35 / 4 gives -9.
    return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

} // namespace

QSize dialogBaseUnits(const QFontMetrics& metrics) {
    const int totalWidth =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Average over 52 letters, rounded: (total / 26 + 1) / 2.
    return QSize((totalWidth / 26 + 1) / 2, metrics.height());
}

QRect mapDialogRect(const QRect& dialogUnits, QSize baseUnits) {
    const int left = scaleRounded(dialogUnits.x(), baseUnits.width(), 4);
    const int top = scaleRounded(dialogUnits.y(), baseUnits.height(), 8);
    // The far edges are scaled, not the sizes, so rectangles that touch in dialog units still
    // touch in pixels. With a base width of 6, x 5 and width 115 give edges 8 and 180, so 172
    // pixels, where scaling the width alone would give 173.
    const int right = scaleRounded(dialogUnits.x() + dialogUnits.width(), baseUnits.width(), 4);
    const int bottom = scaleRounded(dialogUnits.y() + dialogUnits.height(), baseUnits.height(), 8);
    return QRect(left, top, right - left, bottom - top);
}

} // namespace converter
