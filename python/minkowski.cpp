// SPDX-License-Identifier: GPL-2.0-or-later
// The Python module `minkowski`: the engine's box counts, box keys, the picture rules and
// the fits, on numpy arrays. Built on the public headers of engine, boxdim and decoder only.

#include <decoder/decoder.h>
#include <measure/bit_mask.h>
#include <measure/box_keys.h>
#include <measure/estimator.h>
#include <measure/grey_measurement.h>
#include <measure/las_reader.h>
#include <measure/measurement.h>
#include <measure/options_check.h>
#include <measure/point_counter.h>
#include <measure/series.h>
#include <measure/snap.h>
#include <measure/volume.h>
#include <platform/interruption.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

using PointArray = py::array_t<double, py::array::c_style>;

// The module's arguments as boxdim's options, checked by boxdim's own check (in its words,
// named as keyword arguments); a bad one raises ValueError. dq: the q list as given (none:
// no dq asked for).
measure::MeasureOptions checkedOptions(double eps, double factor = 2.0, int64_t offsets = 1,
                                       const std::optional<std::vector<double>>& dq = std::nullopt,
                                       measure::PixelChoice pixels = {}) {
    // What only Python can pass: an empty q list (None asks for none) and offsets past the
    // options' unsigned field, which the shared check would otherwise see wrapped.
    if (dq && dq->empty()) {
        throw py::value_error("dq must list at least one q (or be None)");
    }
    measure::MeasureOptions options;
    options.eps = eps;
    options.factor = factor;
    options.offsets = static_cast<unsigned>(std::clamp<int64_t>(offsets, 0, measure::kMaxOffsets + 1));
    options.dq = dq.value_or(std::vector<double>{});
    options.pixels = pixels;
    const std::string fault = measure::checkMeasureOptions(options, measure::OptionNames::Keywords);
    if (!fault.empty()) {
        throw py::value_error(fault);
    }
    return options;
}

// What an array of points may hold: floating-point numbers of any width, and integers of 32
// and 64 bits (what Python's int and numpy's default integer give, copied to float64 as they
// always were). Narrower integers are the samples of pictures: a uint8 array of 0 and 1 is
// a mask in all but its type, and taken as points it would be a cloud in as many dimensions
// as the picture has columns, so it is refused, as are bool (a mask), object arrays (None,
// datetimes, anything), dates, complex numbers and text.
bool holdsPoints(const py::dtype& type) {
    const char kind = type.kind();
    return kind == 'f' || ((kind == 'i' || kind == 'u') && type.itemsize() >= 4);
}

[[noreturn]] void notPoints(const py::dtype& type, bool masksToo) {
    const std::string have = py::str(static_cast<const py::handle&>(type)).cast<std::string>();
    const std::string points = "an n x d array of floating-point numbers (float64, float32; 32- and 64-bit "
                               "integers are converted)";
    if (masksToo) {
        throw py::type_error("takes points as " + points +
                             " or a mask as a 2-D bool array, not an array of " + have +
                             ": convert it with .astype(float) for points or .astype(bool) for a mask");
    }
    if (type.kind() == 'b') {
        throw py::type_error("points must be " + points +
                             ", not bool: a 2-D bool array is a mask, which dimension() measures; "
                             ".astype(float) makes points of it");
    }
    throw py::type_error("points must be " + points + ", not an array of " + have +
                         " (a mask is a 2-D bool array, which dimension() measures)");
}

// The caller's array itself when it already is C-contiguous float64, so that a large point
// cloud is never duplicated; anything else of a type that holdsPoints (a strided view, float32,
// int64, a list of numbers) becomes one contiguous float64 copy. The engine checks every box
// index against its tables, so an array that another thread changes while it is counted in
// place gives wrong counts at worst, never a write out of bounds. Must be called with the
// GIL held.
PointArray pointArray(const py::handle& points, bool masksToo = false) {
    // A misaligned buffer (a column of a packed record array, say) is copied too: the
    // engine reads whole doubles.
    if (PointArray::check_(points) &&
        (py::reinterpret_borrow<py::array>(points).flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0) {
        return py::reinterpret_borrow<PointArray>(points);
    }
    const auto given = py::module_::import("numpy").attr("asarray")(points).cast<py::array>();
    if (!holdsPoints(given.dtype())) {
        notPoints(given.dtype(), masksToo);
    }
    auto copy = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(given);
    if (!copy) {
        throw py::type_error("points must be an n x d array of numbers");
    }
    if ((copy.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) == 0) {
        // ensure() keeps a C-contiguous array as it is, aligned or not; a fresh copy is aligned.
        return py::module_::import("numpy").attr("array")(copy, py::arg("copy") = true).cast<PointArray>();
    }
    return copy;
}

// Run before any raw pointer walk, because the loops in this module take rows and columns from the
// shape. The number of dimensions is tested first, since asking for shape(1) of a 1-D array would
// raise an index error instead of this message.
void checkPointShape(const PointArray& points) {
    if (points.ndim() != 2) {
        throw py::value_error("points must be a 2-D array (n points x d coordinates), not " +
                              std::to_string(points.ndim()) + "-D");
    }
    if (points.shape(1) == 0) {
        throw py::value_error("points must have at least one coordinate");
    }
    // With no rows there is no minimum to anchor a grid at, so an empty array is an error and not
    // a series of zero counts.
    if (points.shape(0) == 0) {
        throw py::value_error("no points");
    }
}

// The sides, the counts (with offsets the least over the origins) and the mean counts.
struct SeriesArrays {
    // The three arrays run in parallel: entry i of each belongs to pass i, and all have the length
    // of the series.
    py::array_t<double> eps;
    py::array_t<int64_t> counts;
    py::array_t<double> meanCounts;
};

SeriesArrays seriesArrays(const std::vector<measure::PassCount>& passes) {
    const auto size = static_cast<py::ssize_t>(passes.size());
    SeriesArrays arrays{py::array_t<double>(size), py::array_t<int64_t>(size), py::array_t<double>(size)};
    auto e = arrays.eps.mutable_unchecked<1>();
    auto n = arrays.counts.mutable_unchecked<1>();
    auto mean = arrays.meanCounts.mutable_unchecked<1>();
    for (py::ssize_t i = 0; i < size; ++i) {
        const measure::PassCount& pass = passes[static_cast<size_t>(i)];
        e(i) = pass.eps;
        n(i) = pass.boxes;
        mean(i) = pass.meanBoxes;
    }
    return arrays;
}

// The points of an array as the engine's table: a view of the array's values.
measure::PointTable pointTable(const PointArray& points) {
    checkPointShape(points);
    return {points.data(), static_cast<size_t>(points.shape(0)), static_cast<size_t>(points.shape(1))};
}

py::tuple boxCounts(const py::handle& points, double eps, double factor, int64_t offsets, bool mean) {
    const measure::MeasureOptions options = checkedOptions(eps, factor, offsets);
    const PointArray array = pointArray(points);
    const measure::PointTable table = pointTable(array);
    std::vector<measure::PassCount> passes;
    {
        py::gil_scoped_release release;
        passes = measure::countPointSeries(options, measure::PointCounter(table));
    }
    const SeriesArrays series = seriesArrays(passes);
    if (mean) {
        return py::make_tuple(series.eps, series.counts, series.meanCounts);
    }
    return py::make_tuple(series.eps, series.counts);
}

// The engine's documented box index of a value along one axis.
int64_t boxIndex(double value, double origin, double side) {
    return measure::snappedFloor((value - origin) / side, 10);
}

py::array_t<int64_t> boxKeys(const py::handle& points, double eps, const py::object& origin) {
    checkedOptions(eps);
    const PointArray array = pointArray(points);
    const measure::PointTable table = pointTable(array);
    const size_t rows = table.rows();
    const size_t columns = table.columns();

    std::vector<double> anchor;
    if (origin.is_none()) {
        py::gil_scoped_release release;
        anchor = measure::PointCounter(table).minimum();
    } else {
        anchor = py::cast<std::vector<double>>(origin);
        if (anchor.size() != columns) {
            throw py::value_error("origin has " + std::to_string(anchor.size()) + " values, the points " +
                                  std::to_string(columns) + " coordinates");
        }
    }

    py::array_t<int64_t> keys({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)});
    int64_t* out = keys.mutable_data();
    const double* in = array.data();
    {
        py::gil_scoped_release release;
        // The engine's documented index: snappedFloor((value - origin) / side, 10).
        measure::snapIndices({in, rows * columns}, anchor, eps, {out, rows * columns});
    }
    return keys;
}

// The box of every point as one int64: the indices of box_keys in mixed radix, the last
// coordinate fastest (sizes[j] possible indices along coordinate j). For the distributed
// count, which hashes and compares these keys, without the n x d array in between.
py::array_t<int64_t> packedBoxKeys(const py::handle& points, double eps, const std::vector<double>& origin,
                                   const std::vector<int64_t>& sizes) {
    checkedOptions(eps);
    const PointArray array = pointArray(points);
    const measure::PointTable table = pointTable(array);
    const size_t rows = table.rows();
    const size_t columns = table.columns();
    if (origin.size() != columns || sizes.size() != columns) {
        throw py::value_error("origin and sizes must have one value per coordinate");
    }
    // The product of the sizes must fit below 2^63, so that no key wraps.
    int64_t possible = 1;
    for (const int64_t size : sizes) {
        if (size < 1 || __builtin_mul_overflow(possible, size, &possible)) {
            throw py::value_error("sizes must be positive, with a product below 2^63");
        }
    }

    py::array_t<int64_t> keys(static_cast<py::ssize_t>(rows));
    int64_t* out = keys.mutable_data();
    const double* in = array.data();
    bool outside = false;
    {
        py::gil_scoped_release release;
        for (size_t i = 0; i < rows; ++i) {
            int64_t key = 0;
            for (size_t j = 0; j < columns; ++j) {
                const int64_t index = boxIndex(in[i * columns + j], origin[j], eps);
                outside |= index < 0 || index >= sizes[j];
                // Wrapping arithmetic: a key of an index outside sizes is refused below.
                key = static_cast<int64_t>(static_cast<uint64_t>(key) * static_cast<uint64_t>(sizes[j]) +
                                           static_cast<uint64_t>(index));
            }
            out[i] = key;
        }
    }
    if (outside) {
        throw py::value_error("a point's box index lies outside sizes (or below the origin)");
    }
    return keys;
}

// The box index of every quotient (value - origin) / side, as the engine snaps it.
py::array_t<int64_t>
snappedFloor(const py::array_t<double, py::array::c_style | py::array::forcecast>& values) {
    py::array_t<int64_t> out(std::vector<py::ssize_t>(values.shape(), values.shape() + values.ndim()));
    const auto size = static_cast<size_t>(values.size());
    const std::span<const double> in(values.data(), size);
    const std::span<int64_t> snapped(out.mutable_data(), size);
    {
        py::gil_scoped_release release;
        // Quotients already: origin 0 and side 1 leave each value as it is.
        const double origin = 0.0;
        measure::snapIndices(in, {&origin, 1}, 1.0, snapped);
    }
    return out;
}

// The decoder's exception, raised as minkowski.DecodeError with the decoder's message.
PyObject* decodeErrorType = nullptr;

// Raises Python's error of that type with message, its bytes decoded as the file system's
// names are (bytes that are not UTF-8 as surrogates, as os.fsdecode does): a path that is
// not UTF-8 gives its own error, not a UnicodeDecodeError.
[[noreturn]] void raiseWith(PyObject* type, const std::string& message) {
    PyObject* text =
        PyUnicode_DecodeFSDefaultAndSize(message.data(), static_cast<Py_ssize_t>(message.size()));
    if (text != nullptr) {
        PyErr_SetObject(type, text);
        Py_DECREF(text);
    }
    throw py::error_already_set();
}

// OSError (FileNotFoundError, IsADirectoryError, ...) from errno, naming the file.
[[noreturn]] void raiseMissing(const std::string& path) {
    // Reads errno as it stands, so a caller must come here straight from the failing call or set
    // errno itself. Python picks the subclass from the code, for example FileNotFoundError for
    // ENOENT.
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

// Run before decoding or measuring, so that a missing file or a directory shows up as an OSError
// and not as a DecodeError. It does not test whether the file can be read.
void checkFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        raiseMissing(path);
    }
    if (S_ISDIR(info.st_mode)) {
        // stat() succeeds on a directory and leaves no error behind, so the code that gives
        // IsADirectoryError is set by hand.
        errno = EISDIR;
        raiseMissing(path);
    }
}

// A str, bytes or an os.PathLike naming a file, as the system's bytes (os.fsencode: a str
// from os.listdir of a name that is not UTF-8 gives that name back). A NUL byte would end
// the name the system sees early, so that another file is read: refused as Python's open
// refuses it.
std::string pathOf(const py::object& path) {
    const py::module_ os = py::module_::import("os");
    const py::object text = os.attr("fspath")(path);
    std::string name = os.attr("fsencode")(text).cast<std::string>();
    if (name.find('\0') != std::string::npos) {
        throw py::value_error("embedded null byte in the path " + py::repr(text).cast<std::string>());
    }
    return name;
}

measure::PixelChoice pixelChoice(const py::object& threshold, bool invert) {
    measure::PixelChoice choice;
    choice.invert = invert;
    if (threshold.is_none()) {
        return choice;
    }
    if (py::isinstance<py::str>(threshold)) {
        if (threshold.cast<std::string>() != "otsu") {
            throw py::value_error("threshold must be None, an integer 1-256 or \"otsu\"");
        }
        choice.rule = measure::PixelRule::Otsu;
        return choice;
    }
    if (!py::isinstance<py::int_>(threshold) || py::isinstance<py::bool_>(threshold)) {
        throw py::type_error("threshold must be None, an integer 1-256 or \"otsu\"");
    }
    // Its range is checkedOptions's; beyond an int it is out of range all the same.
    const long value = threshold.cast<long>();
    choice.rule = measure::PixelRule::Threshold;
    choice.threshold = static_cast<int>(
        std::clamp<long>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    return choice;
}

// As boxdim decodes a picture: straight into the mask, band by band where the decoder hands
// bands over (an interruption point between bands).
measure::BitMask decodeMask(const py::object& name, const py::object& threshold, bool invert) {
    const std::string path = pathOf(name);
    const measure::MeasureOptions options =
        checkedOptions(1.0, 2.0, 1, std::nullopt, pixelChoice(threshold, invert));
    checkFile(path);
    try {
        py::gil_scoped_release release;
        // The rows are made into the mask as they are decoded, as boxdim does: a picture of
        // 46000 x 46000 costs its mask (a bit a pixel), not 8 GB of pixels.
        decoder::Limits limits;
        limits.maxPixels = options.maxPixels;
        measure::PixelChoice choice = options.pixels;
        return measure::decodeMaskFile(path, limits, choice);
    } catch (const CTextException& e) {
        raiseWith(decodeErrorType, path + ": " + e.message());
    }
}

py::array_t<bool> pictureMask(const py::object& path, const py::object& threshold, bool invert) {
    const measure::BitMask mask = decodeMask(path, threshold, invert);
    py::array_t<bool> out({static_cast<py::ssize_t>(mask.height()), static_cast<py::ssize_t>(mask.width())});
    bool* cells = out.mutable_data();
    {
        py::gil_scoped_release release;
        for (int32_t y = 0; y < mask.height(); ++y) {
            platform::interruptionPoint();
            for (int32_t x = 0; x < mask.width(); ++x) {
                *cells++ = mask.at(x, y);
            }
        }
    }
    return out;
}

py::array_t<double> picturePoints(const py::object& path, const py::object& threshold, bool invert) {
    const measure::BitMask mask = decodeMask(path, threshold, invert);
    std::vector<double> values;
    {
        py::gil_scoped_release release;
        for (int32_t y = 0; y < mask.height(); ++y) {
            platform::interruptionPoint();
            for (int32_t x = 0; x < mask.width(); ++x) {
                if (mask.at(x, y)) {
                    values.push_back(x);
                    values.push_back(y);
                }
            }
        }
    }
    py::array_t<double> out({static_cast<py::ssize_t>(values.size() / 2), py::ssize_t{2}});
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

// What dimension() and fit() return: the passes, the engine's slope over all of them, the
// scaling range with its fit, and the D_q and lacunarity asked for: the numbers boxdim prints.
struct DimensionResult {
    py::array_t<double> eps;
    py::array_t<int64_t> counts;
    py::array_t<double> meanCounts;
    std::optional<int64_t> points;
    double engineSlope = std::numeric_limits<double>::quiet_NaN();
    std::optional<measure::RangeFit> range;
    unsigned offsets = 1;
    /// q -> D_q; None when not asked for, empty when there is no range.
    py::object dq = py::none();
    /// (r, Lambda) arrays; None when not asked for.
    py::object lacunarity = py::none();
    /// (base, factor) of exact self-similarity over the range; None when there is none.
    std::optional<std::pair<int, int64_t>> selfSimilar;
    /// name -> {"value", "low", "high", "notes"}: what the measure library's estimators gave.
    py::dict estimates;
};

DimensionResult resultOf(const measure::Measurement& measurement, std::optional<int64_t> points,
                         const measure::MeasureOptions& options) {
    DimensionResult result;
    SeriesArrays series = seriesArrays(measurement.passes);
    result.eps = series.eps;
    result.counts = series.counts;
    result.meanCounts = series.meanCounts;
    result.points = points;
    result.engineSlope = measurement.engineSlope;
    result.range = measurement.range;
    result.offsets = measurement.offsets;
    if (measurement.selfSimilar) {
        result.selfSimilar = std::make_pair(measurement.selfSimilar->base, measurement.selfSimilar->factor);
    }
    if (!options.dq.empty()) {
        py::dict dq;
        for (const measure::GeneralizedDimension& d : measurement.dimensions) {
            dq[py::float_(d.q)] = d.dimension;
        }
        result.dq = dq;
    }
    if (options.lacunarity) {
        const auto size = static_cast<py::ssize_t>(measurement.lacunarity.size());
        py::array_t<int32_t> sizes(size);
        py::array_t<double> lambdas(size);
        for (py::ssize_t i = 0; i < size; ++i) {
            sizes.mutable_at(i) = measurement.lacunarity[static_cast<size_t>(i)].size;
            lambdas.mutable_at(i) = measurement.lacunarity[static_cast<size_t>(i)].lambda;
        }
        result.lacunarity = py::make_tuple(sizes, lambdas);
    }
    for (const measure::Estimate& e : measurement.estimates) {
        py::dict estimate;
        estimate["value"] = e.value;
        estimate["low"] = e.low;
        estimate["high"] = e.high;
        estimate["notes"] = e.notes;
        estimate["drift"] = e.drift;
        result.estimates[py::str(e.name)] = estimate;
    }
    return result;
}

measure::BitMask maskOfArray(const py::array& given);

// The passes of fit's eps and counts, checked.
std::vector<measure::PassCount>
passesOf(const py::array_t<double, py::array::c_style | py::array::forcecast>& eps,
         const py::array_t<int64_t, py::array::c_style | py::array::forcecast>& counts) {
    if (eps.ndim() != 1 || counts.ndim() != 1 || eps.shape(0) != counts.shape(0)) {
        throw py::value_error("eps and counts must be 1-D arrays of the same length");
    }
    // As many passes as a measurement may make: the fits' cost grows with the square of the
    // passes and more.
    if (static_cast<size_t>(eps.shape(0)) > measure::kMaxPasses) {
        throw py::value_error("more than " + std::to_string(measure::kMaxPasses) +
                              " passes: fit takes at most " + std::to_string(measure::kMaxPasses) +
                              ", as many as a measurement makes");
    }
    std::vector<measure::PassCount> passes;
    for (py::ssize_t i = 0; i < eps.shape(0); ++i) {
        if (!(eps.at(i) > 0.0) || !std::isfinite(eps.at(i))) {
            throw py::value_error("every eps must be finite and positive");
        }
        if (counts.at(i) < 1) {
            throw py::value_error("every count must be at least 1");
        }
        passes.push_back({eps.at(i), counts.at(i), static_cast<double>(counts.at(i)), counts.at(i)});
    }
    return passes;
}

DimensionResult fitSeries(const py::array_t<double, py::array::c_style | py::array::forcecast>& eps,
                          const py::array_t<int64_t, py::array::c_style | py::array::forcecast>& counts,
                          size_t columns, const py::object& cells) {
    measure::Measurement measurement;
    // The coordinates of the points counted (0: not known), for the estimators that look at them.
    measurement.columns = columns;
    measurement.passes = passesOf(eps, counts);
    // The estimators see the series as boxdim's passes; those that need sides that double
    // (the grid-free estimate) have nothing to say on any other series.
    measure::MeasureOptions options;
    for (size_t i = 1; i < measurement.passes.size(); ++i) {
        if (measurement.passes[i].eps != measurement.passes[i - 1].eps * 2) {
            options.factor = std::numeric_limits<double>::quiet_NaN();
        }
    }
    // Counts of pixels or voxels with their cells: the estimators' grid origins on the cells'
    // mask, as a measurement of the same points takes them.
    std::optional<measure::BitMask> mask;
    if (!cells.is_none()) {
        const py::array given = py::array::ensure(cells);
        if (!given || (columns != 0 && static_cast<size_t>(given.ndim()) != columns)) {
            throw py::value_error("cells must be a bool array of as many dimensions as columns says");
        }
        mask = maskOfArray(given);
        if (measure::MaskCounter(*mask).points() == 0) {
            throw py::value_error("cells must hold the counted points: none is set");
        }
        measurement.columns = static_cast<size_t>(given.ndim());
    }
    {
        py::gil_scoped_release release;
        measure::fitPasses(measurement);
        const std::optional<measure::MaskCounter> counter =
            mask ? std::optional<measure::MaskCounter>(std::in_place, *mask) : std::nullopt;
        std::function<std::vector<measure::PassCount>(unsigned)> offsetSeries;
        if (counter) {
            offsetSeries = [&](unsigned k) {
                return measure::countOffsetSeries(measurement.passes.front().eps, 2.0, k, *counter);
            };
        }
        measure::runEstimators(
            measurement, options,
            [](double) -> int64_t {
                throw std::logic_error("fit has only the counts it was given, no points to count");
            },
            offsetSeries);
    }
    return resultOf(measurement, std::nullopt, options);
}

// The q list of dq=: none for None, else the numbers as given (checkedOptions checks them).
std::optional<std::vector<double>> qList(const py::object& dq) {
    if (dq.is_none()) {
        return std::nullopt;
    }
    if (py::isinstance<py::str>(dq) || !py::isinstance<py::iterable>(dq)) {
        throw py::type_error("dq must be None or a list of numbers such as [0, 1, 2]");
    }
    std::vector<double> qs;
    for (const py::handle item : dq) {
        if (py::isinstance<py::bool_>(item) || !py::hasattr(item, "__float__")) {
            throw py::type_error("dq must be None or a list of numbers such as [0, 1, 2]");
        }
        qs.push_back(item.cast<double>());
    }
    return qs;
}

[[noreturn]] void noLacunarity() {
    throw py::value_error("lacunarity applies to pictures and bool masks only, not to points");
}

// A failed measurement of a file as Python's error of its kind: DecodeError for a picture
// the decoder refuses, OSError for a file that cannot be read, MemoryError, and ValueError
// for the rest (no points, no pixel by the rule, too many passes).
[[noreturn]] void raiseFailure(const std::string& path, const measure::Measurement& measurement) {
    const std::string message = path + ": " + measurement.error;
    switch (measurement.failure) {
    case measure::FailureKind::Picture:
        raiseWith(decodeErrorType, message);
    case measure::FailureKind::Input:
        raiseWith(PyExc_OSError, message);
    case measure::FailureKind::Memory:
        raiseWith(PyExc_MemoryError, message);
    case measure::FailureKind::None:
    case measure::FailureKind::Empty:
    case measure::FailureKind::Other:
        break;
    }
    raiseWith(PyExc_ValueError, message);
}

// ---- volumes ----
//
// A volume comes as a 3-D bool array (depth x height x width, True where a voxel counts), a
// multi-page TIFF, a folder or glob of numbered slice pictures, a list of slice paths, or a
// raw file with raw="WxHxD:u8" (or u16); its voxels are counted as boxdim counts them.

bool isPathLike(const py::handle& item) {
    return py::isinstance<py::str>(item) || py::isinstance<py::bytes>(item) ||
           py::hasattr(item, "__fspath__");
}

// The volume input names: nothing when it is a picture or point file, not a volume. folders:
// a folder is a stack of its slice pictures (volume_mask); else it is left to the file's
// checks, which refuse it as boxdim refuses a folder without --stack (dimension).
std::optional<measure::VolumeSource> volumeSource(const py::object& input, const py::object& raw,
                                                  bool folders) {
    using measure::VolumeSource;
    if (!raw.is_none()) {
        if (!py::isinstance<py::str>(raw)) {
            throw py::type_error("raw must be None or a layout such as \"512x512x100:u8\"");
        }
        const std::optional<measure::RawLayout> layout = measure::parseRawLayout(raw.cast<std::string>());
        if (!layout) {
            throw py::value_error("raw takes \"WxHxD:u8\" or \"WxHxD:u16\", such as \"512x512x100:u8\"");
        }
        const std::string path = pathOf(input);
        checkFile(path);
        return VolumeSource{VolumeSource::Kind::Raw, {path}, *layout};
    }
    std::vector<std::string> slices;
    if (py::isinstance<py::list>(input) || py::isinstance<py::tuple>(input)) {
        for (const py::handle item : input) {
            if (!isPathLike(item)) {
                return std::nullopt; // numbers: points
            }
            slices.push_back(pathOf(py::reinterpret_borrow<py::object>(item)));
        }
        if (slices.empty()) {
            return std::nullopt;
        }
    } else {
        const std::string path = pathOf(input);
        struct stat info {};
        const bool exists = ::stat(path.c_str(), &info) == 0;
        if (exists && S_ISDIR(info.st_mode) && !folders) {
            return std::nullopt;
        }
        if (exists && !S_ISDIR(info.st_mode)) {
            if (measure::isPagedPicture(path)) {
                return VolumeSource{VolumeSource::Kind::Pages, {path}, {}};
            }
            return std::nullopt;
        }
        if (!exists && path.find_first_of("*?[") == std::string::npos) {
            raiseMissing(path);
        }
        slices.push_back(path);
    }
    try {
        return VolumeSource{VolumeSource::Kind::Stack, measure::orderSlices(slices), {}};
    } catch (const measure::VolumeError& e) {
        throw py::value_error(e.what());
    }
}

DimensionResult dimensionOfVolume(const measure::VolumeSource& source,
                                  const measure::MeasureOptions& options) {
    measure::Measurement measurement;
    {
        py::gil_scoped_release release;
        measurement = measure::measureVolume(source, options);
    }
    if (!measurement.ok) {
        raiseFailure(source.name(), measurement);
    }
    return resultOf(measurement, measurement.points, options);
}

// volume_mask: the voxels a volume input's rule counts, as a depth x height x width bool array.
py::array_t<bool> volumeMask(const py::object& input, const py::object& threshold, bool invert,
                             const py::object& raw) {
    const measure::MeasureOptions options =
        checkedOptions(1.0, 2.0, 1, std::nullopt, pixelChoice(threshold, invert));
    const std::optional<measure::VolumeSource> source = volumeSource(input, raw, true);
    if (!source) {
        throw py::value_error(
            "not a volume: give a multi-page TIFF, a folder, glob or list of slice pictures, "
            "or a raw file with raw=\"WxHxD:u8\"");
    }
    measure::BitMask mask;
    try {
        py::gil_scoped_release release;
        decoder::Limits limits;
        limits.maxPixels = options.maxPixels;
        measure::PixelChoice choice = options.pixels;
        mask = measure::decodeVolume(*source, limits, choice, options.maxVoxels,
                                     std::max(1u, std::thread::hardware_concurrency()));
    } catch (const CTextException& e) {
        PyErr_SetString(decodeErrorType, (source->name() + ": " + e.message()).c_str());
        throw py::error_already_set();
    } catch (const measure::VolumeError& e) {
        throw py::value_error(source->name() + ": " + e.what());
    }
    py::array_t<bool> out({static_cast<py::ssize_t>(mask.depth()), static_cast<py::ssize_t>(mask.height()),
                           static_cast<py::ssize_t>(mask.width())});
    bool* cells = out.mutable_data();
    {
        py::gil_scoped_release release;
        for (int32_t z = 0; z < mask.depth(); ++z) {
            platform::interruptionPoint();
            for (int32_t y = 0; y < mask.height(); ++y) {
                for (int32_t x = 0; x < mask.width(); ++x) {
                    *cells++ = mask.at(x, y, z);
                }
            }
        }
    }
    return out;
}

// A file, measured exactly as boxdim measures it.
DimensionResult dimensionOfFile(const py::object& input, const measure::MeasureOptions& options) {
    const std::string path = pathOf(input);
    checkFile(path);
    measure::Measurement measurement;
    {
        py::gil_scoped_release release;
        measurement = measure::measureFile(path, options);
    }
    if (!measurement.ok) {
        raiseFailure(path, measurement);
    }
    if (options.lacunarity && !measurement.picture) {
        noLacunarity();
    }
    return resultOf(measurement, measurement.points, options);
}

// A mask: row 0 at the top, True where a pixel counts, as picture_mask gives it; or a 3-D
// bool array as a volume's mask, cell [z, y, x] voxel (x, y, z).
measure::BitMask maskOfArray(const py::array& given) {
    if (given.ndim() != 2 && given.ndim() != 3) {
        throw py::value_error("a mask must be a 2-D bool array (height x width) or a volume's 3-D one "
                              "(depth x height x width), not " +
                              std::to_string(given.ndim()) + "-D");
    }
    const bool volume = given.ndim() == 3;
    const auto cells = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(given);
    const auto depth = volume ? cells.shape(0) : 1;
    const auto height = cells.shape(volume ? 1 : 0);
    const auto width = cells.shape(volume ? 2 : 1);
    constexpr auto most = std::numeric_limits<int32_t>::max();
    if (width > most || height > most || depth * height > most) {
        throw py::value_error(volume ? "volume too large" : "mask too large");
    }
    // numpy's bools are the bytes 0 and 1: grey rows whose value 1 or more counts.
    const auto* cell = reinterpret_cast<const uint8_t*>(cells.data());
    const measure::PixelChoice set{measure::PixelRule::Threshold, 1, true};
    py::gil_scoped_release release;
    measure::BitMask mask = volume
                                ? measure::BitMask(static_cast<int32_t>(width), static_cast<int32_t>(height),
                                                   static_cast<int32_t>(depth))
                                : measure::BitMask(static_cast<int32_t>(width), static_cast<int32_t>(height));
    const auto rows = static_cast<int32_t>(depth * height);
    for (int32_t r = 0; r < rows; ++r) {
        platform::interruptionPoint();
        measure::fillMaskGreyBand(mask, cell + static_cast<size_t>(r) * static_cast<size_t>(width),
                                  static_cast<size_t>(width), set, r, 1);
    }
    return mask;
}

// A mask (maskOfArray), measured as boxdim measures a picture's or a volume's mask.
DimensionResult dimensionOfMask(const py::array& given, const measure::MeasureOptions& options) {
    const measure::BitMask mask = maskOfArray(given);
    const bool volume = given.ndim() == 3;
    measure::Measurement measurement;
    int64_t points = 0;
    {
        py::gil_scoped_release release;
        // A volume's counts over several origins share its slabs among the cores.
        const measure::MaskCounter counter(mask,
                                           volume ? std::max(1u, std::thread::hardware_concurrency()) : 1);
        points = counter.points();
        if (points > 0) {
            if (volume) {
                measurement.columns = 3;
            }
            measure::measureMask(counter, options, measurement);
        }
    }
    if (points == 0) {
        throw py::value_error(volume ? "the volume has no voxel set" : "the mask has no pixel set");
    }
    return resultOf(measurement, points, options);
}

// Points, measured as boxdim measures a point file's rows.
DimensionResult dimensionOfPoints(const py::handle& input, const measure::MeasureOptions& options) {
    if (options.lacunarity) {
        noLacunarity();
    }
    const PointArray points = pointArray(input, true);
    const measure::PointTable table = pointTable(points);
    measure::Measurement measurement;
    {
        py::gil_scoped_release release;
        measure::measurePoints(table, measure::PointCounter(table), options, measurement);
    }
    return resultOf(measurement, points.shape(0), options);
}

// method="dbc": a picture file or a 2-D array of grey values (uint8: 256 levels, uint16:
// 65536) measured by differential box counting, as boxdim --grey measures a picture.
DimensionResult dimensionOfGrey(const py::object& input, measure::MeasureOptions options) {
    if (const std::string fault = measure::checkGreyOptions(options, measure::OptionNames::Keywords);
        !fault.empty()) {
        throw py::value_error(fault);
    }
    measure::Measurement measurement;
    if (isPathLike(input)) {
        const std::string path = pathOf(input);
        checkFile(path);
        {
            py::gil_scoped_release release;
            measurement = measure::measureGreyFile(path, options);
        }
        if (!measurement.ok) {
            raiseFailure(path, measurement);
        }
        return resultOf(measurement, measurement.points, options);
    }
    const auto given = py::array::ensure(input);
    const bool narrow = given && given.dtype().kind() == 'u' && given.dtype().itemsize() == 1;
    const bool wide = given && given.dtype().kind() == 'u' && given.dtype().itemsize() == 2;
    if (!narrow && !wide) {
        throw py::type_error(
            "method=\"dbc\" takes a picture file or a 2-D uint8 or uint16 array of grey values");
    }
    if (given.ndim() != 2 || given.shape(0) == 0 || given.shape(1) == 0) {
        throw py::value_error("grey values must be a 2-D array (height x width) of at least one pixel");
    }
    if (given.shape(0) > std::numeric_limits<int32_t>::max() ||
        given.shape(1) > std::numeric_limits<int32_t>::max()) {
        throw py::value_error("grey array too large");
    }
    const auto height = static_cast<int32_t>(given.shape(0));
    const auto width = static_cast<int32_t>(given.shape(1));
    // Rows back to back in the host's byte order: the array itself when it has them, else a copy.
    const auto wideValues =
        wide ? py::array_t<uint16_t, py::array::c_style | py::array::forcecast>::ensure(given)
             : py::array_t<uint16_t, py::array::c_style | py::array::forcecast>();
    const auto narrowValues =
        narrow ? py::array_t<uint8_t, py::array::c_style | py::array::forcecast>::ensure(given)
               : py::array_t<uint8_t, py::array::c_style | py::array::forcecast>();
    {
        py::gil_scoped_release release;
        measure::GreyImage image(width, height, wide ? 65536 : 256);
        const auto w = static_cast<size_t>(width);
        for (int32_t y = 0; y < height; ++y) {
            platform::interruptionPoint();
            if (wide) {
                std::memcpy(image.wideRow(y), wideValues.data() + static_cast<size_t>(y) * w, w * 2);
            } else {
                std::memcpy(image.narrowRow(y), narrowValues.data() + static_cast<size_t>(y) * w, w);
            }
        }
        measure::measureGrey(image, options, measurement);
    }
    return resultOf(measurement, measurement.points, options);
}

DimensionResult dimensionOf(const py::object& input, double eps, double factor, int64_t offsets,
                            const py::object& dq, bool lacunarity, const py::object& threshold, bool invert,
                            const py::object& raw, const std::string& method) {
    if (method == "dbc") {
        if (!raw.is_none()) {
            throw py::value_error("raw applies to box counting of a raw volume, not to method=\"dbc\"");
        }
        measure::MeasureOptions options = checkedOptions(eps, factor, offsets, qList(dq));
        options.lacunarity = lacunarity;
        // A threshold or invert given is a pixel rule, which the grey check refuses by name.
        if (!threshold.is_none() || invert) {
            options.pixels.rule = measure::PixelRule::Threshold;
        }
        return dimensionOfGrey(input, options);
    }
    if (method != "box") {
        throw py::value_error(
            "method must be \"box\" (box counting of points, masks, pictures and volumes) or \"dbc\" "
            "(differential box counting of grey values), not \"" +
            method + "\"");
    }
    const bool slices = (py::isinstance<py::list>(input) || py::isinstance<py::tuple>(input)) &&
                        py::len(input) > 0 && isPathLike(input.begin()->cast<py::object>());
    const bool file = isPathLike(input) || slices;
    if (!file && (!threshold.is_none() || invert)) {
        throw py::value_error("threshold and invert apply to picture files only");
    }
    if (!file && !raw.is_none()) {
        throw py::value_error("raw applies to a raw volume's file only");
    }
    measure::MeasureOptions options = checkedOptions(
        eps, factor, offsets, qList(dq), file ? pixelChoice(threshold, invert) : measure::PixelChoice{});
    options.lacunarity = lacunarity;
    if (file) {
        if (const std::optional<measure::VolumeSource> source = volumeSource(input, raw, false)) {
            // A volume's counts over several origins share its slabs among the cores.
            options.passThreads = std::max(1u, std::thread::hardware_concurrency());
            return dimensionOfVolume(*source, options);
        }
        return dimensionOfFile(input, options);
    }
    const auto asArray = py::array::ensure(input);
    if (asArray && asArray.dtype().kind() == 'b') {
        return dimensionOfMask(asArray, options);
    }
    return dimensionOfPoints(input, options);
}

// Debug hook for the tests: the address of the values the engine would count for points,
// to show that a C-contiguous float64 array is counted in place.
uintptr_t countedAddress(const py::handle& points) {
    // If pointArray made a copy, that copy is freed when this expression ends, so the number is
    // good for comparing with the caller's own address and must not be read through.
    return reinterpret_cast<uintptr_t>(pointArray(points).data());
}

// Ctrl+C while the libraries work with the GIL released: at their interruption points, at
// most every 25 ms, Python's signal handlers run (with the GIL taken back for that), and
// when one raises (KeyboardInterrupt) the work stops with Interrupted and the call raises
// the handler's exception. Taking the GIL back may wait for another thread's turn to end
// (5 ms at most by default): 25 ms keeps that a small share while the answer to Ctrl+C
// stays well under a tenth of a second.
void checkSignals(void* context) {
    constexpr auto kEvery = std::chrono::milliseconds(25);
    auto& last = *static_cast<std::chrono::steady_clock::time_point*>(context);
    const auto now = std::chrono::steady_clock::now();
    if (now - last < kEvery) {
        return;
    }
    last = now;
    const py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) {
        throw platform::Interrupted{};
    }
}

// Python runs signal handlers on the main thread only: a call on another thread has nothing
// to look for, and would only take the GIL from the threads that run Python meanwhile.
bool onMainThread() {
    const py::object mainThread = py::module_::import("threading").attr("main_thread")();
    return mainThread.attr("ident").cast<unsigned long>() == PyThread_get_thread_ident();
}

void noCheck(void*) {}

// Runs a call's body with signals checked (on the main thread), and the libraries' errors
// as Python's.
template <typename Body> auto translated(Body body) {
    std::chrono::steady_clock::time_point lastCheck{};
    const platform::StopScope stop(onMainThread() ? checkSignals : noCheck, &lastCheck);
    try {
        return body();
    } catch (const std::length_error& e) {
        throw py::value_error(e.what());
    } catch (const platform::Interrupted&) {
        // The handler's exception is set: raised as it is.
        throw py::error_already_set();
    }
}

// ScalingRange: the range of a Dimension and its fit.
void bindScalingRange(py::module_& m) {
    py::class_<measure::RangeFit>(m, "ScalingRange", "The scaling range and its least-squares line.")
        .def_readonly("first", &measure::RangeFit::first, "first pass in the range")
        .def_readonly("last", &measure::RangeFit::last, "last pass in the range")
        .def_readonly("automatic", &measure::RangeFit::automatic,
                      "chosen by the scaling-range rule; else every pass")
        .def_readonly("slope", &measure::RangeFit::slope,
                      "the estimate: least squares over the range, or ln factor / ln base when the "
                      "set is exactly self-similar (Dimension.self_similar)")
        .def_readonly("r2", &measure::RangeFit::r2)
        .def_readonly("fit_slope", &measure::RangeFit::fitSlope,
                      "the least-squares slope over the whole range (D_0 is taken the same way)")
        .def_readonly("median_slope", &measure::RangeFit::medianSlope,
                      "the median of the least-squares slopes over every sub-range of three passes or more")
        .def_property_readonly(
            "interval", [](const measure::RangeFit& r) { return std::make_pair(r.slopeLow, r.slopeHigh); },
            "the interval: the spread of the sub-ranges' slopes, widened to the regression's 95% "
            "interval where that reaches further; one value for an exactly self-similar set")
        .def("__repr__", [](const measure::RangeFit& r) {
            return "ScalingRange(first=" + std::to_string(r.first) + ", last=" + std::to_string(r.last) +
                   ", slope=" + py::repr(py::float_(r.slope)).cast<std::string>() +
                   ", r2=" + py::repr(py::float_(r.r2)).cast<std::string>() + ")";
        });
}

// Dimension: what dimension() and fit() return.
void bindDimension(py::module_& m) {
    py::class_<DimensionResult>(m, "Dimension", "Passes and fits, the numbers boxdim reports.")
        .def_readonly("eps", &DimensionResult::eps, "box side of each pass")
        .def_readonly("counts", &DimensionResult::counts,
                      "occupied boxes of each pass; with offsets the least over the grid origins")
        .def_readonly("mean_counts", &DimensionResult::meanCounts,
                      "mean occupied boxes of each pass over the grid origins (counts when offsets=1)")
        .def_readonly("offsets", &DimensionResult::offsets, "grid origins per side")
        .def_readonly("points", &DimensionResult::points, "points (or set pixels) counted; None for fit()")
        .def_readonly("engine_slope", &DimensionResult::engineSlope,
                      "the engine's estimate: slope over every pass (nan below two passes)")
        .def_readonly("range", &DimensionResult::range,
                      "the scaling range and its fit; None below two passes")
        .def_property_readonly(
            "range_eps",
            [](const DimensionResult& r) -> std::optional<std::pair<double, double>> {
                if (!r.range) {
                    return std::nullopt;
                }
                const auto eps = r.eps.unchecked<1>();
                return std::make_pair(eps(static_cast<py::ssize_t>(r.range->first)),
                                      eps(static_cast<py::ssize_t>(r.range->last)));
            },
            "the box sides of the range's first and last pass; None below two passes")
        .def_readonly("dq", &DimensionResult::dq,
                      "dict q -> D_q over the scaling range; None when dq was not given, empty "
                      "without a range")
        .def_readonly("lacunarity", &DimensionResult::lacunarity,
                      "(r, Lambda) arrays: gliding-box lacunarity at box sizes 1, 2, 4, ...; None "
                      "when not asked for")
        .def_readonly("self_similar", &DimensionResult::selfSimilar,
                      "(base, factor) when the counts at the set's extent divided by base, base^2, "
                      "... grow by factor at every step over the whole range (pictures and masks); "
                      "the slope is then ln factor / ln base; None otherwise")
        .def_readonly("estimates", &DimensionResult::estimates,
                      "dict name -> {'value', 'low', 'high', 'notes'}, one entry for each estimator of "
                      "the measure library that gave an estimate (nan: no interval)")
        .def_property_readonly("slope",
                               [](const DimensionResult& r) {
                                   return r.range ? r.range->slope : std::numeric_limits<double>::quiet_NaN();
                               })
        .def(
            "plot",
            [](const py::object& self, const py::object& ax, const py::object& slopesAx) {
                // The drawing is Python's (minkowski_plot.py beside the module), so that
                // matplotlib is imported only when a plot is asked for.
                return py::module_::import("minkowski_plot").attr("plot")(self, ax, slopesAx);
            },
            py::arg("ax") = py::none(), py::arg("slopes_ax") = py::none(),
            "draws the log-log plot (and the local slopes) on matplotlib axes and returns the "
            "log-log axis; ax None: a new figure with both panels (minkowski_plot.plot)")
        .def("__repr__", [](const DimensionResult& r) {
            return "Dimension(passes=" + std::to_string(r.eps.size()) +
                   ", engine_slope=" + py::repr(py::float_(r.engineSlope)).cast<std::string>() +
                   ", range=" + py::repr(py::cast(r.range)).cast<std::string>() + ")";
        });
}

// box_counts, box_keys, packed_box_keys, snapped_floor: counting and box indices of points.
void bindCounting(py::module_& m) {
    m.def(
        "box_counts",
        [](const py::handle& points, double eps, double factor, int64_t offsets, bool mean) {
            return translated([&] { return boxCounts(points, eps, factor, offsets, mean); });
        },
        py::arg("points"), py::arg("eps") = 1.0, py::arg("factor") = 2.0, py::arg("offsets") = 1,
        py::arg("mean") = false,
        "Occupied boxes of an n x d point array at sides eps, eps*factor, ... until one box, on the\n"
        "grid anchored at the points' minimum: main's counts. Returns (eps, N) arrays. A C-contiguous\n"
        "float64 array is counted in place; other floats and 32/64-bit integers are copied once\n"
        "(other types raise TypeError). offsets K (1-4096): each\n"
        "side over K grid origins as boxdim --offsets K, N the least count; mean=True: (eps, N, mean N).");
    m.def("box_keys", &boxKeys, py::arg("points"), py::arg("eps"), py::arg("origin") = py::none(),
          "The n x d int64 box indices of the points at side eps on the grid anchored at origin\n"
          "(default: the points' minimum), by the engine's snapping rule.");
    m.def("packed_box_keys", &packedBoxKeys, py::arg("points"), py::arg("eps"), py::arg("origin"),
          py::arg("sizes"),
          "box_keys packed into one int64 per point: sum of index[j] * prod(sizes[j+1:]); every\n"
          "index must lie in [0, sizes[j]) (ValueError otherwise).");
    m.def("snapped_floor", &snappedFloor, py::arg("quotients"),
          "The box index of every quotient (value - origin) / side of an array (any shape, as\n"
          "float64), by the engine's snapping rule: an int64 array of the same shape. Infinite\n"
          "and NaN quotients, and floors outside int64, give the least int64.");
}

// picture_mask, picture_points, dimension, fit: pictures, measurements and fits.
void bindMeasuring(py::module_& m) {
    m.def(
        "picture_mask",
        [](const py::object& path, const py::object& threshold, bool invert) {
            return translated([&] { return pictureMask(path, threshold, invert); });
        },
        py::arg("path"), py::arg("threshold") = py::none(), py::arg("invert") = false,
        "The picture's counted pixels as a height x width bool array. threshold None: the\n"
        "converter's rule (not pure white); an integer 1-256: grey below it; \"otsu\": Otsu's.");
    m.def(
        "picture_points",
        [](const py::object& path, const py::object& threshold, bool invert) {
            return translated([&] { return picturePoints(path, threshold, invert); });
        },
        py::arg("path"), py::arg("threshold") = py::none(), py::arg("invert") = false,
        "The counted pixels as an n x 2 float64 array of (column, row), row by row from the top.");
    m.def(
        "dimension",
        [](const py::object& input, double eps, double factor, int64_t offsets, const py::object& dq,
           bool lacunarity, const py::object& threshold, bool invert, const py::object& raw,
           const std::string& method) {
            return translated([&] {
                return dimensionOf(input, eps, factor, offsets, dq, lacunarity, threshold, invert, raw,
                                   method);
            });
        },
        py::arg("points_or_mask"), py::arg("eps") = 1.0, py::arg("factor") = 2.0, py::arg("offsets") = 1,
        py::arg("dq") = py::none(), py::arg("lacunarity") = false, py::arg("threshold") = py::none(),
        py::arg("invert") = false, py::arg("raw") = py::none(), py::arg("method") = "box",
        "Counts and fits an n x d point array, a 2-D bool mask, a volume's 3-D bool mask\n"
        "(depth x height x width) or a file (picture or point file, read as boxdim reads it; a\n"
        "multi-page TIFF, a glob or list of slice pictures, or with raw=\"WxHxD:u8\" a raw file, a\n"
        "volume): the engine's slope, the scaling range and its fit. offsets, dq (a list\n"
        "of q) and lacunarity (pictures, volumes and masks) as boxdim's --offsets, --dq and\n"
        "--lacunarity. method=\"dbc\": differential box counting of a picture file or a 2-D\n"
        "uint8 or uint16 array of grey values, as boxdim --grey.");
    m.def(
        "volume_mask",
        [](const py::object& path, const py::object& threshold, bool invert, const py::object& raw) {
            return translated([&] { return volumeMask(path, threshold, invert, raw); });
        },
        py::arg("path"), py::arg("threshold") = py::none(), py::arg("invert") = false,
        py::arg("raw") = py::none(),
        "A volume's counted voxels as a depth x height x width bool array: a multi-page TIFF, a\n"
        "folder, glob or list of slice pictures (ordered by the number in their names), or a raw\n"
        "file with raw=\"WxHxD:u8\" or \"WxHxD:u16\"; threshold and invert as for picture_mask,\n"
        "applied to each voxel (\"otsu\" over the whole volume).");
    m.def(
        "fit",
        [](const py::array_t<double, py::array::c_style | py::array::forcecast>& eps,
           const py::array_t<int64_t, py::array::c_style | py::array::forcecast>& counts, size_t columns,
           const py::object& cells) {
            return translated([&] { return fitSeries(eps, counts, columns, cells); });
        },
        py::arg("eps"), py::arg("counts"), py::arg("columns") = 0, py::arg("cells") = py::none(),
        "The engine's slope and the scaling-range fit of counts made elsewhere. columns: the\n"
        "points' coordinates, where known (the grid-free estimate's rule depends on them). cells:\n"
        "whole-number points' mask (bool, cell [y, x] or [z, y, x] the point less the least one),\n"
        "for the estimators' grid origins, as dimension() takes them on such points.");
}

} // namespace

// ---- The Dask recipe's work per share and per bucket, and LAS files ----------------------

namespace {

measure::BoxKeyPlan boxKeyPlan(const std::vector<double>& origin, const std::vector<double>& sides,
                               const std::vector<std::optional<std::vector<uint64_t>>>& radices,
                               size_t buckets) {
    measure::BoxKeyPlan plan;
    plan.origin = origin;
    plan.sides = sides;
    plan.buckets = buckets;
    for (const auto& r : radices) {
        plan.radices.push_back(r.value_or(std::vector<uint64_t>{}));
    }
    return plan;
}

py::list bucketBoxKeysOf(const py::handle& points, const std::vector<double>& origin,
                         const std::vector<double>& sides,
                         const std::vector<std::optional<std::vector<uint64_t>>>& radices, size_t buckets) {
    const measure::BoxKeyPlan plan = boxKeyPlan(origin, sides, radices, buckets);
    const PointArray array = pointArray(points);
    if (array.ndim() != 2 || array.shape(1) == 0) {
        throw py::value_error("points must be a 2-D array (n points x d coordinates)");
    }
    const measure::PointTable table(array.data(), static_cast<size_t>(array.shape(0)),
                                    static_cast<size_t>(array.shape(1)));
    std::vector<std::vector<uint8_t>> pieces;
    {
        py::gil_scoped_release release;
        pieces = measure::bucketBoxKeys(table, plan);
    }
    py::list out;
    for (std::vector<uint8_t>& piece : pieces) {
        // The array owns the piece's bytes: nothing is copied.
        auto* owned = new std::vector<uint8_t>(std::move(piece));
        const py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<uint8_t>*>(p); });
        out.append(py::array_t<uint8_t>(static_cast<py::ssize_t>(owned->size()), owned->data(), owner));
    }
    return out;
}

py::array_t<int64_t> countBucketBoxesOf(const std::vector<py::array_t<uint8_t, py::array::c_style>>& pieces,
                                        const std::vector<double>& sides,
                                        const std::vector<std::optional<std::vector<uint64_t>>>& radices,
                                        size_t columns) {
    const measure::BoxKeyPlan plan = boxKeyPlan({}, sides, radices, 1);
    std::vector<std::span<const uint8_t>> views;
    for (const auto& piece : pieces) {
        views.emplace_back(piece.data(), static_cast<size_t>(piece.size()));
    }
    std::vector<int64_t> counts;
    {
        py::gil_scoped_release release;
        counts = measure::countBucketBoxes(views, plan, columns);
    }
    py::array_t<int64_t> out(static_cast<py::ssize_t>(counts.size()));
    std::copy(counts.begin(), counts.end(), out.mutable_data());
    return out;
}

// A LAS file's failure as ValueError naming the file; a missing one as OSError.
template <typename Read> auto readLas(const std::string& path, Read read) {
    checkFile(path);
    try {
        py::gil_scoped_release release;
        return read();
    } catch (const measure::LasError& e) {
        throw py::value_error(path + ": " + e.what());
    }
}

py::array_t<double> lasPoints(const py::object& name, uint64_t first, const std::optional<uint64_t>& count) {
    const std::string path = pathOf(name);
    const std::vector<double> values =
        readLas(path, [&] { return measure::readLasPoints(path, first, count.value_or(UINT64_MAX)); });
    py::array_t<double> out({static_cast<py::ssize_t>(values.size() / 3), py::ssize_t{3}});
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

// (least, greatest) per coordinate; None for no points. ValueError for an infinite or NaN value.
py::object pointBoundsOf(const py::handle& points) {
    const PointArray array = pointArray(points);
    if (array.ndim() != 2 || array.shape(1) == 0) {
        throw py::value_error("points must be a 2-D array (n points x d coordinates)");
    }
    if (array.shape(0) == 0) {
        return py::none();
    }
    const measure::PointTable table(array.data(), static_cast<size_t>(array.shape(0)),
                                    static_cast<size_t>(array.shape(1)));
    measure::PointBounds bounds;
    {
        py::gil_scoped_release release;
        bounds = measure::pointBounds(table);
    }
    if (!bounds.finite) {
        throw py::value_error("the points hold infinite or NaN coordinates");
    }
    return py::make_tuple(
        py::array_t<double>(static_cast<py::ssize_t>(bounds.least.size()), bounds.least.data()),
        py::array_t<double>(static_cast<py::ssize_t>(bounds.greatest.size()), bounds.greatest.data()));
}

void bindDistributed(py::module_& m) {
    m.def("point_bounds", &pointBoundsOf, py::arg("points"),
          "The least and greatest value of every coordinate of an n x d array (None for no\n"
          "points); ValueError when a value is infinite or NaN.");
    m.def("bucket_box_keys", &bucketBoxKeysOf, py::arg("points"), py::arg("origin"), py::arg("sides"),
          py::arg("radices"), py::arg("buckets"),
          "A share of the points' distinct boxes at every side, one uint8 array per bucket (the\n"
          "Dask recipe's shuffle). radices: per side the index count of every coordinate, or None\n"
          "for boxes kept as whole rows of indices.");
    m.def("count_bucket_boxes", &countBucketBoxesOf, py::arg("pieces"), py::arg("sides"), py::arg("radices"),
          py::arg("columns"),
          "The distinct boxes per side over one bucket's pieces from bucket_box_keys of every share.");
    m.def(
        "las_point_count",
        [](const py::object& name) {
            const std::string path = pathOf(name);
            return readLas(path, [&] { return measure::readLasHeader(path).points; });
        },
        py::arg("path"), "How many points a LAS file's header counts (the file is checked to hold them).");
    m.def("las_points", &lasPoints, py::arg("path"), py::arg("first") = 0, py::arg("count") = py::none(),
          "Points first to first + count (None: to the end) of a LAS 1.0-1.4 file as an n x 3 float64\n"
          "array: X, Y and Z with the header's scale and offset applied.");
}

} // namespace

PYBIND11_MODULE(minkowski, m) {
    m.doc() = "Box-counting (Minkowski) dimension on numpy arrays, through the engine of the "
              "Minkowski dimension tools.";

    static py::exception<CTextException> decodeError(m, "DecodeError", PyExc_ValueError);
    decodeErrorType = decodeError.ptr();

    bindScalingRange(m);
    bindDimension(m);
    bindCounting(m);
    bindMeasuring(m);
    bindDistributed(m);
    // The most cells of the mask that fit's cells may be (and the one-process measurement
    // makes for whole-number points).
    m.attr("MOST_MASK_CELLS") = measure::kMostPointMaskCells;
    m.def("_counted_address", &countedAddress, py::arg("points"));
}
