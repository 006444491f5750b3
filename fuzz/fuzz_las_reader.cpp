// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target for the LAS point reader and the box counting behind a .las file.
// Build with clang and -DBUILD_FUZZERS=ON, then:
//   build-fuzz/bin/fuzz_las_reader -max_len=4096 fuzz/corpus/las_reader
// Every input must be read or refused with LasError, without a crash: a header taken must
// describe records the input holds, every coordinate read must be finite, and the counts of
// the points must lie between 1 and their number.
#include <measure/las_reader.h>
#include <measure/point_counter.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    measure::LasHeader header;
    try {
        header = measure::parseLasHeader(input.first(std::min(size, measure::kLasHeaderBytes)), size);
    } catch (const measure::LasError&) {
        return 0;
    }
    if (header.format < 0 || header.format > 10 || header.recordLength == 0 || header.pointOffset > size ||
        header.points > (size - header.pointOffset) / header.recordLength) {
        __builtin_trap();
    }
    const auto n = static_cast<size_t>(header.points);
    std::vector<double> points(n * 3);
    measure::decodeLasPoints(header,
                             input.subspan(static_cast<size_t>(header.pointOffset), n * header.recordLength),
                             points.data());
    for (const double v : points) {
        if (!std::isfinite(v)) {
            __builtin_trap();
        }
    }
    if (n == 0) {
        return 0;
    }
    const measure::PointCounter counter(measure::PointTable(points.data(), n, 3));
    measure::CountScratch scratch;
    for (const double eps : {1.0, 1e-3, 1e6}) {
        const int64_t boxes = counter.count(eps, counter.minimum(), scratch).boxes;
        if (boxes < 1 || static_cast<size_t>(boxes) > n) {
            __builtin_trap();
        }
    }
    return 0;
}
