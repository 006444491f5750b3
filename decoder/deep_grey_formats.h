// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The formats' own readers of deep grey samples (deep_grey.h), each in its format's
// source: true when the bytes are a picture of that format in a layout it reads whole.

#include "formats.h"

#include <decoder/deep_grey.h>

namespace decoder {

bool pgmDeepGrey(Bytes bytes, const Limits& limits, DeepGreySink& sink);
bool pngDeepGrey(Bytes bytes, const Limits& limits, DeepGreySink& sink);
bool tiffDeepGrey(Bytes bytes, const Limits& limits, DeepGreySink& sink);

/// Rows of deep samples a reader hands over at once: about 1 MiB, at least one.
int32_t deepBandRows(int64_t width, int64_t height);

} // namespace decoder
