// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <optional>
#include <string_view>

namespace frontend {

/// Converts the text typed as epsilon into a number, by the rule the form
/// checks it with: blanks, an optional sign, decimal digits with at most one
/// `decimalSeparator` (UTF-8; "." when empty), an optional exponent ("e" or "E",
/// an optional sign, digits), blanks. At least one digit must come before the
/// exponent. Digit grouping and any other character make the text invalid.
/// Returns nothing for an invalid text; a value too large for a double gives
/// infinity, one too small gives zero. Throws nothing.
std::optional<double> parseEpsilon(std::string_view text, std::string_view decimalSeparator);

} // namespace frontend
