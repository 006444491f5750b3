// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The checks every front end makes on MeasureOptions before it measures anything, so that
// boxdim's command line and the Python module refuse the same values in the same words.

#include <measure/measurement.h>

#include <string>

namespace measure {

/// The most grid origins per side (MeasureOptions::offsets).
inline constexpr unsigned kMaxOffsets = 4096;
/// The threshold rule's T (PixelChoice::threshold): a pixel counts when its grey value is below T.
inline constexpr int kMinThreshold = 1;
inline constexpr int kMaxThreshold = 256;

/// How a message names an option.
enum class OptionNames {
    CommandLine, ///< as boxdim spells it: "--eps must be a finite number above 0"
    Keywords,    ///< as a keyword argument: "eps must be a finite number above 0"
};

/// The first fault in the options a user chooses, as one line without a line end; empty
/// when they may be measured. Never throws (but std::bad_alloc). The checks, in this order:
/// - eps finite and above 0: "--eps must be a finite number above 0"
/// - factor finite and above 1: "--factor must be a finite number above 1"
/// - every q of dq finite: "--dq takes a list of numbers such as 0,1,2" (as keywords: "every
///   q of dq must be finite", since a Python list holds numbers already)
/// - with the threshold rule (pixels.rule), pixels.threshold from 1 to 256:
///   "--threshold: Value 0 not in range 1 to 256"
/// - offsets from 1 to kMaxOffsets: "--offsets: Value 0 not in range 1 to 4096"
/// The last two read as boxdim's argument parser words a value out of range, which on the
/// command line refuses them first. The other fields (reading, invert, lacunarity, the
/// limits, passThreads, writerWait) take any value and are not checked.
std::string checkMeasureOptions(const MeasureOptions& options, OptionNames names = OptionNames::CommandLine);

} // namespace measure
