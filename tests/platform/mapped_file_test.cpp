// SPDX-License-Identifier: GPL-2.0-or-later
// Whole-file bytes: copied below 1 MiB, mapped from there, clear errors otherwise.
//   build/tests/platform_mapped_file_test
#include <platform/mapped_file.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class MappedFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time apart; tests within one
        // process reuse the name, as TearDown() removes the folder after each.
        m_folder = fs::temp_directory_path() / ("mapped_file_test_" + std::to_string(::getpid()));
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::string write(const std::string& name, const std::string& bytes) {
        const fs::path path = m_folder / name;
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before the path is returned. A second call with the same name truncates and refills
        // that file.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    fs::path m_folder;
};

// Bytes that differ from place to place, so an offset error shows.
std::string patterned(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // i * 131 alone repeats every 256 bytes, so pages would look alike; i / 4096 shifts each
        // page by one. Byte 0 is 0 and byte 4096 is 1.
        bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
    }
    return bytes;
}

TEST_F(MappedFileTest, SmallFilesAreCopiedLargeOnesMapped) {
    const struct {
        const char* name;
        size_t size;
        bool mapped;
    } cases[] = {
        {"empty", 0, false},
        {"one byte", 1, false},
        {"just under 1 MiB", platform::MappedFile::kMapFrom - 1, false},
        {"exactly 1 MiB", platform::MappedFile::kMapFrom, true},
        {"3 MiB and a bit", 3 * platform::MappedFile::kMapFrom + 17, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = patterned(c.size);
        const platform::MappedFile file(write(c.name, bytes));
        EXPECT_EQ(file.mapped(), c.mapped);
        ASSERT_EQ(file.size(), c.size);
        EXPECT_EQ(file.text(), bytes);
        // The checks of file end here, because the next write() truncates and refills the same
        // path while file may still be mapped to it.
        EXPECT_EQ(file.bytes().size(), c.size);
        // A reader that must survive the file being cut short asks for a copy at any size.
        const platform::MappedFile copy(write(c.name, bytes), UINT64_MAX,
                                        platform::MappedFile::Reading::Copy);
        EXPECT_FALSE(copy.mapped());
        EXPECT_EQ(copy.text(), bytes);
    }
}

TEST_F(MappedFileTest, MovedFileKeepsItsBytes) {
    const std::string bytes = patterned(2 * platform::MappedFile::kMapFrom);
    platform::MappedFile first(write("large", bytes));
    // At twice kMapFrom the file is mapped, so the move has to hand over a mapping and not just a
    // copied buffer.
    platform::MappedFile second(std::move(first));
    EXPECT_EQ(second.text(), bytes);
    platform::MappedFile third(write("small", "abc"));
    // Here the target already holds copied bytes, which the assignment must replace with the
    // mapping from second.
    third = std::move(second);
    EXPECT_EQ(third.text(), bytes);
}

TEST_F(MappedFileTest, ErrorsSayWhy) {
    const std::string tenBytes = write("ten", "0123456789");
    const struct {
        const char* name;
        std::string path;
        uint64_t limit;
        platform::FileError::Kind kind;
        // The errno value expected with the error, or 0 where the refusal comes from a check and
        // not from a failed system call.
        int systemError;
    } cases[] = {
        {"missing", (m_folder / "missing").string(), UINT64_MAX, platform::FileError::Kind::Open, ENOENT},
        {"folder", m_folder.string(), UINT64_MAX, platform::FileError::Kind::NotRegular, EISDIR},
        {"device", "/dev/null", UINT64_MAX, platform::FileError::Kind::NotRegular, 0},
        {"over the limit", tenBytes, 9, platform::FileError::Kind::TooLarge, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            platform::MappedFile file(c.path, c.limit);
            // Reached only when the constructor accepts the path; an exception of another type
            // passes the handler and fails the test in GoogleTest.
            ADD_FAILURE() << "no error";
        } catch (const platform::FileError& error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
            EXPECT_EQ(error.systemError(), c.systemError) << error.what();
        }
    }
    // The limit is inclusive: ten bytes pass with a limit of 10, while the case above refuses them
    // with 9.
    EXPECT_EQ(platform::MappedFile(tenBytes, 10).size(), 10u);
}

} // namespace
