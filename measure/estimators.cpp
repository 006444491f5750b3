// SPDX-License-Identifier: GPL-2.0-or-later
// The product's estimators: each entry its name and its function. A new one is declared
// here, listed below, and built from its own source (measure/CMakeLists.txt).
// The grid-free estimate (grid_free_estimate.h) is to come in here as
//     {"grid_free", gridFreeEstimator},
// over the mean counts of 16 grid origins (PassCount::meanBoxes when offsets is 16).
#include <measure/estimator.h>
#include <measure/measurement.h>

namespace measure {

std::vector<Estimator>& estimators() {
    static std::vector<Estimator> list = {};
    return list;
}

void runEstimators(Measurement& result, const MeasureOptions& options,
                   const std::function<int64_t(double)>& countAt) {
    result.estimates.clear();
    const EstimatorInput input{result, options, countAt};
    for (const Estimator& e : estimators()) {
        std::optional<Estimate> estimate = e.estimate(input);
        if (estimate) {
            estimate->name = e.name;
            result.estimates.push_back(std::move(*estimate));
        }
    }
}

} // namespace measure
