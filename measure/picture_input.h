// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Opening an input as measureFile opens it, and a measurement's failures kept as its result,
// for the measurements that read a picture's bytes themselves (the grey levels): one rule for
// pipes, FIFOs, devices and standard input, and one for what a failure leaves.

#include <measure/measurement.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace measure {

/// Why an input cannot be measured, with the failure's kind.
struct InputFailure {
    std::string message;
    FailureKind kind = FailureKind::Input;
};

/// An input that is not a regular file, read once, whole: standard input for "-", or the pipe,
/// FIFO (whose writer is waited for options.writerWait) or device at path; past maxBytes it
/// fails with "cannot decode the picture: over the limit of maxBytes bytes". regular is set
/// when path is a regular file instead: then nothing is read, for the caller to map it.
/// Throws InputFailure ("no such file", "is a folder", "is a socket", "cannot be read: ...",
/// "read error: ...", a FIFO no process writes to).
std::vector<uint8_t> readPictureStream(const std::string& path, const MeasureOptions& options,
                                       uint64_t maxBytes, bool& regular);

/// A measurement of the input called name: body fills it, and whatever body throws
/// (InputFailure, std::bad_alloc as "out of memory", any other std::exception) becomes its
/// error and failure kind, with no passes, range or self-similarity left. Anything else (an
/// interruption) goes through.
Measurement measureGuarded(const std::string& name, const std::function<void(Measurement&)>& body);

} // namespace measure
