// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The program icon of dotgrab.

#include <QIcon>

namespace converter {

/// The program icon: a Sierpinski triangle, drawn at 32 x 32 and 16 x 16 pixels in
/// 16 colours.
QIcon converterIcon();

} // namespace converter
