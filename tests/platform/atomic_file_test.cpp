// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of platform::AtomicFile and the standard-stream helpers: links planted by another
// user, two writers to one target, signals mid-write, same-file checks and errno texts.
// Run by hand: build/tests/platform_atomic_file_test

#include <platform/atomic_file.h>

#include <gtest/gtest.h>

#include <testkit/files.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

using platform::AtomicFile;
using platform::FileError;

namespace {

using testkit::namesIn;
using testkit::readFile;
using testkit::writeFile;

/// The reason of the FileError that make() throws, or "" when it throws none.
template <class F> std::string reasonOf(F make) {
    try {
        make();
    } catch (const FileError& error) {
        return error.reason();
    }
    return "";
}

/// Waits for child and returns its status; fails the test after a minute (a hang).
int waitFor(pid_t child) {
    int status = 0;
    for (int i = 0; i < 60000; ++i) {
        if (::waitpid(child, &status, WNOHANG) == child) {
            return status;
        }
        ::usleep(1000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    ADD_FAILURE() << "child did not finish within a minute";
    return status;
}

/// Runs plant in a child process as user nobody when we are root (else as ourselves);
/// true when it returned true there.
template <class F> bool asAnotherUser(F plant) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (nobody == nullptr || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
                ::_exit(2);
            }
        }
        ::_exit(plant() ? 0 : 1);
    }
    const int status = waitFor(child);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class AtomicFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "atomic-file-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { fs::remove_all(m_folder); }

    fs::path m_folder;
};

TEST_F(AtomicFileTest, ReplacesOnlyOnCommitAndLeavesNothingOnFailure) {
    const fs::path target = m_folder / "out.csv";
    writeFile(target, "old\n");
    ASSERT_EQ(::chmod(target.c_str(), 04750), 0);
    {
        AtomicFile file(target.string());
        file.write("new\n");
        EXPECT_EQ(readFile(target), "old\n");
        EXPECT_EQ(namesIn(m_folder).size(), 2u);
    } // destroyed without commit
    EXPECT_EQ(readFile(target), "old\n");
    EXPECT_EQ(namesIn(m_folder), std::vector<std::string>{"out.csv"});

    AtomicFile file(target.string());
    file.write("new\n");
    file.commit();
    EXPECT_EQ(readFile(target), "new\n");
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0750u); // the permission bits kept, the set-id bit not
    EXPECT_EQ(namesIn(m_folder), std::vector<std::string>{"out.csv"});
}

TEST_F(AtomicFileTest, FailuresCarryTheSystemsReason) {
    writeFile(m_folder / "plain", "x");
    const struct {
        const char* name;
        std::string path;
        AtomicFile::InPlace inPlace;
        std::string reason;
    } cases[] = {
        {"missing folder", (m_folder / "none" / "f").string(), AtomicFile::InPlace::Allow,
         "No such file or directory"},
        {"folder part a file", (m_folder / "plain" / "f").string(), AtomicFile::InPlace::Allow,
         "Not a directory"},
        {"a folder", m_folder.string(), AtomicFile::InPlace::Allow, "Is a directory"},
        {"a device refused", "/dev/null", AtomicFile::InPlace::Refuse, "Illegal seek"},
        {"empty path", "", AtomicFile::InPlace::Allow, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reasonOf([&] { AtomicFile file(c.path, c.inPlace); }), c.reason);
    }
    // A device written in place: its error comes with the write or the close.
    EXPECT_EQ(reasonOf([] {
                  AtomicFile file("/dev/full");
                  EXPECT_TRUE(file.inPlace());
                  file.write("x\n");
                  file.commit();
              }),
              "No space left on device");
    EXPECT_EQ(namesIn(m_folder), std::vector<std::string>{"plain"});
}

// Another user's link in a sticky folder that all may write (such as /tmp) is not
// followed, as the kernel rules for opens: it would let them choose which of our files
// the write replaces. Our own link there is followed as anywhere else.
TEST_F(AtomicFileTest, ALinkOfAnotherUserInASharedStickyFolderIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to plant a link as another user";
    }
    const fs::path own = m_folder / "own";
    fs::create_directory(own);
    const fs::path victim = own / "precious.txt";
    writeFile(victim, "precious\n");
    const fs::path shared = m_folder / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(m_folder.c_str(), 0755), 0);
    const fs::path planted = shared / "out.csv";
    ASSERT_TRUE(asAnotherUser([&] { return ::symlink(victim.c_str(), planted.c_str()) == 0; }));

    EXPECT_EQ(reasonOf([&] {
                  AtomicFile file(planted.string());
                  file.write("overwritten\n");
                  file.commit();
              }),
              "Permission denied");
    EXPECT_EQ(readFile(victim), "precious\n");
    EXPECT_TRUE(fs::is_symlink(planted));

    const fs::path mine = shared / "mine.csv";
    fs::create_symlink(own / "mine.csv", mine);
    AtomicFile file(mine.string());
    file.write("1\n");
    file.commit();
    EXPECT_EQ(readFile(own / "mine.csv"), "1\n");
    EXPECT_EQ(namesIn(shared), (std::vector<std::string>{"mine.csv", "out.csv"}));
}

// Two processes write one target at once, in many blocks each: the target ends up as the
// whole file of one of them, never a mixture, and both succeed.
TEST_F(AtomicFileTest, TwoWritersToOneTargetEachLeaveACompleteFile) {
    const fs::path target = m_folder / "series.csv";
    const std::string blockA(65536, 'a');
    const std::string blockB(40000, 'b');
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (const std::string* block : {&blockA, &blockB}) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(go[1]);
            try {
                AtomicFile file(target.string());
                char start;
                if (::read(go[0], &start, 1) != 0) { // both wait here until the pipe closes
                    ::_exit(3);
                }
                for (int i = 0; i < 64; ++i) {
                    file.write(*block);
                }
                file.commit();
            } catch (const FileError&) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (const pid_t child : children) {
        const int status = waitFor(child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string result = readFile(target);
    std::string wholeA;
    std::string wholeB;
    for (int i = 0; i < 64; ++i) {
        wholeA += blockA;
        wholeB += blockB;
    }
    EXPECT_TRUE(result == wholeA || result == wholeB) << "a mixture of " << result.size() << " bytes";
    EXPECT_EQ(namesIn(m_folder), std::vector<std::string>{"series.csv"});
}

// A writer ended by SIGINT, SIGTERM or SIGHUP mid-write: the signal still ends the
// program, the new file goes with it, the old target stays. The child says through a pipe
// when it has written; it then waits on a second pipe that never delivers.
TEST_F(AtomicFileTest, ASignalMidWriteLeavesNoNewFile) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const fs::path target = m_folder / "out.csv";
        writeFile(target, "old\n");
        int written[2];
        int never[2];
        ASSERT_EQ(::pipe(written), 0);
        ASSERT_EQ(::pipe(never), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            AtomicFile file(target.string());
            file.write(std::string(100000, 'x'));
            (void)!::write(written[1], "w", 1);
            char byte;
            (void)!::read(never[0], &byte, 1);
            ::_exit(0);
        }
        ::close(written[1]);
        char byte = 0;
        ASSERT_EQ(::read(written[0], &byte, 1), 1);
        EXPECT_EQ(namesIn(m_folder).size(), 2u);
        ::kill(child, signal);
        const int status = waitFor(child);
        ::close(written[0]);
        ::close(never[0]);
        ::close(never[1]);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(namesIn(m_folder), std::vector<std::string>{"out.csv"});
        EXPECT_EQ(readFile(target), "old\n");
    }
}

TEST_F(AtomicFileTest, SameFileByDeviceAndInodeThroughLinks) {
    const fs::path a = m_folder / "a.bmp";
    writeFile(a, "BM");
    writeFile(m_folder / "b.bmp", "BM");
    fs::create_symlink("a.bmp", m_folder / "soft");
    fs::create_hard_link(a, m_folder / "hard");
    const struct {
        const char* other;
        bool same;
    } cases[] = {{"a.bmp", true}, {"soft", true}, {"hard", true}, {"b.bmp", false}, {"missing", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.other);
        EXPECT_EQ(platform::sameFile(a.string(), (m_folder / c.other).string()), c.same);
    }
}

TEST(DescriptorOutput, KeepsTheReasonOfTheFirstFailedWrite) {
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        platform::DescriptorOutput out(fd);
        out << "a line\n" << std::flush;
        EXPECT_FALSE(out);
        EXPECT_EQ(out.error(), ENOSPC);
    }
    ::close(fd);
}

// A closed standard output is held by a descriptor that fails: a file opened later does
// not get number 1, and writes there say "Bad file descriptor".
TEST(StandardStreams, AClosedOutputStaysFailing) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(STDOUT_FILENO);
        platform::holdClosedStandardStreams();
        const int opened = ::open("/dev/null", O_WRONLY);
        const bool fails = ::write(STDOUT_FILENO, "x", 1) < 0 && errno == EBADF;
        ::_exit(opened != STDOUT_FILENO && fails ? 0 : 1);
    }
    const int status = waitFor(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
