// libFuzzer target for small files that cost much memory: the decoder's byte entry
// point with dotgrab's limits (2^31 pixels, sides up to 2^24) and a memory budget of
// 256 MiB in place of the machine's, run under a malloc limit above that budget:
//
//   bash scripts/fuzz.sh fuzz_decoder_limits 300 -malloc_limit_mb=512
//
// The budget refuses every picture that really is that big (a GIF's screen, a PICT
// frame) before it is allocated, so any single allocation over the malloc limit is
// memory the checks let through: a decoder that allocates for what the file declares
// before it looks at the data, or a library's own buffer sized from a header. Inputs it
// flags are kept in tests/data/crashers/fuzz_decoder_limits/ and replayed by the tests.
#include <decoder/decoder.h>

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    decoder::Limits limits;
    limits.memoryBudget = uint64_t{256} << 20;
    limits.bytesPerPixelBeside = 8;
    try {
        const decoder::Picture picture = decoder::decodeBytes(std::span<const uint8_t>(data, size), limits);
        // A picture must be as large as it says: touch its last byte.
        volatile uint8_t last = picture.pixels.back();
        (void)last;
    } catch (const CTextException&) {
    }
    return 0;
}
