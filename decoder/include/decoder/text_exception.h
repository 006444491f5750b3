// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The one exception type of the picture decoder, and its error codes.
//
// Every failure of a decode comes out of the decoder as a CTextException: whatever a
// library or a decoder of ours meets (damage, a cut, a variant not read, a limit, a file
// that cannot be read) and a shortage of memory inside a decode alike.
//
// Which calls throw what:
// - decodeFile, decodeBytes (every overload): CTextException and nothing else;
//   std::bad_alloc and std::length_error inside the decode come out as CTextException
//   with kErrorNoMemory.
// - decodeFileRows, decodeBytesRows: the same, and what the caller's RowSink throws comes
//   out unchanged (its std::bad_alloc and std::length_error, too, as kErrorNoMemory).
// - Picture::allocate, Picture::allocateUnfilled: CTextException (kErrorTooLarge, or
//   kErrorBadData for a size that is not positive) before any memory is taken; then the
//   allocation's own std::bad_alloc, since they are not a decode.
// - formatFromPath, pictureFilePatterns, pictureMimeTypes: only std::bad_alloc. sniff:
//   nothing.
// - SharedBudget: only what std::mutex and std::condition_variable may (std::system_error).

#include <exception>
#include <string>
#include <utility>

/// Thrown by every decoder failure. It carries code(), one of decoder::ErrorCode, for a
/// caller that acts on the kind of failure, and message() (also what()), a short lower-case
/// text for programmers that names the format concerned ("bmp: palette index out of
/// range"), or only the reason where the failure concerns the file or the picture as a
/// whole ("not enough memory"). Front ends add the wording users see.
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
