// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target for the metafile players. The first byte chooses the player ('W' or any
// even byte: WMF; otherwise EMF), the rest is the file.
//
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DBUILD_FUZZERS=ON
//       -DBUILD_GUI=OFF -DBUILD_TESTING=OFF -DBUILD_BENCH=OFF
//   cmake --build build-fuzz --target fuzz_metafile
//   build-fuzz/bin/fuzz_metafile -max_total_time=600 -max_len=4096
//       fuzz/corpus/metafile tests/data/crashers/metafile
#include <decoder/decoder.h>

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    decoder::Limits limits;
    limits.maxWidth = 2048;
    limits.maxHeight = 2048;
    limits.maxPixels = 1 << 20;
    limits.maxInputBytes = 1 << 20;
    const std::span<const uint8_t> file(data + 1, size - 1);
    const bool wmf = data[0] == 'W' || (data[0] != 'E' && data[0] % 2 == 0);
    try {
        // Metafiles are recognised by their path alone: name the player.
        decoder::decodeBytes(file, wmf ? decoder::Format::Wmf : decoder::Format::Emf, limits);
    } catch (const CTextException&) {
        // A refused input is a correct answer.
    }
    return 0;
}
