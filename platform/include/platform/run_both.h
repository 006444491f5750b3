// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The two-thread runner: two jobs at once on a 2-core machine, or in turn where a second
// thread is not wanted or cannot be had.

#include <functional>

namespace platform {

/// Runs first and second and returns when both are done. With together set, first runs
/// on a thread of its own while second runs here; where no thread can be started, or
/// together is not set, both run here in turn, first then second. An exception never
/// leaves a thread: when a job throws, the other still runs to its end, and then the
/// exception is rethrown here (first's when both throw).
void runBoth(bool together, const std::function<void()>& first, const std::function<void()>& second);

} // namespace platform
