// Every strict prefix of every fixture of our own formats must fail with
// CTextException or decode to a picture of the declared size, never crash or
// read past its end (run under the sanitizer build to see the latter).
//
//   ctest --test-dir build -R decoder_truncation_test
//   DECODER_CORPUS_DIR=fuzz/corpus/decoder build/tests/decoder_truncation_test
//       --gtest_filter='*Corpus*'  (one command line: rewrites the fuzz seeds)
#include "test_util.h"
#include <testkit/raw_builders.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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
