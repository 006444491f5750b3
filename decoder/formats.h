// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One decoder per format. Each takes the whole input's bytes and the caller's limits,
// returns a complete picture or throws CTextException. The entry points have applied
// the input-size rule already. Those that can tell a RowListener of their rows as they
// finish them take one (null: nobody listens).

#include <decoder/picture.h>

#include <cstdint>
#include <span>

namespace decoder {

using Bytes = std::span<const uint8_t>;

Picture decodeBmp(Bytes bytes, const Limits& limits, RowListener* listener);
Picture decodeTga(Bytes bytes, const Limits& limits);
Picture decodePcx(Bytes bytes, const Limits& limits);
Picture decodePgm(Bytes bytes, const Limits& limits);
Picture decodePict(Bytes bytes, const Limits& limits);
Picture decodeJpeg(Bytes bytes, const Limits& limits, RowListener* listener);
void decodeJpegRows(Bytes bytes, const Limits& limits, RowSink& sink);
Picture decodePng(Bytes bytes, const Limits& limits, RowListener* listener);
void decodePngRows(Bytes bytes, const Limits& limits, RowSink& sink);
Picture decodeTiff(Bytes bytes, const Limits& limits, RowListener* listener);
void decodeTiffRows(Bytes bytes, const Limits& limits, RowSink& sink);
Picture decodeEps(Bytes bytes, const Limits& limits, RowListener* listener);
Picture decodeGif(Bytes bytes, const Limits& limits);
Picture decodeWmf(Bytes bytes, const Limits& limits);
Picture decodeEmf(Bytes bytes, const Limits& limits);

} // namespace decoder
