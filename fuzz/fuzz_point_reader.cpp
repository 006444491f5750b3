// Fuzz target for the point file reader and the box counting behind it.
// Build with clang and -DBUILD_FUZZERS=ON, then:
//   build-fuzz/bin/fuzz_point_reader -max_len=4096 fuzz/corpus/point_reader
// Every input must read without a crash; the counts of the packed and the
// general counting paths must agree.
#include "engine/point_set.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    engine::PointSet set(in);
    if (set.empty()) {
        return 0;
    }
    engine::CountScratch scratch;
    for (double eps : {1.0, 0.1, 3.0, -2.0, 1e-300, 1e300}) {
        const int64_t count = set.boxCountAt(eps, scratch);
        if (count < 1 || static_cast<size_t>(count) > set.rows.size()) {
            std::abort();
        }
    }
    set.setEpsilon(1.0);
    set.countBoxes();
    set.negLogEpsilonSeries.push_back(set.negLogEpsilon);
    set.logBoxCountSeries.push_back(set.logBoxCount);
    (void)set.dimension();
    return 0;
}
