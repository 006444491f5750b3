// SPDX-License-Identifier: GPL-2.0-or-later
#include <measure/estimator.h>
#include <measure/grey_counter.h>
#include <measure/grey_measurement.h>

#include "picture_input.h"

#include <decoder/decoder.h>
#include <platform/mapped_file.h>
#include <platform/memory_size.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

namespace measure {
namespace {

// The largest first side: a picture is at most 2^24 pixels wide.
constexpr double kMaxGreyEps = 16777216.0;

using GreyFailure = InputFailure;

// Gets the bytes in one of two ways: readPictureStream hands them over when the input is not a
// regular file, and otherwise leaves regular set, whereupon the file is opened here through
// MappedFile. File errors become a GreyFailure with a message for the user; decoder errors pass
// through to measureGreyFile.
GreyImage decodeGreyInput(const std::string& path, const MeasureOptions& options,
                          const decoder::Limits& limits) {
    bool regular = false;
    const std::vector<uint8_t> bytes = readPictureStream(path, options, limits.maxInputBytes, regular);
    if (!regular) {
        // With "-" there is no file name to tell a format, so none is passed and the format has to
        // come from the bytes.
        return path == "-" ? decodeGreyBytes(bytes, limits) : decodeGreyBytes(bytes, limits, path);
    }
    try {
        const platform::MappedFile file(path, limits.maxInputBytes, platform::MappedFile::Reading::Copy);
        return decodeGreyBytes(file.bytes(), limits, path);
    } catch (const platform::FileError& error) {
        // Only TooLarge is marked as a Picture failure here; the other kinds keep the default kind
        // of GreyFailure. Read, Changed and Write leave the switch for the general message below
        // it.
        switch (error.kind()) {
        case platform::FileError::Kind::Open:
            throw GreyFailure{error.systemError() == ENOENT
                                  ? std::string("no such file")
                                  : "cannot be read: " + std::string(std::strerror(error.systemError()))};
        case platform::FileError::Kind::NotRegular:
            throw GreyFailure{"is not a regular file any more"};
        case platform::FileError::Kind::TooLarge:
            throw GreyFailure{"cannot decode the picture: over the limit of " +
                                  std::to_string(limits.maxInputBytes) + " bytes",
                              FailureKind::Picture};
        case platform::FileError::Kind::Read:
        case platform::FileError::Kind::Changed:
        case platform::FileError::Kind::Write:
            break;
        }
        throw GreyFailure{"cannot be read: " + std::string(error.what())};
    }
}

} // namespace

// Returns the first fault found, or an empty string when the options suit grey counting. The names
// argument only changes the wording, between command line switches and keyword arguments.
std::string checkGreyOptions(const MeasureOptions& options, OptionNames names) {
    const bool line = names == OptionNames::CommandLine;
    const std::string method = line ? "--grey" : "method=\"dbc\"";
    const std::string dashes = line ? "--" : "";
    // Written as a negated range so that NaN is refused too, since its comparisons are all false.
    // For example 1.5 fails because its floor is 1, while 2.0 passes. What passes converts to
    // int64_t exactly.
    if (!(options.eps >= 1 && options.eps <= kMaxGreyEps && std::floor(options.eps) == options.eps)) {
        return method + " counts boxes of whole pixels: " + dashes +
               "eps must be a whole number from 1 to 16777216";
    }
    // countGreySeries builds each pass by merging the cells of the one before two by two, so it
    // can follow no other factor.
    if (options.factor != 2.0) {
        return method + " doubles the box side from pass to pass: " + dashes + "factor must be 2";
    }
    if (options.pixels.rule != PixelRule::NotWhite || options.pixels.invert) {
        return method + " measures the grey values themselves: it takes no " +
               (line ? "--threshold, --otsu or --invert" : "threshold or invert");
    }
    // The cells are laid from pixel (0, 0), and countGreySeries has no parameter to shift them.
    if (options.offsets != 1) {
        return method + " counts at one grid origin: it takes no " + dashes + "offsets";
    }
    if (!options.dq.empty()) {
        return method + " takes no " + dashes + "dq";
    }
    if (options.lacunarity) {
        return method + " takes no " + dashes + "lacunarity";
    }
    if (options.reading == Reading::Points) {
        return method + " measures pictures: it takes no --points";
    }
    return {};
}

void measureGrey(const GreyImage& image, const MeasureOptions& options, Measurement& result) {
    result.picture = true;
    result.grey = true;
    result.width = image.width();
    result.height = image.height();
    // Each pixel counts as one point; width is widened first because the product can exceed 32
    // bits.
    result.points = static_cast<int64_t>(image.width()) * image.height();
    result.columns = 3;
    result.rule = "grey levels, differential box counting (" + std::to_string(image.levels()) + " levels)";
    result.threshold = 0;
    result.offsets = 1;
    result.passes = countGreySeries(image, static_cast<int64_t>(options.eps));
    result.overflowPasses = 0;
    result.selfSimilar.reset();
    fitPasses(result);
    // Lets an estimator ask for the count at a side outside the series. Each call goes over the
    // pixels again, and a fractional side is cut to a whole number.
    runEstimators(result, options,
                  [&](double side) { return greyBoxCount(image, static_cast<int64_t>(side)); });
}

// The whole measurement runs inside measureGuarded, and faults leave the function body as
// GreyFailure. Options are checked before the input is touched, so a bad option is reported even
// when the file is missing.
Measurement measureGreyFile(const std::string& path, const MeasureOptions& options) {
    return measureGuarded(path, [&](Measurement& result) {
        if (std::string fault = checkGreyOptions(options); !fault.empty()) {
            throw GreyFailure{std::move(fault), FailureKind::Other};
        }
        decoder::Limits limits;
        limits.maxPixels = options.maxPixels;
        GreyImage image;
        try {
            image = decodeGreyInput(path, options, limits);
        } catch (const CTextException& e) {
            // Told apart from other decoder errors so that the message can state the limits,
            // including the pixel limit taken from the options.
            if (e.code() == decoder::kErrorTooLarge) {
                throw GreyFailure{"picture over the size limit (at most " +
                                      std::to_string(options.maxPixels) +
                                      " pixels, width and height at most 16777216): " + e.message(),
                                  FailureKind::Picture};
            }
            throw GreyFailure{"cannot decode the picture: " + e.message(), FailureKind::Picture};
        }
        measureGrey(image, options, result);
    });
}

} // namespace measure
