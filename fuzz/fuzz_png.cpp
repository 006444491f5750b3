// SPDX-License-Identifier: GPL-2.0-or-later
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
#include "png_crcs.h"
#include "png_routes.h"

#include <decoder/text_exception.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    compareRoutes(decoder::Bytes(data, size));
    if (fuzzpng::isPng(data, size)) {
        const std::vector<uint8_t> fixed = fuzzpng::withGoodCrcs(data, size);
        compareRoutes(decoder::Bytes(fixed));
    }
    return 0;
}
