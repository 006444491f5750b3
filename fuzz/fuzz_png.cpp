// libFuzzer target for the PNG fast path: every input is read by both routes, the fast
// path (libdeflate and our own filters, falling back to libpng) and libpng alone, as a
// whole picture and as streamed rows. The two must agree exactly: both fail with the same
// code and message, or both give the same size and the same bytes.
//
//   bash scripts/fuzz.sh fuzz_png 600
//
// Each input is tried as it is and, when it is a PNG, with every chunk's CRC made right, so
// that mutations reach the inflate and the filters past the CRC checks.
//
// The limits are small so that a lying header cannot make the fuzzer spend its time
// filling huge pictures.
#include "png_routes.h"

#include <decoder/text_exception.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

using pngroutes::streamed;
using pngroutes::whole;

void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

void compareRoutes(decoder::Bytes bytes) {
    decoder::Limits limits;
    limits.maxWidth = 4096;
    limits.maxHeight = 4096;
    limits.maxPixels = 1u << 20;
    limits.maxInputBytes = 1u << 20;
    check(whole(bytes, limits, decoder::PngRoute::Fast) ==
          whole(bytes, limits, decoder::PngRoute::LibpngOnly));
    check(streamed(bytes, limits, decoder::PngRoute::Fast) ==
          streamed(bytes, limits, decoder::PngRoute::LibpngOnly));
}

uint32_t bigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The bytes with the CRC of every whole chunk after the signature rewritten.
std::vector<uint8_t> withGoodCrcs(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out(data, data + size);
    size_t at = 8;
    while (size - at >= 12) {
        const uint32_t length = bigEndian32(out.data() + at);
        if (length > size - at - 12) {
            break;
        }
        const auto crc = static_cast<uint32_t>(crc32(0, out.data() + at + 4, length + 4));
        for (int i = 0; i < 4; ++i) {
            out[at + 8 + length + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
        }
        at += size_t{12} + length;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    compareRoutes(decoder::Bytes(data, size));
    if (size >= 8 && std::memcmp(data, "\x89PNG", 4) == 0) {
        const std::vector<uint8_t> fixed = withGoodCrcs(data, size);
        compareRoutes(decoder::Bytes(fixed));
    }
    return 0;
}
