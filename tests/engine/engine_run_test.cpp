// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's command line, report and exit statuses.
//   build/tests/engine_run_test
#include <engine/engine_run.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Checks an engine that counts the boxes N(eps) occupied by a file's points, doubles eps pass
// after pass and prints a dimension estimate. Most tests write a small input with EngineRun::file
// and call runEngine in process through run; the last ones start the built program through the
// shell to see real exit statuses and streams. Both ways give an Outcome with the status, the
// output split into lines and the error text as it was written. Tests then pick the pass lines and
// the estimate out of those lines with passLines and estimate.
struct Outcome {
    int status;
    std::vector<std::string> out;
    std::string err;
};

// A final newline adds no empty entry, but blank lines inside the text are kept, so line positions
// in the report can be checked.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Gives each test its own folder for input and captured output, and removes it with everything
// inside afterwards.
class EngineRun : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name together keep parallel test processes from sharing a folder.
        m_dir = fs::temp_directory_path() / ("engine_run_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string file(const std::string& name, const std::string& bytes) {
        const fs::path path = m_dir / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out. Binary mode keeps the bytes as given.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    // Calls the engine directly with string streams, so the status is the raw return value, such
    // as -1, and not the 0 to 255 range a shell sees.
    static Outcome run(const std::vector<std::string>& args) {
        std::ostringstream out;
        std::ostringstream err;
        Outcome outcome;
        outcome.status = engine::runEngine(args, out, err);
        outcome.out = splitLines(out.str());
        outcome.err = err.str();
        return outcome;
    }

    fs::path m_dir;
};

// Two points one unit apart need 2 boxes at side 1 and share one at side 2. The count halves over
// one doubling of eps, which gives dimension 1.
TEST_F(EngineRun, WorkedExample) {
    const std::string path = file("points.txt", "0\t0\n1\t0\n");
    const Outcome outcome = run({path, "1"});
    EXPECT_EQ(outcome.status, 0);
    ASSERT_EQ(outcome.out.size(), 6u);
    EXPECT_EQ(outcome.out[0], path);
    EXPECT_EQ(outcome.out[1], "0: N(eps) = 2, eps = 1");
    EXPECT_EQ(outcome.out[2], "1: N(eps) = 1, eps = 2");
    EXPECT_EQ(outcome.out[3], "dim = 1");
    EXPECT_EQ(outcome.out[4], "");
    // Either value passes, so a run that crosses into the next second does not fail the test.
    EXPECT_TRUE(outcome.out[5] == "Time: 0" || outcome.out[5] == "Time: 1") << outcome.out[5];
    EXPECT_EQ(outcome.err, "");
}

// The path is echoed before the file is opened, so a missing file or a folder still leaves one
// output line. With fewer than two arguments there is no echo, yet the error text is the same.
TEST_F(EngineRun, MissingArgumentsAndFiles) {
    const std::string dir = m_dir.string();
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> out;
    } cases[] = {
        {"no arguments", {}, {}},
        {"one argument", {"points.txt"}, {}},
        {"missing file", {dir + "/missing.txt", "1"}, {dir + "/missing.txt"}},
        {"a folder", {dir, "1"}, {dir}},
        {"empty path", {"", "1"}, {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = run(c.args);
        EXPECT_EQ(outcome.status, -1);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, "File not found\n");
    }
}

// A readable file without points has its own message, distinct from a missing one, but the same
// status.
TEST_F(EngineRun, EmptyFileHoldsNoPoints) {
    const std::string path = file("empty.txt", "");
    const Outcome outcome = run({path, "1"});
    EXPECT_EQ(outcome.status, -1);
    EXPECT_EQ(outcome.out, std::vector<std::string>{path});
    EXPECT_EQ(outcome.err, "File holds no points\n");
}

// The pass lines of a run, without the echo, estimate and time lines.
std::vector<std::string> passLines(const Outcome& outcome) {
    std::vector<std::string> passes;
    // Starts at 1 to skip the echoed path and stops at the estimate. If there is no estimate line,
    // everything after the echo is returned.
    for (size_t i = 1; i < outcome.out.size() && outcome.out[i].rfind("dim = ", 0) != 0; ++i) {
        passes.push_back(outcome.out[i]);
    }
    return passes;
}

std::string estimate(const Outcome& outcome) {
    for (const std::string& line : outcome.out) {
        if (line.rfind("dim = ", 0) == 0) {
            // The prefix "dim = " is six characters long, so the rest of the line is the number's
            // text.
            return line.substr(6);
        }
    }
    // This text equals no expected estimate, so a report without the line fails the comparison.
    return "(none)";
}

// Covers how the eps argument is read and when the passes stop. Unreadable text counts as 0, which
// ends after one pass, and a single pass gives no slope, hence "nan". For the column case the
// count halves over two doublings, from side 1 to side 4, giving 1 / 2 = 0.5.
TEST_F(EngineRun, PassesForEpsilonTexts) {
    const std::string pair = file("pair.txt", "0\t0\n1\t0\n");
    const std::string column = file("column.txt", "5\n7\n");
    const struct {
        const char* name;
        std::string path;
        std::string epsilon;
        std::vector<std::string> passes;
        std::string dim;
    } cases[] = {
        {"final LF adds no point",
         column,
         "1",
         {"0: N(eps) = 2, eps = 1", "1: N(eps) = 2, eps = 2", "2: N(eps) = 1, eps = 4"},
         "0.5"},
        {"decimal comma",
         pair,
         "0,5",
         {"0: N(eps) = 2, eps = 0.5", "1: N(eps) = 2, eps = 1", "2: N(eps) = 1, eps = 2"},
         "0.5"},
        {"zero", pair, "0", {"0: N(eps) = 1, eps = 0"}, "nan"},
        {"not a number", pair, "abc", {"0: N(eps) = 1, eps = 0"}, "nan"},
        {"empty text", pair, "", {"0: N(eps) = 1, eps = 0"}, "nan"},
        {"huge", pair, "1e300", {"0: N(eps) = 1, eps = 1e+300"}, "nan"},
        {"blanks and exponent", pair, " 1e0 ", {"0: N(eps) = 2, eps = 1", "1: N(eps) = 1, eps = 2"}, "1"},
        // Negative sides give indices of 0 and below until the side passes 2048 times the spread.
        {"negative", pair, "-1024", {"0: N(eps) = 2, eps = -1024", "1: N(eps) = 1, eps = -2048"}, "nan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = run({c.path, c.epsilon});
        // An estimate of "nan" is still a successful run.
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(passLines(outcome), c.passes);
        EXPECT_EQ(estimate(outcome), c.dim);
    }
}

// Doubling a binary floating-point number adds no rounding error, so the printed sides stay at
// 0.1, 0.2 and so on without drift. Arguments after the second must be ignored.
TEST_F(EngineRun, EpsilonDoublesExactly) {
    std::string bytes;
    for (int i = 0; i <= 100; ++i) {
        bytes += std::to_string(i) + "\n";
    }
    const Outcome outcome = run({file("line.txt", bytes), "0.1", "extra", "ignored"});
    const std::vector<std::string> passes = passLines(outcome);
    ASSERT_GE(passes.size(), 8u);
    const char* sides[] = {"0.1", "0.2", "0.4", "0.8", "1.6", "3.2", "6.4", "12.8"};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_NE(passes[i].find(", eps = " + std::string(sides[i])), std::string::npos) << passes[i];
        // Searching backwards from position 0 can only match at the start, so this checks that the
        // line begins with its own pass number.
        EXPECT_EQ(passes[i].rfind(std::to_string(i) + ": N(eps) = ", 0), 0u) << passes[i];
    }
    // The last pass must have N = 1. The comma in the pattern rules out counts such as 10, and
    // comparing with the first colon ties the match to the start of the line.
    EXPECT_EQ(passes.back().find(": N(eps) = 1, "), passes.back().find(':'));
}

// Starting from 1, sides 2^0 to 2^1023 are finite and 2^1024 overflows to infinity. That makes
// passes 0 to 1024, or 1025 in all.
TEST_F(EngineRun, InfiniteOrOverflowingSpreadsStillEnd) {
    // N never falls to one here; the run stops after the pass at an infinite side.
    for (const std::string bytes : {"0\n1e999\n5\n", "1e308\n-1e308\n"}) {
        SCOPED_TRACE(bytes);
        const Outcome outcome = run({file("inf.txt", bytes), "1"});
        EXPECT_EQ(outcome.status, 0);
        const std::vector<std::string> passes = passLines(outcome);
        ASSERT_EQ(passes.size(), 1025u);
        EXPECT_EQ(passes.back(), "1024: N(eps) = 2, eps = inf");
        EXPECT_EQ(estimate(outcome), "nan");
    }
}

// Here 6 / 1e-9 is 6e9, while 2^31 is about 2.1e9, so box indices held in 32 bits could not keep
// these points apart.
TEST_F(EngineRun, SmallEpsilonKeepsBoxesApart) {
    // Spread / eps passes 2^31: every point keeps its own box.
    const Outcome outcome = run({file("wide.txt", "0\n3\n6\n"), "1e-9"});
    // Only the first pass is checked; this guards the access to its line.
    ASSERT_GE(outcome.out.size(), 2u);
    EXPECT_EQ(outcome.out[1], "0: N(eps) = 3, eps = 1e-09");
}

// Numbers print with six significant digits, so 104857.6 becomes 104858, and small values switch
// to an exponent between 0.0001 and 0.00001. A NaN prints without a sign whatever its sign bit,
// while infinity keeps its sign.
TEST(FormatNumber, GeneralNotationAndSpecialValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* text;
    } cases[] = {{1, "1"},
                 {12.8, "12.8"},
                 {0.0001, "0.0001"},
                 {0.00001, "1e-05"},
                 {104857.6, "104858"},
                 {1585.0 / 1000, "1.585"},
                 {-2, "-2"},
                 {1e300, "1e+300"},
                 {nan, "nan"},
                 {-nan, "nan"},
                 {std::copysign(nan, -1.0), "nan"},
                 {inf, "inf"},
                 {-inf, "-inf"},
                 {0.0 / 1.0, "0"}};
    for (const auto& c : cases) {
        EXPECT_EQ(engine::formatNumber(c.value), c.text);
    }
}

// Runs the built program through the shell with stdout and stderr in files.
Outcome runBinary(const fs::path& dir, const std::string& arguments, const std::string& limit = "") {
    const std::string out = (dir / "stdout.txt").string();
    const std::string err = (dir / "stderr.txt").string();
    // The arguments go into the command as they are, so callers must quote paths themselves. The
    // limit text comes first and must end with its own separator, so that it acts on this shell
    // and the program it starts.
    const std::string command =
        limit + "'" + std::string(ENGINE_BINARY) + "' " + arguments + " >'" + out + "' 2>'" + err + "'";
    const int raw = std::system(command.c_str());
    Outcome outcome;
    // The value -1000 lies outside the 0 to 255 exit range, so a program killed by a signal cannot
    // pass for one that exited.
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000;
    std::ifstream outFile(out);
    std::stringstream outText;
    outText << outFile.rdbuf();
    outcome.out = splitLines(outText.str());
    std::ifstream errFile(err);
    std::stringstream errText;
    errText << errFile.rdbuf();
    outcome.err = errText.str();
    return outcome;
}

TEST_F(EngineRun, ProgramStatusesAndStreams) {
    // Blanks in the name check that the path arrives as one argument and is echoed whole.
    const std::string path = file("points with blanks.txt", "0\t0\n1\t0\n");
    const Outcome good = runBinary(m_dir, "'" + path + "' 1");
    EXPECT_EQ(good.status, 0);
    ASSERT_EQ(good.out.size(), 6u);
    EXPECT_EQ(good.out[0], path);
    EXPECT_EQ(good.err, "");

    const Outcome missing = runBinary(m_dir, "'" + path + ".gone' 1");
    // The system keeps only the low eight bits of an exit status, so the engine's -1 is seen as
    // 255.
    EXPECT_EQ(missing.status, 255);
    EXPECT_EQ(missing.out, std::vector<std::string>{path + ".gone"});
    EXPECT_EQ(missing.err, "File not found\n");

    const Outcome none = runBinary(m_dir, "");
    EXPECT_EQ(none.status, 255);
    EXPECT_TRUE(none.out.empty());
    EXPECT_EQ(none.err, "File not found\n");
}

// A report that cannot be written is a failure with the reason, never status 0: a full
// device, and a standard output that is closed.
TEST_F(EngineRun, ReportWriteErrorsFailWithTheReason) {
    const std::string path = file("points.txt", "0\t0\n1\t0\n");
    const std::string err = (m_dir / "stderr.txt").string();
    // Writing to /dev/full fails with the no-space error, and ">&-" starts the program with
    // standard output closed. The reason must be the system's own error text.
    const struct {
        const char* name;
        const char* redirect;
        const char* reason;
    } cases[] = {{"full device", ">/dev/full", "No space left on device"},
                 {"closed", ">&-", "Bad file descriptor"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built by hand because runBinary sends stdout to a file, and here the redirection is what
        // is tested. The result has the form 'binary' 'path' 1 >/dev/full 2>'stderr file'.
        std::string command = ENGINE_BINARY;
        command.insert(0, 1, '\'').append("' '").append(path).append("' 1 ").append(c.redirect);
        command.append(" 2>'").append(err).append("'");
        const int raw = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 255);
        std::ifstream errFile(err);
        std::stringstream errText;
        errText << errFile.rdbuf();
        EXPECT_EQ(errText.str(), std::string("Cannot write the report: ") + c.reason + "\n");
    }
}

#ifndef UNDER_SANITIZERS
// Left out under sanitizers, which reserve far more address space than the cap allows.
TEST_F(EngineRun, OutOfMemoryIsReported) {
    // One line of 20 million fields needs 160 MB of doubles; the address space is
    // capped at 120 MB.
    std::string bytes;
    // Two bytes for each of 20 million fields. This buffer belongs to the test process, which the
    // cap does not touch.
    bytes.reserve(40000000);
    for (int i = 0; i < 20000000; ++i) {
        bytes += "1\t";
    }
    const std::string path = file("wide.txt", bytes);
    // The shell's limit is given in units of 1024 bytes, so 120000 is about 123 MB, below the 160
    // MB the doubles need.
    const Outcome outcome = runBinary(m_dir, "'" + path + "' 1", "ulimit -v 120000; ");
    EXPECT_EQ(outcome.status, 255);
    EXPECT_EQ(outcome.err, "Out of memory\n");
    // The path was echoed before memory ran out, and that line must still reach the output.
    EXPECT_EQ(outcome.out, std::vector<std::string>{path});
}
#endif

} // namespace
