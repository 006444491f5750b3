// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Dialog units: a dialog's layout measured in its font's average character size.

#include <QRect>
#include <QSize>

class QFontMetrics;

namespace converter {

/// The base units of a dialog font: the average width of the 52 letters A-Z and a-z,
/// rounded to the nearest pixel, and the character height.
QSize dialogBaseUnits(const QFontMetrics& metrics);

/// Converts a rectangle in dialog units to pixels: a horizontal unit is a quarter of
/// the base width, a vertical unit an eighth of the base height. The edges are
/// converted, not the size, so neighbouring controls stay flush.
QRect mapDialogRect(const QRect& dialogUnits, QSize baseUnits);

} // namespace converter
