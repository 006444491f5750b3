#pragma once
// One decoder per format. Each takes the whole file's bytes and the caller's
// limits, returns a complete picture or throws CTextException.

#include "picture.h"

#include <cstdint>
#include <span>

namespace decoder {

using Bytes = std::span<const uint8_t>;

Picture decodeBmp(Bytes bytes, const Limits& limits);
Picture decodeTga(Bytes bytes, const Limits& limits);
Picture decodePcx(Bytes bytes, const Limits& limits);
Picture decodePgm(Bytes bytes, const Limits& limits);
Picture decodePict(Bytes bytes, const Limits& limits);
Picture decodeJpeg(Bytes bytes, const Limits& limits);
Picture decodePng(Bytes bytes, const Limits& limits);
Picture decodeTiff(Bytes bytes, const Limits& limits);
Picture decodeGif(Bytes bytes, const Limits& limits);
Picture decodeWmf(Bytes bytes, const Limits& limits);
Picture decodeEmf(Bytes bytes, const Limits& limits);

} // namespace decoder
