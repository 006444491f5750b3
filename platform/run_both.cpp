// SPDX-License-Identifier: GPL-2.0-or-later
#include <platform/run_both.h>

#include <exception>
#include <thread>

namespace platform {

// Each job's exception is caught on the thread that runs it and kept in a local, so neither can
// skip the other job or the join.
void runBoth(bool together, const std::function<void()>& first, const std::function<void()>& second) {
    std::exception_ptr firstError;
    std::exception_ptr secondError;
    const auto runFirst = [&] {
        try {
            first();
        } catch (...) {
            firstError = std::current_exception();
        }
    };
    std::thread helper;
    if (together) {
        try {
            // If this throws, runFirst has not begun, so the fallback below cannot run first
            // twice.
            helper = std::thread(runFirst);
        } catch (const std::exception&) {
            // No thread to be had (a resource limit, no memory): run in turn instead.
            together = false;
        }
    }
    if (!together) {
        runFirst();
    }
    try {
        second();
    } catch (...) {
        secondError = std::current_exception();
    }
    // Joining comes before firstError is read, since the helper writes it; destroying a joinable
    // thread would call std::terminate.
    if (helper.joinable()) {
        helper.join();
    }
    if (firstError) {
        std::rethrow_exception(firstError);
    }
    if (secondError) {
        std::rethrow_exception(secondError);
    }
}

} // namespace platform
