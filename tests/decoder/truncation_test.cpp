// SPDX-License-Identifier: GPL-2.0-or-later
// Every strict prefix of every fixture of our own formats must fail with
// CTextException or decode to a picture of the declared size, never crash or
// read past its end (run under the sanitizer build to see the latter).
//
//   ctest --test-dir build -R decoder_truncation_test
//   DECODER_CORPUS_DIR=fuzz/corpus/decoder build/tests/decoder_truncation_test
//       --gtest_filter='*Corpus*'  (one command line: rewrites the fuzz seeds)
#include "test_util.h"
#include <testkit/raw_builders.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace fixtures;
using namespace testkit;

TEST(TruncationSweep, EveryFixtureDecodesWhole) {
    for (const Fixture& f : validFixtures()) {
        SCOPED_TRACE(f.name);
        const decoder::Picture p = decode(f.bytes);
        EXPECT_EQ(p.width, f.width);
        EXPECT_EQ(p.height, f.height);
    }
}

TEST(TruncationSweep, EveryPrefixFailsCleanlyOrDecodesWhole) {
    for (const Fixture& f : validFixtures()) {
        for (size_t n = 0; n < f.bytes.size(); ++n) {
            SCOPED_TRACE(f.name + " cut to " + std::to_string(n) + " bytes");
            // An exact-size copy, so the sanitizer sees any read past the end.
            const std::vector<uint8_t> cut(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(n));
            try {
                const decoder::Picture p = decode(cut);
                EXPECT_EQ(p.width, f.width);
                EXPECT_EQ(p.height, f.height);
            } catch (const CTextException&) {
            }
        }
    }
}

TEST(TruncationSweep, CorpusExport) {
    const char* dir = std::getenv("DECODER_CORPUS_DIR");
    if (dir == nullptr) {
        GTEST_SKIP() << "set DECODER_CORPUS_DIR to write the fuzz seeds";
    }
    std::filesystem::create_directories(dir);
    for (const Fixture& f : validFixtures()) {
        std::ofstream out(std::filesystem::path(dir) / f.name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(f.bytes.data()),
                  static_cast<std::streamsize>(f.bytes.size()));
        ASSERT_TRUE(out.good()) << f.name;
    }
}

// Another process cuts the file short while we decode it: a picture of 1 MiB and more
// was once mapped, and the lost pages killed the program with SIGBUS. Now every decode
// gives the whole picture or one CTextException, however the cuts fall.
TEST(TruncationSweep, FileCutShortWhileDecodedFailsCleanly) {
    const int32_t side = 1024; // 3 MiB of 24-bit pixels
    const Bytes bytes = bmpBytes(side, side, 24, std::vector<uint32_t>(size_t{side} * side, 0x204080));
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("truncation_test_" + std::to_string(::getpid()) + ".bmp");
    ASSERT_TRUE(writeFile(path.string(), bytes));
    std::atomic<bool> done{false};
    std::thread cutter([&] {
        // Cut to 1 MiB and write it whole again, over and over.
        while (!done.load()) {
            std::filesystem::resize_file(path, 1 << 20);
            writeFile(path.string(), bytes);
        }
    });
    int whole = 0;
    int refused = 0;
    for (int run = 0; run < 60; ++run) {
        try {
            const decoder::Picture picture = decoder::decodeFile(path.string());
            ASSERT_EQ(picture.width, side);
            ASSERT_EQ(picture.height, side);
            ++whole;
        } catch (const CTextException&) {
            ++refused;
        }
    }
    done = true;
    cutter.join();
    std::filesystem::remove(path);
    EXPECT_EQ(whole + refused, 60);
}
