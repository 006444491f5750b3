// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of WritePointFile: the exact bytes, replacing a file, and failures that must
// leave an existing file and the folder as they were.
// Run by hand: build/tests/converter_point_file_writer_test

#include <converter/point_file_writer.h>
#include <testkit/files.h>

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

using converter::PixelPoint;
using converter::PointFileError;
using converter::PointList;
using converter::WritePointFile;

namespace {

using testkit::namesIn;
using testkit::readFile;
using testkit::writeFile;

// Every test runs in a new, empty folder of its own, so a test can compare namesIn(m_folder) with
// an exact list of names. A temporary file that the writer forgot to remove shows up as an extra
// name and fails that comparison.
class PointFileWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable string. After the
        // call the same string holds the name of the folder that was made.
        std::string pattern = (fs::temp_directory_path() / "pointfile-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    // remove_all deletes symbolic links themselves and does not follow them, so the tests may
    // leave links, dangling ones and loops in the folder.
    void TearDown() override { fs::remove_all(m_folder); }

    fs::path m_folder;
};

struct BytesCase {
    const char* name;
    PointList points;
    std::string expected;
};

TEST_F(PointFileWriter, WritesOneLinePerPointInListOrder) {
    // The longest possible number is INT32_MIN with 11 characters, so a line can reach 11 + 1 + 11
    // + 1 = 24 bytes. The two extreme rows show that sign and digits are not cut or wrapped.
    const BytesCase cases[] = {
        {"two points", {{10, 0}, {3, 4}}, "10\t0\n3\t4\n"},
        {"no points", {}, ""},
        {"points sharing a row", {{1, 7}, {22, 7}, {3, 8}, {0, 10}}, "1\t7\n22\t7\n3\t8\n0\t10\n"},
        {"list order kept, not sorted", {{5, 9}, {0, 0}, {5, 9}}, "5\t9\n0\t0\n5\t9\n"},
        {"largest coordinates", {{INT32_MAX, 1000000}}, "2147483647\t1000000\n"},
        {"negative written with a sign", {{-1, INT32_MIN}}, "-1\t-2147483648\n"},
    };
    for (const BytesCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use the same name, so from the second case on each write replaces the file of
        // the case before. "no points" must therefore turn a file of 9 bytes into an existing file
        // of 0 bytes, not skip the write.
        const fs::path target = m_folder / "points.txt";
        WritePointFile(target.string(), c.points);
        EXPECT_EQ(readFile(target), c.expected);
        EXPECT_EQ(namesIn(m_folder), std::vector<std::string>{"points.txt"});
    }
}

TEST_F(PointFileWriter, LinesCrossingTheBufferBoundaryStayWhole) {
    // Enough points to fill the write buffer several times over.
    PointList points;
    std::ostringstream expected;
    // The second number keeps ten digits while the first grows from one digit to six, so lines run
    // from 13 bytes ("0", tab, "2000000000", newline) to 18. Line ends thus fall at changing
    // distances from any fixed block size, and a line split or lost at a block edge shows in the
    // comparison.
    for (int32_t i = 0; i < 300000; ++i) {
        points.push_back({i, 2000000000 - i});
        expected << i << '\t' << 2000000000 - i << '\n';
    }
    const fs::path target = m_folder / "many.txt";
    WritePointFile(target.string(), points);
    EXPECT_EQ(readFile(target), expected.str());
}

TEST_F(PointFileWriter, ReplacingALongerFileLeavesOnlyTheNewLines) {
    const fs::path target = m_folder / "points.txt";
    // The old content has 5005 bytes and the new one 9. Writing over the start without cutting the
    // rest would leave x characters and the old last line, which looks like a valid point.
    writeFile(target, std::string(5000, 'x') + "\n1\t2\n");
    WritePointFile(target.string(), {{10, 0}, {3, 4}});
    EXPECT_EQ(readFile(target), "10\t0\n3\t4\n");
}

TEST_F(PointFileWriter, RelativePathWritesIntoTheCurrentFolder) {
    const fs::path before = fs::current_path();
    // The current folder belongs to the whole process. It is set back before the check, because
    // TearDown deletes this folder and later tests must not run from a deleted one.
    fs::current_path(m_folder);
    WritePointFile("relative.txt", {{1, 2}});
    fs::current_path(before);
    EXPECT_EQ(readFile(m_folder / "relative.txt"), "1\t2\n");
}

TEST_F(PointFileWriter, ANameAtTheLengthLimitCanBeWritten) {
    // 255 bytes is the usual limit for one name on Linux file systems. A temporary name formed by
    // adding something to the target's name would be too long here, so it has to be built in
    // another way.
    const fs::path target = m_folder / std::string(255, 'n');
    WritePointFile(target.string(), {{1, 2}});
    EXPECT_EQ(readFile(target), "1\t2\n");
    EXPECT_EQ(namesIn(m_folder).size(), 1u);
}

TEST_F(PointFileWriter, KeepsTheModeOfAReplacedFileAndGivesANewFileTheUmaskDefault) {
    const fs::path existing = m_folder / "existing.txt";
    writeFile(existing, "old\n");
    // chmod is not affected by the umask, so the file has exactly 0640. That differs both from
    // 0600, which mkstemp gives, and from 0644, which a new file gets under the common umask 022,
    // so the mode must really come from the old file.
    ASSERT_EQ(::chmod(existing.c_str(), 0640), 0);
    WritePointFile(existing.string(), {{1, 1}});
    struct stat status {};
    ASSERT_EQ(::stat(existing.c_str(), &status), 0);
    // The mask 07777 drops the file type bits, which st_mode carries as well.
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    // umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
    // 022 the new file is expected to have 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const fs::path fresh = m_folder / "fresh.txt";
    WritePointFile(fresh.string(), {{1, 1}});
    ASSERT_EQ(::stat(fresh.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0666u & ~mask);
}

TEST_F(PointFileWriter, ASymbolicLinkIsFollowedAndStaysALink) {
    const fs::path real = m_folder / "real.txt";
    const fs::path link = m_folder / "link.txt";
    writeFile(real, "old\n");
    fs::create_symlink(real, link);
    WritePointFile(link.string(), {{7, 8}});
    // Renaming a temporary file onto the link's own name would turn the link into a plain file and
    // leave real.txt with its old text. This check and the next one catch both halves of that.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(real), "7\t8\n");
}

TEST_F(PointFileWriter, ALinkToAFileNotMadeYetIsWrittenThroughAndALoopFails) {
    // a/d.txt -> ../b/missing.txt, which does not exist yet: the file is made there.
    fs::create_directories(m_folder / "a");
    fs::create_directories(m_folder / "b");
    const fs::path dangling = m_folder / "a" / "d.txt";
    // A relative link target counts from the folder that holds the link, here a, and not from the
    // current folder. Resolving it against the current folder would miss b.
    fs::create_symlink("../b/missing.txt", dangling);
    WritePointFile(dangling.string(), {{1, 2}});
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(readFile(m_folder / "b" / "missing.txt"), "1\t2\n");
    EXPECT_EQ(namesIn(m_folder / "a"), std::vector<std::string>{"d.txt"});

    // A chain of two links, the last one dangling and absolute.
    const fs::path chain = m_folder / "chain.txt";
    // The chain goes from chain.txt by a relative step to b/near.txt and from there by an absolute
    // one to b/far.txt. An absolute target replaces the path so far, while a relative one is
    // joined to the link's folder, so both kinds of step are needed in one write.
    fs::create_symlink(m_folder / "b" / "far.txt", m_folder / "b" / "near.txt");
    fs::create_symlink("b/near.txt", chain);
    WritePointFile(chain.string(), {{3, 4}});
    EXPECT_TRUE(fs::is_symlink(chain));
    EXPECT_TRUE(fs::is_symlink(m_folder / "b" / "near.txt"));
    EXPECT_EQ(readFile(m_folder / "b" / "far.txt"), "3\t4\n");

    // A loop: refused with the reason, both links left as they were, nothing made.
    fs::create_symlink("loop2.txt", m_folder / "a" / "loop1.txt");
    fs::create_symlink("loop1.txt", m_folder / "a" / "loop2.txt");
    const std::string loop = (m_folder / "a" / "loop1.txt").string();
    try {
        WritePointFile(loop, {{5, 6}});
        ADD_FAILURE() << "no PointFileError";
    } catch (const PointFileError& error) {
        // The error carries the path as the caller gave it, not some link reached while resolving
        // it.
        EXPECT_EQ(error.path(), loop);
        EXPECT_EQ(error.reason(), "Too many levels of symbolic links");
    }
    EXPECT_TRUE(fs::is_symlink(m_folder / "a" / "loop1.txt"));
    EXPECT_TRUE(fs::is_symlink(m_folder / "a" / "loop2.txt"));
    EXPECT_EQ(namesIn(m_folder / "a"), (std::vector<std::string>{"d.txt", "loop1.txt", "loop2.txt"}));
}

// Ctrl+C, kill or a closed terminal during a save: the program still ends by the signal,
// and the hidden temporary file beside the target goes with it; the old file stays as it was.
TEST_F(PointFileWriter, ASaveEndedBySigintSigtermOrSighupLeavesNoTemporaryFile) {
    // The line "123456", tab, "654321", newline takes 14 bytes, and 30 << 20 is 31,457,280 points.
    // The save has to last long enough for the signal to arrive in the middle of it.
    const PointList points(size_t{30} << 20, PixelPoint{123456, 654321}); // about 420 MB of lines
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const fs::path target = m_folder / "points.txt";
        writeFile(target, "old\n");
        // The save runs in a child process, so the signal ends the child and not the test program.
        const pid_t child = ::fork();
        // The child leaves through _exit, so it never returns into the test framework or reaches
        // TearDown, which would delete the folder while the parent still uses it.
        if (child == 0) {
            WritePointFile(target.string(), points);
            ::_exit(0);
        }
        // Wait for the temporary file to appear, then end the save.
        bool seen = false;
        for (int i = 0; i < 20000 && !seen; ++i) {
            // Two names mean the old target plus the temporary file, so the save has begun but has
            // not yet replaced the target. The loop gives up after 20000 looks with 100
            // microseconds between them, at least two seconds.
            seen = namesIn(m_folder).size() == 2;
            if (!seen) {
                ::usleep(100);
            }
        }
        ASSERT_TRUE(seen);
        ::kill(child, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child that exited by itself proves nothing about signals. GTEST_SKIP returns from the
        // test, so the signals still to come in the loop are not tried either.
        if (WIFEXITED(status)) {
            GTEST_SKIP() << "the save finished before the signal came";
        }
        ASSERT_TRUE(WIFSIGNALED(status));
        // The clean-up must not turn the signal into an ordinary exit: the parent, like a shell,
        // has to see which signal ended the process.
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(namesIn(m_folder), std::vector<std::string>{"points.txt"});
        EXPECT_EQ(readFile(target), "old\n");
    }
}

// Another user's link at the target's name in a sticky folder that all may write (such
// as /tmp) is not followed: it would choose which of root's files the save replaces.
TEST_F(PointFileWriter, ALinkPlantedByAnotherUserInASharedFolderIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to plant the link as another user";
    }
    const fs::path victim = m_folder / "precious.txt";
    writeFile(victim, "precious\n");
    const fs::path shared = m_folder / "shared";
    fs::create_directory(shared);
    // An explicit chmod is needed because the umask would take bits away from the mode of a newly
    // created folder.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    // mkdtemp makes the folder with mode 0700, so without this the other user could not pass
    // through it to reach the shared folder.
    ASSERT_EQ(::chmod(m_folder.c_str(), 0755), 0);
    const fs::path planted = shared / "points.txt";
    // Only the child gives up root. The parent stays root for the write below, so ordinary file
    // permissions would not protect the victim file.
    const pid_t child = ::fork();
    if (child == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        // The group has to be changed before the user, since after setuid the process no longer
        // has the right to change its group. The exit code is 0 only if both switches and the
        // symlink worked.
        const bool switched =
            nobody != nullptr && ::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0;
        ::_exit(switched && ::symlink(victim.c_str(), planted.c_str()) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    try {
        WritePointFile(planted.string(), {{1, 2}});
        ADD_FAILURE() << "no PointFileError";
    } catch (const PointFileError& error) {
        EXPECT_EQ(error.reason(), "Permission denied");
    }
    EXPECT_EQ(readFile(victim), "precious\n");
    EXPECT_TRUE(fs::is_symlink(planted));
    EXPECT_EQ(namesIn(shared), std::vector<std::string>{"points.txt"});
}

struct FailureCase {
    const char* name;
    std::string relativePath;
    std::string reason;
};

TEST_F(PointFileWriter, UnwritablePathsReportTheFileAndReasonAndCreateNothing) {
    writeFile(m_folder / "plain-file", "keep\n");
    fs::create_directory(m_folder / "a-folder");
    const FailureCase cases[] = {
        {"folder does not exist", "missing/points.txt", "No such file or directory"},
        {"target is a folder", "a-folder", "Is a directory"},
        {"folder part is a file", "plain-file/points.txt", "Not a directory"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (m_folder / c.relativePath).string();
        try {
            WritePointFile(path, {{1, 2}});
            ADD_FAILURE() << "no PointFileError";
        } catch (const PointFileError& error) {
            EXPECT_EQ(error.path(), path);
            EXPECT_EQ(error.reason(), c.reason);
            // The text of what() must name the file as well, because a caller may show nothing
            // else to the user.
            EXPECT_NE(std::string(error.what()).find(path), std::string::npos);
        }
        // The folder is checked after every case, so a leftover is reported under the name of the
        // case that made it.
        EXPECT_EQ(namesIn(m_folder), (std::vector<std::string>{"a-folder", "plain-file"}));
        EXPECT_TRUE(fs::is_empty(m_folder / "a-folder"));
        EXPECT_EQ(readFile(m_folder / "plain-file"), "keep\n");
    }
    EXPECT_THROW(WritePointFile("", {{1, 2}}), PointFileError);
}

TEST_F(PointFileWriter, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    // A file size limit makes write() fail half-way, as a full disk would.
    const fs::path target = m_folder / "points.txt";
    writeFile(target, "1\t2\n");
    // Each line has 8 bytes, so the list needs 800,000 bytes, far more than the limit of 4096 set
    // below.
    PointList points(100000, PixelPoint{123, 456});

    struct sigaction ignore {};
    // Going past the size limit raises SIGXFSZ, which by default ends the process. Once it is
    // ignored, write() fails with an error that the writer can report.
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousAction {};
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previousAction), 0);
    rlimit previousLimit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    rlimit limit = previousLimit;
    // Only the soft limit is lowered. The hard limit keeps its value, so a process without root
    // rights can raise the soft one again afterwards.
    limit.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);

    // The reason is only stored here and checked after the limit is lifted, because the limit also
    // holds for the test program's own output files. If nothing is thrown, the string stays empty
    // and the comparison below fails.
    std::string reason;
    try {
        WritePointFile(target.string(), points);
    } catch (const PointFileError& error) {
        reason = error.reason();
    }
    ::setrlimit(RLIMIT_FSIZE, &previousLimit);
    ::sigaction(SIGXFSZ, &previousAction, nullptr);

    EXPECT_EQ(reason, "File too large");
    EXPECT_EQ(readFile(target), "1\t2\n");
    EXPECT_EQ(namesIn(m_folder), std::vector<std::string>{"points.txt"});
}

TEST_F(PointFileWriter, ADeviceIsWrittenInPlaceAndItsErrorsReported) {
    EXPECT_NO_THROW(WritePointFile("/dev/null", {{1, 2}}));
    try {
        // On Linux every write to /dev/full fails for lack of space. The data is a single line of
        // 4 bytes, so the error is seen only if the writer flushes its buffer and checks the
        // result.
        WritePointFile("/dev/full", {{1, 2}});
        ADD_FAILURE() << "no PointFileError";
    } catch (const PointFileError& error) {
        EXPECT_EQ(error.reason(), "No space left on device");
    }
}

TEST_F(PointFileWriter, AReadOnlyFileOrFolderIsLeftAlone) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may write anything";
    }
    const fs::path readOnlyFile = m_folder / "read-only.txt";
    writeFile(readOnlyFile, "keep\n");
    // Replacing a file by a rename needs write permission on the folder only, and this folder has
    // it. The refusal must therefore come from looking at the mode of the file itself.
    ASSERT_EQ(::chmod(readOnlyFile.c_str(), 0444), 0);
    EXPECT_THROW(WritePointFile(readOnlyFile.string(), {{1, 2}}), PointFileError);
    EXPECT_EQ(readFile(readOnlyFile), "keep\n");

    const fs::path lockedFolder = m_folder / "locked";
    fs::create_directory(lockedFolder);
    writeFile(lockedFolder / "points.txt", "keep\n");
    // This is the opposite case: the file may be written, but no new name can be made beside it.
    // The mode is set back at the end so that TearDown can empty the folder.
    ASSERT_EQ(::chmod(lockedFolder.c_str(), 0555), 0);
    EXPECT_THROW(WritePointFile((lockedFolder / "points.txt").string(), {{1, 2}}), PointFileError);
    EXPECT_EQ(readFile(lockedFolder / "points.txt"), "keep\n");
    EXPECT_EQ(namesIn(lockedFolder), std::vector<std::string>{"points.txt"});
    ::chmod(lockedFolder.c_str(), 0755);
}

} // namespace
