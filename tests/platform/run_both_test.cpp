// SPDX-License-Identifier: GPL-2.0-or-later
// The two-thread runner.
//   build/tests/platform_run_both_test
#include <platform/run_both.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

TEST(RunBoth, BothRunTogetherOrInTurn) {
    for (const bool together : {true, false}) {
        SCOPED_TRACE(together ? "together" : "in turn");
        std::thread::id firstThread;
        std::thread::id secondThread;
        // Atomic because two threads may increment it at once. The thread ids need no such care:
        // each is written by one callback and read after runBoth() has returned.
        std::atomic<int> runs{0};
        platform::runBoth(
            together,
            [&] {
                firstThread = std::this_thread::get_id();
                ++runs;
            },
            [&] {
                secondThread = std::this_thread::get_id();
                ++runs;
            });
        EXPECT_EQ(runs.load(), 2);
        // The second callback stays on the calling thread in both modes; only the first one moves
        // to another thread when they run together.
        EXPECT_EQ(secondThread, std::this_thread::get_id());
        // Told not to run together, the runner starts no thread.
        EXPECT_EQ(firstThread == std::this_thread::get_id(), !together);
    }
}

TEST(RunBoth, InTurnRunsFirstThenSecond) {
    // A plain string is enough, since with false both callbacks run on this thread, one after the
    // other.
    std::string order;
    platform::runBoth(
        false, [&] { order += "first "; }, [&] { order += "second"; });
    EXPECT_EQ(order, "first second");
}

TEST(RunBoth, ExceptionsComeBackAfterBothFinished) {
    const struct {
        const char* name;
        bool firstThrows;
        bool secondThrows;
        const char* message;
    } cases[] = {
        {"first throws", true, false, "first"},
        {"second throws", false, true, "second"},
        {"both throw: first wins", true, true, "first"},
    };
    for (const bool together : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (together ? ", together" : ", in turn"));
            std::atomic<int> finished{0};
            try {
                platform::runBoth(
                    together,
                    [&] {
                        // Counted before the throw, so a callback that throws is still counted as
                        // having run.
                        ++finished;
                        if (c.firstThrows) {
                            throw std::runtime_error("first");
                        }
                    },
                    [&] {
                        ++finished;
                        if (c.secondThrows) {
                            throw std::runtime_error("second");
                        }
                    });
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), c.message);
            }
            // Two even when the first callback threw in turn: its exception must be held back
            // until the second has run, and only then rethrown.
            EXPECT_EQ(finished.load(), 2);
        }
    }
}

} // namespace
