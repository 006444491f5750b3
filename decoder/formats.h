// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The functions format_table.inc names: one decoder per format, and the sniffer's rules
// over the header fields. Each decoder takes the whole input's bytes and the caller's
// limits and puts the picture into a RowOutput, or throws CTextException. The entry
// points have applied the input-size rule already.

#include "row_output.h"

#include <decoder/decoder.h>
#include <decoder/picture.h>

#include <cstdint>
#include <span>

namespace decoder {

using Bytes = std::span<const uint8_t>;

#define PICTURE_FORMAT(name, patterns, mimeTypes, pathMark, decoder)                                         \
    void decoder(Bytes bytes, const Limits& limits, RowOutput& out);
#define SIGNATURE(name, offset, bytes, rule) bool rule(Bytes);
#include <decoder/format_table.inc>
#undef PICTURE_FORMAT
#undef SIGNATURE

/// A TIFF's pages (images).
uint32_t tiffPages(Bytes bytes, const Limits& limits);
/// Every page of a TIFF, each through the output sink.page gives, on up to threads threads.
void decodeTiffPages(Bytes bytes, const Limits& limits, PageSink& sink, unsigned threads);

} // namespace decoder
