// SPDX-License-Identifier: GPL-2.0-or-later
// boxdim's outputs under hostile conditions, the program run as a child process: a full
// or closed standard output, a series file with a link planted by another user, a series
// that is an input, two runs writing one series, and runs ended by a signal mid-write.
// Run by hand: build/tests/boxdim_output_test

#include <gtest/gtest.h>

#include <testkit/files.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using testkit::namesIn;
using testkit::readFile;
using testkit::writeFile;

/// Where a child's standard output goes.
struct Output {
    enum Kind { File, Closed, Pipe } kind;
    std::string path; // for File
};

/// boxdim as a child process: standard input from a pipe the test writes (or
/// /dev/null), standard output as asked, standard error into errPath.
class Child {
  public:
    Child(const std::vector<std::string>& args, const Output& output, const fs::path& errPath,
          bool stdinPipe) {
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        if (stdinPipe && ::pipe2(in, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
        }
        if (output.kind == Output::Pipe && ::pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            const int input = stdinPipe ? in[0] : ::open("/dev/null", O_RDONLY);
            const int error = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (input < 0 || error < 0 || ::dup2(input, 0) < 0 || ::dup2(error, 2) < 0) {
                ::_exit(127);
            }
            if (output.kind == Output::File) {
                const int fd = ::open(output.path.c_str(), O_WRONLY);
                if (fd < 0 || ::dup2(fd, 1) < 0) {
                    ::_exit(127);
                }
            } else if (output.kind == Output::Pipe) {
                ::dup2(out[1], 1);
            } else {
                ::close(1);
            }
            std::vector<char*> argv{const_cast<char*>(BOXDIM_PATH)};
            for (const std::string& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(BOXDIM_PATH, argv.data());
            ::_exit(127);
        }
        if (stdinPipe) {
            ::close(in[0]);
            m_in = in[1];
        }
        if (output.kind == Output::Pipe) {
            ::close(out[1]);
            m_out = out[0];
        }
    }
    ~Child() {
        closeInput();
        if (m_out >= 0) {
            ::close(m_out);
        }
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void send(const std::string& bytes) {
        ASSERT_EQ(::write(m_in, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void signal(int number) { ::kill(m_pid, number); }
    void closeInput() {
        if (m_in >= 0) {
            ::close(m_in);
            m_in = -1;
        }
    }
    /// Reads standard output up to its first line end (at most a minute): the handshake
    /// that the run has got as far as its first result.
    std::string firstLine() {
        std::string line;
        while (line.empty() || line.back() != '\n') {
            pollfd ready{m_out, POLLIN, 0};
            if (::poll(&ready, 1, 60000) != 1) {
                ADD_FAILURE() << "no output within a minute";
                break;
            }
            char c;
            if (::read(m_out, &c, 1) != 1) {
                break;
            }
            line += c;
        }
        return line;
    }
    /// The wait status, after at most a minute (then the child is killed).
    int wait() {
        closeInput();
        int status = 0;
        for (int i = 0; i < 60000; ++i) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return status;
            }
            ::usleep(1000);
        }
        ADD_FAILURE() << "boxdim did not finish within a minute";
        return -1;
    }

  private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
};

class BoxdimOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "boxdim-output-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        m_folder = m_root / "work";
        m_logs = m_root / "logs";
        fs::create_directory(m_folder);
        fs::create_directory(m_logs);
        m_points = m_folder / "points.txt";
        writeFile(m_points, "0\t0\n1\t0\n0\t1\n5\t5\n");
    }
    void TearDown() override { fs::remove_all(m_root); }

    /// Runs boxdim to its end with standard output as given; the exit status and errors.
    std::pair<int, std::string> run(const std::vector<std::string>& args,
                                    const Output& output = {Output::File, "/dev/null"}) {
        Child child(args, output, m_logs / "err.txt", false);
        const int status = child.wait();
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(m_logs / "err.txt")};
    }

    fs::path m_root;
    fs::path m_folder; // inputs and outputs only, so that a stray file shows
    fs::path m_logs;
    fs::path m_points;
};

// Each form of output, to a full device and to a closed standard output: status 1 and
// the reason, never a result reported as success that did not arrive.
TEST_F(BoxdimOutput, WriteErrorsOnStandardOutputFailWithTheReason) {
    const std::vector<std::vector<std::string>> forms = {{}, {"--csv"}, {"--json"}, {"--version"}};
    const struct {
        const char* name;
        Output output;
        const char* reason;
    } targets[] = {{"full device", {Output::File, "/dev/full"}, "No space left on device"},
                   {"closed", {Output::Closed, ""}, "Bad file descriptor"}};
    for (const auto& target : targets) {
        for (std::vector<std::string> args : forms) {
            SCOPED_TRACE(std::string(target.name) + " " + (args.empty() ? "table" : args[0]));
            args.push_back(m_points.string());
            args.push_back(m_points.string());
            const auto [status, err] = run(args, target.output);
            EXPECT_EQ(status, 1) << err;
            EXPECT_EQ(err, std::string("boxdim: standard output: ") + target.reason + "\n");
        }
    }
    EXPECT_EQ(namesIn(m_folder), std::vector<std::string>{"points.txt"});
}

// A link planted where boxdim once wrote its series (FILE.partial), by the user who owns
// the folder, to a file of root's: the series must not go there.
TEST_F(BoxdimOutput, APlantedLinkBesideTheSeriesIsNotFollowed) {
    const fs::path victim = m_root / "precious.txt";
    writeFile(victim, "precious\n");
    const fs::path planted = m_folder / "r.csv.partial";
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
        ASSERT_EQ(::chown(m_folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            const bool planted_ = ::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0 &&
                                  ::symlink(victim.c_str(), planted.c_str()) == 0;
            ::_exit(planted_ ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    } else {
        fs::create_symlink(victim, planted);
    }
    const auto [status, err] = run({"--series", (m_folder / "r.csv").string(), m_points.string()});
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(readFile(victim), "precious\n");
    EXPECT_TRUE(fs::is_symlink(planted));
    EXPECT_EQ(readFile(m_folder / "r.csv").rfind("file,pass,eps,N\n", 0), 0u);
    EXPECT_EQ(namesIn(m_folder), (std::vector<std::string>{"points.txt", "r.csv", "r.csv.partial"}));
}

// `boxdim --series a.txt a.txt`, also through a link or a second name: refused, the
// input left as it was.
TEST_F(BoxdimOutput, ASeriesThatIsAnInputIsRefused) {
    fs::create_symlink("points.txt", m_folder / "soft.csv");
    fs::create_hard_link(m_points, m_folder / "hard.csv");
    const std::string before = readFile(m_points);
    for (const char* name : {"points.txt", "soft.csv", "hard.csv"}) {
        SCOPED_TRACE(name);
        const std::string series = (m_folder / name).string();
        const auto [status, err] = run({"--series", series, m_points.string()});
        EXPECT_EQ(status, 1);
        EXPECT_EQ(err, "boxdim: " + series + ": the series file is the input " + m_points.string() +
                           "; choose another name\n");
        EXPECT_EQ(readFile(m_points), before);
    }
    EXPECT_TRUE(fs::is_symlink(m_folder / "soft.csv"));
    EXPECT_EQ(namesIn(m_folder), (std::vector<std::string>{"hard.csv", "points.txt", "soft.csv"}));
}

// Two runs write one series at once, both with their series file open before either
// ends: each succeeds, and the series is the whole one of the run that ended last.
TEST_F(BoxdimOutput, TwoRunsWritingOneSeriesEachLeaveAWholeFile) {
    const std::string series = (m_folder / "s.csv").string();
    std::string longInput;
    for (int i = 0; i < 1000; ++i) {
        longInput += std::to_string(i) + "\t" + std::to_string(i * 7 % 1000) + "\n";
    }
    const std::string shortInput = "0\t0\n3\t4\n";
    const std::vector<std::string> args{"--series", series, m_points.string(), "-"};
    Child first(args, {Output::Pipe, ""}, m_logs / "first.txt", true);
    Child second(args, {Output::Pipe, ""}, m_logs / "second.txt", true);
    EXPECT_FALSE(first.firstLine().empty());
    EXPECT_FALSE(second.firstLine().empty());
    first.send(longInput);
    const int firstStatus = first.wait();
    second.send(shortInput);
    const int secondStatus = second.wait();
    EXPECT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0) << readFile(m_logs / "first.txt");
    EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0) << readFile(m_logs / "second.txt");
    const std::string result = readFile(series);

    // What the second run alone writes.
    const std::string reference = (m_logs / "reference.csv").string();
    {
        Child alone({"--series", reference, m_points.string(), "-"}, {Output::File, "/dev/null"},
                    m_logs / "alone.txt", true);
        alone.send(shortInput);
        ASSERT_EQ(alone.wait(), 0);
    }
    EXPECT_EQ(result, readFile(reference));
    EXPECT_EQ(namesIn(m_folder), (std::vector<std::string>{"points.txt", "s.csv"}));
}

// Ctrl+C, kill or a closed terminal while the series is being written (boxdim waits for
// the rest of its standard input): the signal ends the run, no temporary file stays and
// the old series is as it was.
TEST_F(BoxdimOutput, ASignalMidSeriesLeavesNoTemporaryFile) {
    const fs::path series = m_folder / "s.csv";
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        writeFile(series, "old\n");
        Child child({"--series", series.string(), m_points.string(), "-"}, {Output::Pipe, ""},
                    m_logs / "err.txt", true);
        EXPECT_FALSE(child.firstLine().empty()); // the first input is measured; the series open
        child.signal(signal);
        const int ended = child.wait();
        EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == signal) << ended;
        EXPECT_EQ(namesIn(m_folder), (std::vector<std::string>{"points.txt", "s.csv"}));
        EXPECT_EQ(readFile(series), "old\n");
    }
}

} // namespace
