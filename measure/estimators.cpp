// SPDX-License-Identifier: GPL-2.0-or-later
// The product's estimators, in the order the writers show them: each entry its name and its
// function. A new one is its source (a function from EstimatorInput to an Estimate), its
// declaration and line here, and its source's line in CMakeLists.txt.
//
// The grid-free estimate (grid_free_estimate.h) is not listed yet: it changes every output.
// Its entry is to be the line {"grid_free", gridFreeEstimator} with gridFreeEstimator in
// grid_free_estimate.cpp: estimateGridFree over the passes' sides and PassCount::meanBoxes
// when the measurement has 16 grid origins (EstimatorInput::result.offsets), nothing else.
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
