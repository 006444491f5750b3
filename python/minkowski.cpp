// The Python module `minkowski`: the engine's box counts, box keys, the picture rules and
// the fits, on numpy arrays. Built on the public headers of engine, boxdim and decoder only.

#include <boxdim/mask.h>
#include <boxdim/measure.h>
#include <decoder/decoder.h>
#include <engine/box_count.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

using PointArray = py::array_t<double, py::array::c_style>;

// Grid offsets arrive with the estimates of issue 13; until then only the one grid
// anchored at the points' minimum is counted, and other values say so rather than
// silently counting one grid.
void checkOffsets(int offsets) {
    if (offsets != 1) {
        throw py::value_error("offsets other than 1 are not available yet (only the grid at the "
                              "points' minimum is counted)");
    }
}

void checkSide(double eps, const char* name) {
    if (!(eps > 0.0) || !std::isfinite(eps)) {
        throw py::value_error(std::string(name) + " must be finite and positive");
    }
}

boxdim::MeasureOptions seriesOptions(double eps, double factor) {
    checkSide(eps, "eps");
    if (!(factor > 1.0) || !std::isfinite(factor)) {
        throw py::value_error("factor must be finite and greater than 1");
    }
    boxdim::MeasureOptions options;
    options.eps = eps;
    options.factor = factor;
    return options;
}

// The caller's array itself when it already is C-contiguous float64, so that a large point
// cloud is never duplicated; anything else (a strided view, another dtype, a list) becomes
// one contiguous float64 copy. Must be called with the GIL held.
PointArray pointArray(const py::handle& points) {
    // A misaligned buffer (a column of a packed record array, say) is copied too: the
    // engine reads whole doubles.
    if (PointArray::check_(points) &&
        (py::reinterpret_borrow<py::array>(points).flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0) {
        return py::reinterpret_borrow<PointArray>(points);
    }
    auto copy = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(points);
    if (!copy) {
        throw py::type_error("points must be an n x d array of numbers");
    }
    if ((copy.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) == 0) {
        // ensure() keeps a C-contiguous array as it is, aligned or not; a fresh copy is aligned.
        return py::module_::import("numpy").attr("array")(copy, py::arg("copy") = true).cast<PointArray>();
    }
    return copy;
}

void checkPointShape(const PointArray& points) {
    if (points.ndim() != 2) {
        throw py::value_error("points must be a 2-D array (n points x d coordinates), not " +
                              std::to_string(points.ndim()) + "-D");
    }
    if (points.shape(1) == 0) {
        throw py::value_error("points must have at least one coordinate");
    }
    if (points.shape(0) == 0) {
        throw py::value_error("no points");
    }
}

std::pair<py::array_t<double>, py::array_t<int64_t>>
seriesArrays(const std::vector<boxdim::PassCount>& passes) {
    py::array_t<double> eps(static_cast<py::ssize_t>(passes.size()));
    py::array_t<int64_t> counts(static_cast<py::ssize_t>(passes.size()));
    auto e = eps.mutable_unchecked<1>();
    auto n = counts.mutable_unchecked<1>();
    for (size_t i = 0; i < passes.size(); ++i) {
        e(static_cast<py::ssize_t>(i)) = passes[i].eps;
        n(static_cast<py::ssize_t>(i)) = passes[i].boxes;
    }
    return {eps, counts};
}

// The engine's series over points: origin at their minimum, sides from eps on until one box.
std::vector<boxdim::PassCount> countPoints(const PointArray& points, const boxdim::MeasureOptions& options) {
    checkPointShape(points);
    const double* values = points.data();
    const auto rows = static_cast<size_t>(points.shape(0));
    const auto columns = static_cast<size_t>(points.shape(1));
    py::gil_scoped_release release;
    const engine::BoxCounter counter(engine::PointTable(values, rows, columns));
    engine::CountScratch scratch;
    return boxdim::countSeries(
        options, [&](double side) { return counter.count(side, counter.minimum(), scratch).boxes; });
}

py::tuple boxCounts(const py::handle& points, double eps, double factor, int offsets) {
    checkOffsets(offsets);
    const boxdim::MeasureOptions options = seriesOptions(eps, factor);
    const PointArray array = pointArray(points);
    const auto [sides, counts] = seriesArrays(countPoints(array, options));
    return py::make_tuple(sides, counts);
}

py::array_t<int64_t> boxKeys(const py::handle& points, double eps, const py::object& origin) {
    checkSide(eps, "eps");
    const PointArray array = pointArray(points);
    checkPointShape(array);
    const auto rows = static_cast<size_t>(array.shape(0));
    const auto columns = static_cast<size_t>(array.shape(1));

    std::vector<double> anchor;
    if (origin.is_none()) {
        py::gil_scoped_release release;
        anchor = engine::BoxCounter(engine::PointTable(array.data(), rows, columns)).minimum();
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
        for (size_t i = 0; i < rows * columns; ++i) {
            out[i] = engine::snappedFloor((in[i] - anchor[i % columns]) / eps, 10);
        }
    }
    return keys;
}

// The box of every point as one int64: the indices of box_keys in mixed radix, the last
// coordinate fastest (sizes[j] possible indices along coordinate j). For the distributed
// count, which hashes and compares these keys, without the n x d array in between.
py::array_t<int64_t> packedBoxKeys(const py::handle& points, double eps, const std::vector<double>& origin,
                                   const std::vector<int64_t>& sizes) {
    checkSide(eps, "eps");
    const PointArray array = pointArray(points);
    checkPointShape(array);
    const auto rows = static_cast<size_t>(array.shape(0));
    const auto columns = static_cast<size_t>(array.shape(1));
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
                const int64_t index = engine::snappedFloor((in[i * columns + j] - origin[j]) / eps, 10);
                outside |= index < 0 || index >= sizes[j];
                key = key * sizes[j] + index;
            }
            out[i] = key;
        }
    }
    if (outside) {
        throw py::value_error("a point's box index lies outside sizes (or below the origin)");
    }
    return keys;
}

// The decoder's exception, raised as minkowski.DecodeError with the decoder's message.
PyObject* decodeErrorType = nullptr;

// OSError (FileNotFoundError, IsADirectoryError, ...) from errno, naming the file.
[[noreturn]] void raiseMissing(const std::string& path) {
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

void checkFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        raiseMissing(path);
    }
    if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        raiseMissing(path);
    }
}

// A str or an os.PathLike naming a file.
std::string pathOf(const py::object& path) {
    const py::object text = py::module_::import("os").attr("fspath")(path);
    if (!py::isinstance<py::str>(text)) {
        throw py::type_error("path must be a str or an os.PathLike giving a str");
    }
    return text.cast<std::string>();
}

boxdim::PixelChoice pixelChoice(const py::object& threshold, bool invert) {
    boxdim::PixelChoice choice;
    choice.invert = invert;
    if (threshold.is_none()) {
        return choice;
    }
    if (py::isinstance<py::str>(threshold)) {
        if (threshold.cast<std::string>() != "otsu") {
            throw py::value_error("threshold must be None, an integer 1-256 or \"otsu\"");
        }
        choice.rule = boxdim::PixelRule::Otsu;
        return choice;
    }
    if (!py::isinstance<py::int_>(threshold) || py::isinstance<py::bool_>(threshold)) {
        throw py::type_error("threshold must be None, an integer 1-256 or \"otsu\"");
    }
    const long value = threshold.cast<long>();
    if (value < 1 || value > 256) {
        throw py::value_error("threshold must be from 1 to 256, not " + std::to_string(value));
    }
    choice.rule = boxdim::PixelRule::Threshold;
    choice.threshold = static_cast<int>(value);
    return choice;
}

boxdim::BitMask decodeMask(const std::string& path, boxdim::PixelChoice choice) {
    checkFile(path);
    try {
        py::gil_scoped_release release;
        const decoder::Picture picture = decoder::decodeFile(path);
        if (choice.rule == boxdim::PixelRule::Otsu) {
            choice.threshold = boxdim::otsuThreshold(boxdim::greyHistogram(picture));
            choice.rule = boxdim::PixelRule::Threshold;
        }
        boxdim::BitMask mask(picture.width, picture.height);
        boxdim::fillMask(mask, picture, choice, 0, picture.height);
        return mask;
    } catch (const CTextException& e) {
        PyErr_SetString(decodeErrorType, (path + ": " + e.message()).c_str());
        throw py::error_already_set();
    }
}

py::array_t<bool> pictureMask(const py::object& path, const py::object& threshold, bool invert) {
    const boxdim::BitMask mask = decodeMask(pathOf(path), pixelChoice(threshold, invert));
    py::array_t<bool> out({static_cast<py::ssize_t>(mask.height()), static_cast<py::ssize_t>(mask.width())});
    bool* cells = out.mutable_data();
    {
        py::gil_scoped_release release;
        for (int32_t y = 0; y < mask.height(); ++y) {
            for (int32_t x = 0; x < mask.width(); ++x) {
                *cells++ = mask.at(x, y);
            }
        }
    }
    return out;
}

py::array_t<double> picturePoints(const py::object& path, const py::object& threshold, bool invert) {
    const boxdim::BitMask mask = decodeMask(pathOf(path), pixelChoice(threshold, invert));
    std::vector<double> values;
    {
        py::gil_scoped_release release;
        for (int32_t y = 0; y < mask.height(); ++y) {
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

// What dimension() and fit() return: the passes, the engine's slope over all of them and
// the scaling range with its fit, the numbers boxdim prints.
struct DimensionResult {
    py::array_t<double> eps;
    py::array_t<int64_t> counts;
    std::optional<int64_t> points;
    double engineSlope = std::numeric_limits<double>::quiet_NaN();
    std::optional<boxdim::RangeFit> range;
};

DimensionResult fitted(boxdim::Measurement& measurement, std::optional<int64_t> points) {
    boxdim::fitPasses(measurement);
    DimensionResult result;
    std::tie(result.eps, result.counts) = seriesArrays(measurement.passes);
    result.points = points;
    result.engineSlope = measurement.engineSlope;
    result.range = measurement.range;
    return result;
}

DimensionResult fitSeries(const py::array_t<double, py::array::c_style | py::array::forcecast>& eps,
                          const py::array_t<int64_t, py::array::c_style | py::array::forcecast>& counts) {
    if (eps.ndim() != 1 || counts.ndim() != 1 || eps.shape(0) != counts.shape(0)) {
        throw py::value_error("eps and counts must be 1-D arrays of the same length");
    }
    boxdim::Measurement measurement;
    for (py::ssize_t i = 0; i < eps.shape(0); ++i) {
        checkSide(eps.at(i), "every eps");
        if (counts.at(i) < 1) {
            throw py::value_error("every count must be at least 1");
        }
        measurement.passes.push_back({eps.at(i), counts.at(i)});
    }
    return fitted(measurement, std::nullopt);
}

DimensionResult dimensionOf(const py::object& input, double eps, double factor, int offsets,
                            const py::object& threshold, bool invert) {
    checkOffsets(offsets);
    boxdim::MeasureOptions options = seriesOptions(eps, factor);
    boxdim::Measurement measurement;

    if (py::isinstance<py::str>(input) || py::hasattr(input, "__fspath__")) {
        // A file: measured exactly as boxdim measures it.
        const std::string path = pathOf(input);
        checkFile(path);
        options.pixels = pixelChoice(threshold, invert);
        {
            py::gil_scoped_release release;
            measurement = boxdim::measureFile(path, options);
        }
        if (!measurement.ok) {
            PyErr_SetString(decodeErrorType, (path + ": " + measurement.error).c_str());
            throw py::error_already_set();
        }
        DimensionResult result;
        std::tie(result.eps, result.counts) = seriesArrays(measurement.passes);
        result.points = measurement.points;
        result.engineSlope = measurement.engineSlope;
        result.range = measurement.range;
        return result;
    }
    if (!threshold.is_none() || invert) {
        throw py::value_error("threshold and invert apply to picture files only");
    }

    const auto asArray = py::array::ensure(input);
    if (asArray && asArray.dtype().is(py::dtype::of<bool>()) && asArray.ndim() == 2) {
        // A mask: row 0 at the top, True where a pixel counts, as picture_mask gives it.
        const auto cells = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(asArray);
        const auto height = cells.shape(0);
        const auto width = cells.shape(1);
        if (width > std::numeric_limits<int32_t>::max() || height > std::numeric_limits<int32_t>::max()) {
            throw py::value_error("mask too large");
        }
        const bool* cell = cells.data();
        int64_t pixels = 0;
        {
            py::gil_scoped_release release;
            boxdim::BitMask mask(static_cast<int32_t>(width), static_cast<int32_t>(height));
            for (int32_t y = 0; y < height; ++y) {
                for (int32_t x = 0; x < width; ++x) {
                    if (*cell++) {
                        mask.set(x, y);
                    }
                }
            }
            const boxdim::MaskCounter counter(mask);
            pixels = counter.points();
            if (pixels > 0) {
                measurement.passes =
                    boxdim::countSeries(options, [&](double side) { return counter.count(side); });
            }
        }
        if (pixels == 0) {
            throw py::value_error("the mask has no pixel set");
        }
        return fitted(measurement, pixels);
    }

    const PointArray points = pointArray(input);
    measurement.passes = countPoints(points, options);
    return fitted(measurement, points.shape(0));
}

// Debug hook for the tests: the address of the values the engine would count for points,
// to show that a C-contiguous float64 array is counted in place.
uintptr_t countedAddress(const py::handle& points) {
    return reinterpret_cast<uintptr_t>(pointArray(points).data());
}

template <typename Body> auto translated(Body body) {
    try {
        return body();
    } catch (const std::length_error& e) {
        throw py::value_error(e.what());
    }
}

} // namespace

PYBIND11_MODULE(minkowski, m) {
    m.doc() = "Box-counting (Minkowski) dimension on numpy arrays, through the engine of the "
              "Minkowski dimension tools.";

    static py::exception<CTextException> decodeError(m, "DecodeError", PyExc_ValueError);
    decodeErrorType = decodeError.ptr();

    py::class_<boxdim::RangeFit>(m, "ScalingRange", "The scaling range and its least-squares line.")
        .def_readonly("first", &boxdim::RangeFit::first, "first pass in the range")
        .def_readonly("last", &boxdim::RangeFit::last, "last pass in the range")
        .def_readonly("automatic", &boxdim::RangeFit::automatic,
                      "chosen by the scaling-range rule; else every pass")
        .def_readonly("slope", &boxdim::RangeFit::slope)
        .def_readonly("r2", &boxdim::RangeFit::r2)
        .def_property_readonly(
            "interval", [](const boxdim::RangeFit& r) { return std::make_pair(r.slopeLow, r.slopeHigh); },
            "95% confidence interval of the slope (Student's t)")
        .def("__repr__", [](const boxdim::RangeFit& r) {
            return "ScalingRange(first=" + std::to_string(r.first) + ", last=" + std::to_string(r.last) +
                   ", slope=" + py::repr(py::float_(r.slope)).cast<std::string>() +
                   ", r2=" + py::repr(py::float_(r.r2)).cast<std::string>() + ")";
        });

    py::class_<DimensionResult>(m, "Dimension", "Passes and fits, the numbers boxdim reports.")
        .def_readonly("eps", &DimensionResult::eps, "box side of each pass")
        .def_readonly("counts", &DimensionResult::counts, "occupied boxes of each pass")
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
        .def_property_readonly("slope",
                               [](const DimensionResult& r) {
                                   return r.range ? r.range->slope : std::numeric_limits<double>::quiet_NaN();
                               })
        .def("__repr__", [](const DimensionResult& r) {
            return "Dimension(passes=" + std::to_string(r.eps.size()) +
                   ", engine_slope=" + py::repr(py::float_(r.engineSlope)).cast<std::string>() +
                   ", range=" + py::repr(py::cast(r.range)).cast<std::string>() + ")";
        });

    m.def(
        "box_counts",
        [](const py::handle& points, double eps, double factor, int offsets) {
            return translated([&] { return boxCounts(points, eps, factor, offsets); });
        },
        py::arg("points"), py::arg("eps") = 1.0, py::arg("factor") = 2.0, py::arg("offsets") = 1,
        "Occupied boxes of an n x d point array at sides eps, eps*factor, ... until one box, on the\n"
        "grid anchored at the points' minimum: main's counts. Returns (eps, N) arrays. A C-contiguous\n"
        "float64 array is counted in place; anything else is copied once. offsets: only 1 for now.");
    m.def("box_keys", &boxKeys, py::arg("points"), py::arg("eps"), py::arg("origin") = py::none(),
          "The n x d int64 box indices of the points at side eps on the grid anchored at origin\n"
          "(default: the points' minimum), by the engine's snapping rule.");
    m.def("packed_box_keys", &packedBoxKeys, py::arg("points"), py::arg("eps"), py::arg("origin"),
          py::arg("sizes"),
          "box_keys packed into one int64 per point: sum of index[j] * prod(sizes[j+1:]); every\n"
          "index must lie in [0, sizes[j]) (ValueError otherwise).");
    m.def("picture_mask", &pictureMask, py::arg("path"), py::arg("threshold") = py::none(),
          py::arg("invert") = false,
          "The picture's counted pixels as a height x width bool array. threshold None: the\n"
          "converter's rule (not pure white); an integer 1-256: grey below it; \"otsu\": Otsu's.");
    m.def("picture_points", &picturePoints, py::arg("path"), py::arg("threshold") = py::none(),
          py::arg("invert") = false,
          "The counted pixels as an n x 2 float64 array of (column, row), row by row from the top.");
    m.def(
        "dimension",
        [](const py::object& input, double eps, double factor, int offsets, const py::object& threshold,
           bool invert) {
            return translated([&] { return dimensionOf(input, eps, factor, offsets, threshold, invert); });
        },
        py::arg("points_or_mask"), py::arg("eps") = 1.0, py::arg("factor") = 2.0, py::arg("offsets") = 1,
        py::arg("threshold") = py::none(), py::arg("invert") = false,
        "Counts and fits an n x d point array, a 2-D bool mask or a file (picture or point file,\n"
        "read as boxdim reads it): the engine's slope, the scaling range and its fit.");
    m.def("fit", &fitSeries, py::arg("eps"), py::arg("counts"),
          "The engine's slope and the scaling-range fit of counts made elsewhere.");
    m.def("_counted_address", &countedAddress, py::arg("points"));
}
