// SPDX-License-Identifier: GPL-2.0-or-later
// Reads an engine report (a file, or standard input) and prints the engine's estimate and the
// scaling-range estimate, one "key=value" per field on one line:
//   engine=1.489 range=1.585 first=0 last=9 epsmin=1 epsmax=512 r2=1 low=1.585 high=1.585
// The range here is the former rule's, the longest steady run (testkit::steadyRun); with
// --slopes it also prints the local slope of every step, and --tolerance X replaces the
// built-in tolerance. bench/accuracy measures the rule boxdim and dimform use.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <analysis/report_passes.h>
#include <measure/line_fit.h>
#include <measure/series_fit.h>
#include <testkit/steady_run.h>

int main(int argc, char** argv) {
    bool slopes = false;
    double tolerance = testkit::kSlopeTolerance;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--slopes")
            slopes = true;
        else if (std::string(argv[i]) == "--tolerance" && i + 1 < argc)
            tolerance = std::stod(argv[++i]);
        else
            path = argv[i];
    }
    std::string text;
    if (path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "fitrange: cannot open %s\n", path);
            return 1;
        }
        text.assign(std::istreambuf_iterator<char>(in), {});
    } else {
        text.assign(std::istreambuf_iterator<char>(std::cin), {});
    }
    const auto report = analysis::parseReport(std::string_view(text));
    const auto passes = analysis::sideCounts(report);
    if (slopes)
        for (std::size_t i = 0; i + 1 < passes.size(); ++i)
            std::printf("step %zu-%zu N %lld->%lld slope %.4f\n", i, i + 1,
                        static_cast<long long>(passes[i].boxes), static_cast<long long>(passes[i + 1].boxes),
                        measure::localSlope(passes, i));
    std::printf("engine=%.4f", measure::fitAll(passes).slope);
    const auto range = testkit::steadyRun(passes, tolerance);
    if (!range) {
        std::printf(" range=none\n");
        return 0;
    }
    const measure::LineFit fit = measure::fitRange(passes, range->first, range->last);
    std::printf(" range=%.4f first=%zu last=%zu epsmin=%g epsmax=%g r2=%.6f low=%.4f high=%.4f\n", fit.slope,
                range->first, range->last, passes[range->first].eps, passes[range->last].eps, fit.r2,
                fit.slopeLow, fit.slopeHigh);
    return 0;
}
