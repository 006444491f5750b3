// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The one exception type of the picture decoder, and its error codes.

#include <exception>
#include <string>
#include <utility>

/// Thrown by every decoder failure: an error code and a short message for programmers.
class CTextException : public std::exception {
  public:
    CTextException(int code, std::string message) : m_code(code), m_message(std::move(message)) {}

    int code() const noexcept { return m_code; }
    const std::string& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_message.c_str(); }

  private:
    int m_code;
    std::string m_message;
};

namespace decoder {

enum ErrorCode : int {
    kErrorFileOpen = 1,      // the file cannot be opened or read
    kErrorUnknownFormat = 2, // no format matched the file's bytes
    kErrorBadData = 3,       // damaged or inconsistent data
    kErrorUnsupported = 4,   // a valid variant this decoder does not handle
    kErrorTooLarge = 5,      // over the caller's limits
    kErrorNoMemory = 6,      // allocation failed
    kErrorTruncated = 7,     // the data ends early
};

} // namespace decoder
