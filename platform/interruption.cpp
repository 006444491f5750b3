// SPDX-License-Identifier: GPL-2.0-or-later
#include <platform/interruption.h>

namespace platform {
namespace {

// Holds one check and its context per thread. Each scope saves the pair it replaces and puts it
// back when destroyed, so nested scopes must end in reverse order of construction.
thread_local StopScope::Check currentCheck = nullptr;
thread_local void* currentContext = nullptr;

} // namespace

StopScope::StopScope(Check check, void* context)
    : m_previousCheck(currentCheck), m_previousContext(currentContext) {
    currentCheck = check;
    currentContext = context;
}

StopScope::~StopScope() {
    currentCheck = m_previousCheck;
    currentContext = m_previousContext;
}

void interruptionPoint() {
    if (currentCheck != nullptr) {
        currentCheck(currentContext);
    }
}

} // namespace platform
