// libFuzzer target for the picture decoder's byte entry point.
//
//   bash scripts/fuzz.sh fuzz_decoder 600
//   build-fuzz/bin/fuzz_decoder -max_len=4096 fuzz/corpus/decoder   (after the script's build)
//
// Only CTextException is an expected outcome; any other exception, a sanitizer
// report or a time-out is a bug. The limits are small so that a lying header
// cannot make the fuzzer spend its time filling huge pictures.
#include "decoder.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    decoder::Limits limits;
    limits.maxWidth = 4096;
    limits.maxHeight = 4096;
    limits.maxPixels = 1u << 20;
    limits.maxInputBytes = 1u << 20;
    try {
        const decoder::Picture picture = decoder::decodeBytes(std::span<const uint8_t>(data, size), limits);
        // Touch every pixel so a picture that lies about its size shows up here.
        volatile uint8_t sink = 0;
        for (const uint8_t b : picture.pixels) {
            sink = sink + b;
        }
    } catch (const CTextException&) {
    }
    return 0;
}
