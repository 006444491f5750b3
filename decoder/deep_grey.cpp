// SPDX-License-Identifier: GPL-2.0-or-later
// The entry point of deep grey samples: the format by the byte rule, then its own reader.

#include "checks.h"
#include "deep_grey_formats.h"

#include <decoder/decoder.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace decoder {

int32_t deepBandRows(int64_t width, int64_t height) {
    constexpr int64_t kBandSamples = int64_t{1} << 19;
    // A width of 1000 gives 524288 / 1000 = 524 rows; a width above 524288 divides to 0 and is
    // raised to 1. Height must be at least 1, because std::clamp needs its bounds in order.
    return static_cast<int32_t>(std::clamp<int64_t>(kBandSamples / std::max<int64_t>(width, 1), 1, height));
}

bool decodeDeepGreyRows(std::span<const uint8_t> bytes, const Limits& limits, DeepGreySink& sink) {
    try {
        // Checked before sniffing, so input over the limit throws whatever its format, rather than
        // returning false.
        checkInputSize("decoder", bytes.size(), limits);
        switch (sniff(bytes)) {
        case Format::Pgm:
            return pgmDeepGrey(bytes, limits, sink);
        case Format::Png:
            return pngDeepGrey(bytes, limits, sink);
        case Format::Tiff:
            return tiffDeepGrey(bytes, limits, sink);
        default:
            return false;
        }
    } catch (const std::bad_alloc&) {
        fail("decoder", "out of memory", kErrorNoMemory);
    } catch (const std::length_error&) {
        fail("decoder", "out of memory", kErrorNoMemory);
    }
}

} // namespace decoder
