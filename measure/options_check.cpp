// SPDX-License-Identifier: GPL-2.0-or-later
#include <measure/options_check.h>

#include <algorithm>
#include <cmath>

namespace measure {
namespace {

// Both bounds are inclusive in the callers' tests, so an offsets value of 0 on the command line
// reads "--offsets: Value 0 not in range 1 to" followed by kMaxOffsets.
std::string outOfRange(const std::string& option, long long value, long long least, long long most) {
    return option + ": Value " + std::to_string(value) + " not in range " + std::to_string(least) + " to " +
           std::to_string(most);
}

} // namespace

// Checks run in a fixed order and the first failure returns, so one message comes back at a time;
// an empty string means every check passed. The names argument changes only the wording, not which
// values pass.
std::string checkMeasureOptions(const MeasureOptions& options, OptionNames names) {
    const std::string dashes = names == OptionNames::CommandLine ? "--" : "";
    // NaN fails the comparison by itself; isfinite is needed to reject infinity.
    if (!(std::isfinite(options.eps) && options.eps > 0)) {
        return dashes + "eps must be a finite number above 0";
    }
    if (!(std::isfinite(options.factor) && options.factor > 1)) {
        return dashes + "factor must be a finite number above 1";
    }
    // An empty dq passes, since all_of is true for an empty range.
    if (!std::all_of(options.dq.begin(), options.dq.end(), [](double q) { return std::isfinite(q); })) {
        return names == OptionNames::CommandLine ? "--dq takes a list of numbers such as 0,1,2"
                                                 : "every q of dq must be finite";
    }
    const int threshold = options.pixels.threshold;
    // Under any other pixel rule the threshold is not checked, so an out-of-range value there is
    // no error.
    if (options.pixels.rule == PixelRule::Threshold &&
        (threshold < kMinThreshold || threshold > kMaxThreshold)) {
        return outOfRange(dashes + "threshold", threshold, kMinThreshold, kMaxThreshold);
    }
    if (options.offsets < 1 || options.offsets > kMaxOffsets) {
        return outOfRange(dashes + "offsets", options.offsets, 1, kMaxOffsets);
    }
    return {};
}

} // namespace measure
