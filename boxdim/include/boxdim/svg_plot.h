// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// boxdim --plot: a measurement's log-log plot, its local slopes and its provenance as one
// SVG document, written as text (no Qt, so that the program never loads Qt Charts).

#include <measure/measurement.h>

#include <string>
#include <string_view>

namespace boxdim {

/// text for XML character data or an attribute: & < > " ' as entities, control characters
/// and bytes that are not UTF-8 as printable() writes them (\n, \xHH), so that any file name
/// gives a well-formed document.
std::string xmlText(std::string_view text);

/// The file name of an input's plot: its last path component (for "-", "stdin") followed
/// by "-loglog.svg".
std::string plotFileName(const std::string& input);

/// The SVG of a measured input (result.ok): ln N against -ln eps with every pass as a marker
/// (circle elements of class "pass", the scaling range's "pass range", each with data-eps and
/// data-n), the engine's line over every pass and the range's fit line, a legend; under it
/// the local slope of each step (class "step", "step range") with the estimate and its
/// interval as a band; under both the provenance text.
std::string plotSvg(const measure::Measurement& result);

} // namespace boxdim
