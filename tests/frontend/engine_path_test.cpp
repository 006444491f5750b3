// SPDX-License-Identifier: GPL-2.0-or-later
// Where dimform finds its engine. Run by hand: build/tests/frontend_engine_path_test
#include <frontend/engine_path.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A scratch folder holding an installed tree (prefix/bin and the engine's folder), a
// build-like folder and folders for the search path.
class EngineLookup : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "engine_path_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        m_bin = m_root / "prefix" / "bin";
        m_installed = (m_bin / frontend::installedEngineDir()).lexically_normal();
        fs::create_directories(m_bin);
        fs::create_directories(m_installed);
    }
    void TearDown() override { fs::remove_all(m_root); }

    // Writes an engine stand-in; `runnable` chooses whether it may be executed.
    static fs::path putEngine(const fs::path& folder, bool runnable = true) {
        fs::create_directories(folder);
        const fs::path file = folder / "main";
        std::ofstream(file) << "#!/bin/sh\n";
        fs::permissions(file, runnable ? fs::perms::owner_all : fs::perms::owner_read);
        return file;
    }

    fs::path m_root;
    fs::path m_bin;
    fs::path m_installed;
};

TEST_F(EngineLookup, InstalledFolderIsUnderTheSamePrefix) {
    const fs::path relative = frontend::installedEngineDir();
    EXPECT_FALSE(relative.is_absolute()) << "have " << relative;
    EXPECT_EQ(*relative.begin(), "..") << "have " << relative;
    EXPECT_NE(relative.string().find("minkowski-tools"), std::string::npos) << "have " << relative;
}

TEST_F(EngineLookup, BesideTheProgramComesFirstThenTheInstalledFolderThenThePath) {
    const fs::path onPath = putEngine(m_root / "path2");
    const std::string path = (m_root / "path1").string() + ":" + (m_root / "path2").string();
    fs::create_directories(m_root / "path1");

    EXPECT_EQ(frontend::locateEngine(m_bin, path), onPath);
    const fs::path installed = putEngine(m_installed);
    EXPECT_EQ(frontend::locateEngine(m_bin, path), installed);
    const fs::path beside = putEngine(m_bin);
    EXPECT_EQ(frontend::locateEngine(m_bin, path), beside);
}

TEST_F(EngineLookup, SkipsWhatCannotRun) {
    // An engine that may not be executed, and a folder called main, are passed over.
    putEngine(m_bin, false);
    fs::create_directories(m_installed / "main");
    const fs::path onPath = putEngine(m_root / "path");
    EXPECT_EQ(frontend::locateEngine(m_bin, (m_root / "path").string()), onPath);
    EXPECT_EQ(frontend::locateEngine(m_bin, ""), fs::path());
}

TEST_F(EngineLookup, SearchPathEntriesInOrderSkippingEmptyAndRelativeOnes) {
    const fs::path first = putEngine(m_root / "a");
    putEngine(m_root / "b");
    // "." and "" stand for the current folder, whose "main" must never be run.
    const fs::path here = fs::current_path();
    fs::current_path(m_root / "b");
    const std::string a = (m_root / "a").string();
    struct Case {
        std::string path;
        fs::path want;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {".", {}},
        {":.::", {}},
        {"b", {}},
        {"::" + a, first},
        {".:" + a + "/:" + (m_root / "b").string(), first},
        {(m_root / "nowhere").string() + ":" + a, first},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("PATH=" + c.path);
        EXPECT_EQ(frontend::locateEngine(m_root / "nothing-here", c.path), c.want);
    }
    fs::current_path(here);
}

TEST_F(EngineLookup, ProgramReachedThroughALinkedFolderFindsItsInstalledEngine) {
    // A link to the bin folder elsewhere: "bin/.." must be the real prefix.
    const fs::path installed = putEngine(m_installed);
    fs::create_directories(m_root / "elsewhere");
    const fs::path linked = m_root / "elsewhere" / "bin";
    fs::create_directory_symlink(m_bin, linked);
    EXPECT_EQ(frontend::locateEngine(linked, ""), installed);
}

TEST_F(EngineLookup, LinkToAnEngineCounts) {
    const fs::path real = putEngine(m_root / "real");
    fs::create_symlink(real, m_bin / "main");
    EXPECT_EQ(frontend::locateEngine(m_bin, ""), m_bin / "main");
}

TEST_F(EngineLookup, MissingProgramFolderFallsBackToThePath) {
    const fs::path onPath = putEngine(m_root / "path");
    EXPECT_EQ(frontend::locateEngine(m_root / "gone" / "bin", (m_root / "path").string()), onPath);
    EXPECT_EQ(frontend::locateEngine(fs::path(), (m_root / "path").string()), onPath);
}

} // namespace
