// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A grey picture measured by differential box counting (measure/grey_counter.h), with the
// passes, scaling range, estimate and interval of every other measurement
// (measure::fitPasses), so that the same writers show it.

#include <measure/grey_image.h>
#include <measure/measurement.h>
#include <measure/options_check.h>

#include <string>

namespace measure {

/// The first option differential box counting cannot take, as one line in the command
/// line's words ("--grey ...") or as keyword arguments ("method=\"dbc\" ..."); empty when
/// the options may be measured. Check checkMeasureOptions first. Refused: an eps that is
/// not a whole number of pixels (or above 2^24), a factor other than 2 (the sides double),
/// the threshold rules and invert (the grey values themselves are measured), offsets above
/// 1, D_q, lacunarity, and reading as points.
std::string checkGreyOptions(const MeasureOptions& options, OptionNames names = OptionNames::CommandLine);

/// Measures image into result: the passes of countGreySeries from options.eps, then
/// fitPasses and the estimators (of which the grey one, measure/grey_estimate.h, has a value).
/// result gets picture, grey, width, height, points (the pixels), columns 3 (column, row and
/// grey value) and the rule text; no self-similarity or D_q. The
/// options must pass checkGreyOptions. Throws std::bad_alloc.
void measureGrey(const GreyImage& image, const MeasureOptions& options, Measurement& result);

/// Measures the picture at path ("-": standard input) by its grey values. A regular file is
/// read into memory; standard input, a pipe, a FIFO or a device is read once, whole, up to
/// the decoder's input limit (a FIFO that no process writes to gives no bytes, and fails to
/// decode, without waiting). Never throws: a failure (no such file, a folder, a socket, an
/// undecodable picture, over the limits, out of memory, options checkGreyOptions refuses) is
/// the Measurement's error and failure, as for measureFile.
Measurement measureGreyFile(const std::string& path, const MeasureOptions& options);

} // namespace measure
