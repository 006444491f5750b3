// SPDX-License-Identifier: GPL-2.0-or-later
// Small files that declare huge pictures. Where the pixels must come from the file, the
// decoder measures the data against the least the picture needs and refuses it before
// the picture is allocated; a picture that really is that big (a GIF's background) is
// held to the caller's memory budget instead, with a message naming size and memory.
//   build/tests/decoder_bomb_test
#include "test_util.h"
#include <platform/memory_size.h>
#include <testkit/bombs.h>
#include <testkit/lib_encoders.h>
#include <testkit/raw_builders.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// Takes the rows of a streamed decode and keeps nothing.
class DroppingSink final : public decoder::RowSink {
  public:
    void begin(int32_t, int32_t) override {}
    void rows(int32_t, int32_t, const uint8_t*, size_t) override {}
};

// The error codes of a file decoded whole and streamed, each in a child process held to
// 1 GiB of address space (outside the sanitizer build), so that a decoder that allocates
// the declared picture before it looks at the data fails there however much memory the
// machine has. An exit by signal or an uncaught failure gives -1.
std::pair<int, int> fileCodes(const std::string& path, const decoder::Limits& limits) {
    const auto run = [&](bool rows) {
        try {
            if (rows) {
                DroppingSink sink;
                decoder::decodeFileRows(path, limits, sink);
            } else {
                decoder::decodeFile(path, limits);
            }
            return kNoError;
        } catch (const CTextException& e) {
            return e.code();
        } catch (...) {
            return kOtherException;
        }
    };
    const auto inChild = [&](bool rows) {
#if defined(__SANITIZE_ADDRESS__)
        return run(rows);
#else
        const pid_t child = ::fork();
        if (child == 0) {
            const rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
            ::setrlimit(RLIMIT_AS, &limit);
            ::_exit(run(rows));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    };
    return {inChild(false), inChild(true)};
}

} // namespace

// The tiny files that cost gigabytes when decoders trusted the declared size: each is
// refused, as the data it holds cannot fill the picture, under the budget the tools
// use (the machine's memory, or none at all), whole or streamed, with a message naming
// the size.
TEST(Bombs, TinyFilesAreRefusedWithTheToolsOwnBudget) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("decoder_bombs_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    decoder::Limits machine;
    machine.memoryBudget = platform::physicalMemoryBytes();
    for (const testkit::Bomb& bomb : testkit::tinyBombs()) {
        SCOPED_TRACE(bomb.name);
        EXPECT_LT(bomb.bytes.size(), 1000u);
        const std::string path = (dir / bomb.name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bomb.bytes.data()),
                   static_cast<std::streamsize>(bomb.bytes.size()));
        for (const decoder::Limits& limits : {machine, decoder::Limits{}}) {
            const auto [whole, rows] = fileCodes(path, limits);
            EXPECT_EQ(whole, decoder::kErrorTruncated);
            EXPECT_EQ(rows, decoder::kErrorTruncated);
        }
        try {
            decoder::decodeFile(path, machine);
        } catch (const CTextException& e) {
            EXPECT_NE(e.message().find(" pixels"), std::string::npos) << e.message();
        }
    }
    std::filesystem::remove_all(dir);
}

// The same kinds of file at sizes their data or the free allowance covers still decode.
TEST(Bombs, SmallPicturesOfTheSameKindsStillDecode) {
    const decoder::Picture screen = decode(testkit::gifScreenWithoutImage(4096));
    EXPECT_EQ(screen.width, 4096);
    EXPECT_EQ(rgbAt(screen, 4095, 4095), 0u); // the background, index 0: black
    const decoder::Picture frame = decode(testkit::pictFrameOneRaster(4096));
    EXPECT_EQ(frame.width, 4096);
    EXPECT_EQ(rgbAt(frame, 0, 0), 0u);
    EXPECT_EQ(rgbAt(frame, 1, 1), 0xFFFFFFu);
    const decoder::Picture wmf = decodeAs(decoder::Format::Wmf, testkit::wmfCanvas(4096));
    EXPECT_EQ(wmf.width, 4096);
    EXPECT_EQ(rgbAt(wmf, 0, 0), 0u);
    EXPECT_EQ(rgbAt(wmf, 100, 100), 0xFFFFFFu);
}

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
        {"deflate tiff in one one-byte strip, 46000 x 46000", tiffOneByteStrips(46000, 8, 1),
         decoder::kErrorTruncated},
        {"deflate tiff of one-byte tiles, 46000 x 46000", tiffOneByteStrips(46000, 32946, 0, true),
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

namespace {

// Holds the decode that hears it start until released, so that its picture is held while
// another thread decodes.
class HoldingListener final : public decoder::RowListener {
  public:
    void started(const decoder::Picture&) noexcept override {
        std::unique_lock lock(m_mutex);
        m_started = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released; });
    }
    void rowsDone(int32_t) noexcept override {}
    void abandoned() noexcept override {}
    void waitStarted() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_started; });
    }
    void release() {
        const std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_started = false;
    bool m_released = false;
};

} // namespace

// Concurrent decodes draw from one budget: what one holds is not there for another, a
// second picture waits for the first to be given back, and all of it comes back.
TEST(Bombs, ConcurrentDecodesShareOneBudget) {
    const Bytes bmp = bmpBytes(512, 512, 24, std::vector<uint32_t>(512 * 512, 0x000000));
    constexpr uint64_t kPicture = 512 * 512 * 4;
    decoder::SharedBudget budget(kPicture + kPicture / 2);
    decoder::Limits limits;
    limits.sharedBudget = &budget;

    HoldingListener holder;
    std::thread first(
        [&] { decoder::decodeBytes(std::span<const uint8_t>(bmp.data(), bmp.size()), limits, &holder); });
    holder.waitStarted();
    EXPECT_EQ(budget.inUse(), kPicture);
    std::atomic<bool> secondDone = false;
    std::thread second([&] {
        EXPECT_EQ(decode(bmp, limits).width, 512);
        secondDone = true;
    });
    // The second cannot have its picture while the first holds most of the budget.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(secondDone);
    holder.release();
    first.join();
    second.join();
    EXPECT_TRUE(secondDone);
    EXPECT_EQ(budget.inUse(), 0u);

    // A picture larger than the whole budget never fits: refused at once, naming the budget.
    decoder::SharedBudget small(kPicture - 1);
    limits.sharedBudget = &small;
    try {
        decode(bmp, limits);
        ADD_FAILURE() << "no error";
    } catch (const CTextException& e) {
        EXPECT_EQ(e.code(), decoder::kErrorTooLarge);
        EXPECT_NE(e.message().find("while other pictures are decoded"), std::string::npos) << e.message();
    }
    EXPECT_EQ(small.inUse(), 0u);
}
