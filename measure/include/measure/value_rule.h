// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The value rule shared by point file fields and the epsilon argument.

#include <string_view>

namespace measure {

/// The number at the start of text, read by the point file's value rule:
/// leading blanks, TAB, LF, VT, FF and CR are skipped; an optional sign; digits with
/// at most one decimal mark ("." or ","); an optional exponent (e, E, d or D, optional
/// sign, at least one digit). Reading stops at the first byte that does not fit.
/// Text that does not begin with a number gives 0. Too large gives an infinity of its
/// sign, too small gives 0. Never throws.
double readValue(std::string_view text);

} // namespace measure
