// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target for the point file reader and the box counting behind it.
// Build with clang and -DBUILD_FUZZERS=ON, then:
//   build-fuzz/bin/fuzz_point_reader -max_len=4096 fuzz/corpus/point_reader
// Every input must read without a crash, the same from a stream and in place; the
// counts of the packed and the whole-key counting paths must agree, points per box
// included.
#include <measure/point_counter.h>
#include <measure/point_set.h>
#include <measure/series_fit.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<int64_t> sortedMasses(measure::BoxCount count) {
    std::sort(count.masses.begin(), count.masses.end());
    return count.masses;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    const measure::PointSet set(in);
    const measure::PointSet inPlace{std::string_view(text)};
    if (inPlace.rows.size() != set.rows.size() || inPlace.columnCount != set.columnCount) {
        __builtin_trap();
    }
    for (size_t r = 0; r < set.rows.size(); ++r) {
        if (std::memcmp(set.rows.row(r), inPlace.rows.row(r), set.columnCount * sizeof(double)) != 0) {
            __builtin_trap();
        }
    }
    if (set.empty()) {
        return 0;
    }
    measure::CountScratch scratch;
    for (double eps : {1.0, 0.1, 3.0, -2.0, 1e-300, 1e300}) {
        const int64_t count = set.boxCountAt(eps, scratch);
        if (count < 1 || static_cast<size_t>(count) > set.rows.size()) {
            __builtin_trap();
        }
        for (const measure::CountPath path : {measure::CountPath::Bitmap, measure::CountPath::SortedKeys}) {
            const measure::BoxCount packed = set.counter().count(eps, set.minimum, scratch, {path, true});
            const measure::BoxCount wide =
                set.counter().count(eps, set.minimum, scratch, {measure::CountPath::WideKeys, true});
            if (packed.boxes != count || wide.boxes != count || sortedMasses(packed) != sortedMasses(wide)) {
                __builtin_trap();
            }
        }
    }
    const double eps = 1.0;
    const int64_t count = set.boxCountAt(eps, scratch);
    const measure::SideCount pass{eps, count};
    (void)measure::engineSlope({&pass, 1});
    return 0;
}
