#pragma once
// One decoder per format. Each takes the whole file's bytes and the caller's
// limits, returns a complete picture or throws CTextException. Those that can tell a
// RowListener of their rows as they finish them have a second form that takes one
// (null: nobody listens).

#include "picture.h"

#include <cstdint>
#include <span>

namespace decoder {

using Bytes = std::span<const uint8_t>;

Picture decodeBmp(Bytes bytes, const Limits& limits, RowListener* listener);
inline Picture decodeBmp(Bytes bytes, const Limits& limits) {
    return decodeBmp(bytes, limits, nullptr);
}
Picture decodeTga(Bytes bytes, const Limits& limits);
Picture decodePcx(Bytes bytes, const Limits& limits);
Picture decodePgm(Bytes bytes, const Limits& limits);
Picture decodePict(Bytes bytes, const Limits& limits);
Picture decodeJpeg(Bytes bytes, const Limits& limits, RowListener* listener);
inline Picture decodeJpeg(Bytes bytes, const Limits& limits) {
    return decodeJpeg(bytes, limits, nullptr);
}
Picture decodePng(Bytes bytes, const Limits& limits, RowListener* listener);
inline Picture decodePng(Bytes bytes, const Limits& limits) {
    return decodePng(bytes, limits, nullptr);
}
Picture decodeTiff(Bytes bytes, const Limits& limits, RowListener* listener);
inline Picture decodeTiff(Bytes bytes, const Limits& limits) {
    return decodeTiff(bytes, limits, nullptr);
}
Picture decodeGif(Bytes bytes, const Limits& limits);
Picture decodeWmf(Bytes bytes, const Limits& limits);
Picture decodeEmf(Bytes bytes, const Limits& limits);

} // namespace decoder
