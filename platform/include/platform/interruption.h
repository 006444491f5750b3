// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Stopping long work on request: a caller that wants its work stoppable (the Python module,
// on Ctrl+C) installs a check for its thread with StopScope; the libraries' long loops call
// interruptionPoint() between their steps (passes, grid origins, decoded bands, sub-range
// fits), and a check that wants the work to stop throws there. Without a scope an
// interruption point does nothing, so programs that install none run as before.

namespace platform {

/// What a check throws to stop the work. Not a std::exception, so that the libraries'
/// handlers that turn std::exception into a failed result let it through to the caller
/// that installed the check.
struct Interrupted {};

/// Installs check (called with context) as this thread's check for as long as the scope
/// lives; the check before it comes back after. The check may throw, Interrupted or any
/// exception of its own; it is called only on the thread that installed it.
class StopScope {
  public:
    using Check = void (*)(void* context);
    StopScope(Check check, void* context);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

  private:
    Check m_previousCheck;
    void* m_previousContext;
};

/// Calls this thread's check, if one is installed. Cheap enough to call between steps of a
/// millisecond or so; the check itself decides how often it does real work.
void interruptionPoint();

} // namespace platform
