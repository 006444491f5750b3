// SPDX-License-Identifier: GPL-2.0-or-later
// The product's estimators, in the order the writers show them: each entry its name and its
// function. A new one is its source (a function from EstimatorInput to an Estimate), its
// declaration and line here, and its source's line in CMakeLists.txt.
#include <measure/estimator.h>
#include <measure/measurement.h>

namespace measure {

// grid_free_estimate.cpp: the estimate for sets not drawn on the pixel grid.
std::optional<Estimate> gridFreeEstimator(const EstimatorInput& input);
// grey_estimate.cpp: differential box counts less one box a cell and the pixel sampling.
std::optional<Estimate> greyEstimator(const EstimatorInput& input);

std::vector<Estimator>& estimators() {
    static std::vector<Estimator> list = {{"grid_free", gridFreeEstimator}, {"dbc_corrected", greyEstimator}};
    return list;
}

void runEstimators(Measurement& result, const MeasureOptions& options,
                   const std::function<int64_t(double)>& countAt,
                   const std::function<std::vector<PassCount>(unsigned k)>& offsetSeries) {
    result.estimates.clear();
    const EstimatorInput input{result, options, countAt, offsetSeries};
    for (const Estimator& e : estimators()) {
        std::optional<Estimate> estimate = e.estimate(input);
        if (estimate) {
            estimate->name = e.name;
            result.estimates.push_back(std::move(*estimate));
        }
    }
}

} // namespace measure
