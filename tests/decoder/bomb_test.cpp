// Small files that declare huge pictures. Where the pixels must come from the file, the
// decoder measures the data against the least the picture needs and refuses it before
// the picture is allocated; a picture that really is that big (a GIF's background) is
// held to the caller's memory budget instead, with a message naming size and memory.
//   build/tests/decoder_bomb_test
#include "test_util.h"
#include <testkit/lib_encoders.h>
#include <testkit/raw_builders.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

using namespace fixtures;
using namespace testkit;

namespace {

constexpr int kNoError = 0;
constexpr int kOtherException = 100;

// Decodes bytes and returns the error code (kNoError for a picture). Outside the
// sanitizer build it runs in a child process held to 1 GiB of address space, so a
// decoder that allocates the declared picture before it looks at the data fails there
// (out of memory) rather than passing on a machine with room to spare.
int decodeCode(const Bytes& bytes, const decoder::Limits& limits = {}) {
    const auto run = [&] {
        try {
            decode(bytes, limits);
            return kNoError;
        } catch (const CTextException& e) {
            return e.code();
        } catch (...) {
            return kOtherException;
        }
    };
#if defined(__SANITIZE_ADDRESS__)
    return run();
#else
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
        ::setrlimit(RLIMIT_AS, &limit);
        ::_exit(run());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// A valid 16 x 16 JPEG with the two size fields of its frame header patched.
Bytes jpegClaiming(uint16_t width, uint16_t height, bool progressive) {
    JpegFixture f;
    f.width = 16;
    f.height = 16;
    f.components = 1;
    f.samples.assign(256, 0);
    f.progressive = progressive;
    Bytes bytes = jpegBytes(f);
    for (size_t i = 2; i + 9 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
            bytes[i + 5] = static_cast<uint8_t>(height >> 8);
            bytes[i + 6] = static_cast<uint8_t>(height);
            bytes[i + 7] = static_cast<uint8_t>(width >> 8);
            bytes[i + 8] = static_cast<uint8_t>(width);
            return bytes;
        }
    }
    ADD_FAILURE() << "no frame header";
    return bytes;
}

// A grey TIFF of side x side pixels stored in `strips` strips of one byte each.
Bytes tiffOneByteStrips(uint32_t side, uint16_t compression, uint32_t strips) {
    constexpr uint16_t kShort = 3;
    constexpr uint16_t kLong = 4;
    constexpr uint32_t kEntries = 9;
    const uint32_t offsets = 8 + 2 + kEntries * 12 + 4;
    const uint32_t counts = offsets + 4 * strips;
    const uint32_t data = counts + 4 * strips;
    Bytes b = {'I', 'I', 42, 0};
    put32le(b, 8);
    put16le(b, kEntries);
    const auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        put16le(b, tag);
        put16le(b, type);
        put32le(b, count);
        put32le(b, value);
    };
    entry(256, kLong, 1, side);                         // width
    entry(257, kLong, 1, side);                         // length
    entry(258, kShort, 1, 8);                           // bits per sample
    entry(259, kShort, 1, compression);                 // compression
    entry(262, kShort, 1, 1);                           // black is zero
    entry(273, kLong, strips, offsets);                 // strip offsets
    entry(277, kShort, 1, 1);                           // samples per pixel
    entry(278, kLong, 1, (side + strips - 1) / strips); // rows per strip
    entry(279, kLong, strips, counts);                  // strip byte counts
    put32le(b, 0);
    for (uint32_t i = 0; i < strips; ++i) {
        put32le(b, data + i);
    }
    for (uint32_t i = 0; i < strips; ++i) {
        put32le(b, 1);
    }
    b.resize(b.size() + strips, 0);
    return b;
}

// A GIF whose logical screen is width x height, background black, with one 1 x 1 image.
Bytes gifScreen(int width, int height) {
    GifFixture gif;
    gif.width = width;
    gif.height = height;
    gif.global = {{0, 0, 0}, {255, 255, 255}};
    gif.frames.push_back(GifFrame{});
    gif.frames.back().indices = {1};
    return gifBytes(gif);
}

} // namespace

TEST(Bombs, DataTooShortForTheDeclaredPictureIsRefusedBeforeAllocating) {
    const struct {
        const char* name;
        Bytes bytes;
        int code;
    } cases[] = {
        {"jpeg of 16 x 16 claiming 16384 x 16384", jpegClaiming(16384, 16384, false),
         decoder::kErrorTruncated},
        {"progressive jpeg claiming 16384 x 16384", jpegClaiming(16384, 16384, true),
         decoder::kErrorTruncated},
        {"tiff of one-byte strips, 46000 x 46000", tiffOneByteStrips(46000, 1, 10), decoder::kErrorTruncated},
        {"lzw tiff of one-byte strips, 46000 x 46000", tiffOneByteStrips(46000, 5, 10),
         decoder::kErrorTruncated},
        {"pict frame 32767 x 32767 with nothing drawn", pictV2({0, 0, 32767, 32767}, {}),
         decoder::kErrorBadData},
        {"rle8 bmp of 16384 x 16384 ending at once",
         bmpRawData(16384, 16384, 8, {0, 1}, BmpOptions().withCompression(1).withPalette({0, 0xFFFFFF})),
         decoder::kErrorTruncated},
        {"rle4 bmp of 16384 x 16384 passed over by deltas",
         bmpRawData(16384, 16384, 4, {0, 2, 255, 255, 0, 2, 255, 255, 0, 1},
                    BmpOptions().withCompression(2).withPalette({0, 0xFFFFFF})),
         decoder::kErrorTruncated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.bytes.size(), 2000u);
        EXPECT_EQ(decodeCode(c.bytes), c.code);
    }
    // One byte is all a one-pixel TIFF needs.
    EXPECT_EQ(decode(tiffOneByteStrips(1, 1, 1)).width, 1);
}

TEST(Bombs, AGifScreenIsHeldToTheMemoryBudget) {
    decoder::Limits budget;
    budget.memoryBudget = uint64_t{1} << 30;
    budget.bytesPerPixelBeside = 8;
    try {
        decode(gifScreen(32768, 32768), budget);
        ADD_FAILURE() << "no error";
    } catch (const CTextException& e) {
        EXPECT_EQ(e.code(), decoder::kErrorTooLarge);
        EXPECT_EQ(
            e.message(),
            "32768 x 32768 pixels would need 12.0 GiB of memory, more than the 1.0 GiB this machine has");
    }
    // A large screen that fits is read: its background is part of the picture.
    const decoder::Picture fits = decode(gifScreen(4096, 2048), budget);
    ASSERT_EQ(fits.width, 4096);
    ASSERT_EQ(fits.height, 2048);
    EXPECT_EQ(rgbAt(fits, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(rgbAt(fits, 4095, 2047), 0u);
}

TEST(Bombs, SizeLimitMessagesNameTheSizeAndTheLimit) {
    const struct {
        const char* name;
        Bytes bytes;
        decoder::Limits limits;
        std::string message;
    } cases[] = {
        {"pixels",
         bmpRawData(60000, 60000, 24, {}, BmpOptions()),
         {},
         "60000 x 60000 pixels is over the limit of 2^31"},
        {"width",
         bmpRawData(20000000, 1, 24, {}, BmpOptions()),
         {},
         "a width of 20000000 pixels is over the limit of 2^24"},
        {"budget",
         bmpRawData(1000, 1000, 24, {}, BmpOptions()),
         {.memoryBudget = 1000000},
         "1000 x 1000 pixels would need 3.8 MiB of memory, more than the 976.6 KiB this machine has"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            decode(c.bytes, c.limits);
            ADD_FAILURE() << "no error";
        } catch (const CTextException& e) {
            EXPECT_EQ(e.code(), decoder::kErrorTooLarge);
            EXPECT_EQ(e.message(), c.message);
        }
    }
}
