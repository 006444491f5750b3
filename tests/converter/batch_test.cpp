// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of dotgrab's batch mode (RunBatch) where its output would replace its input.
// Run by hand: build/tests/converter_batch_test

#include <converter/batch.h>

#include <testkit/bytes.h>
#include <testkit/raw_builders.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace {

testkit::Bytes readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return testkit::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Batch : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "batch-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { fs::remove_all(m_folder); }

    fs::path m_folder;
};

// `dotgrab b.bmp b.bmp`, or a point file that is the picture by another name: refused
// with the reason, the picture left as it was and nothing else made.
TEST_F(Batch, APointFileThatIsThePictureIsRefused) {
    const fs::path picture = m_folder / "b.bmp";
    const testkit::Bytes bytes = testkit::bmpBytes(2, 1, 24, {0x000000, 0xffffff});
    ASSERT_TRUE(testkit::writeFile(picture.string(), bytes));
    fs::create_symlink("b.bmp", m_folder / "link.txt");
    fs::create_hard_link(picture, m_folder / "hard.txt");
    for (const char* name : {"b.bmp", "link.txt", "hard.txt"}) {
        SCOPED_TRACE(name);
        const std::string pointFile = (m_folder / name).string();
        std::ostringstream err;
        EXPECT_EQ(converter::RunBatch(picture.string(), pointFile, err), 1);
        EXPECT_EQ(err.str(), "Cannot save the point file " + pointFile + ": it is the picture " +
                                 picture.string() + " itself\n");
        EXPECT_EQ(readBytes(picture), bytes);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()), 3);

    // Another name is written as usual.
    std::ostringstream err;
    EXPECT_EQ(converter::RunBatch(picture.string(), (m_folder / "points.txt").string(), err), 0) << err.str();
}

} // namespace
