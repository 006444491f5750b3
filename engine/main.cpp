// SPDX-License-Identifier: GPL-2.0-or-later
// main: estimates the box-counting dimension of the points in a point file.
//   main POINTFILE EPSILON
// `main --help` and `main --version`, each as the only argument, answer and end; any other
// arguments are the engine's, as they always were.
#include <engine/engine_run.h>
#include <minkowski/version.h>
#include <platform/atomic_file.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // A closed standard output stays a failing one: the point file opened later must not
    // take its number and receive the report.
    platform::holdClosedStandardStreams();
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
        if (argv[1][2] == 'h') {
            std::cout << "Usage: main POINTFILE EPSILON\n"
                         "The box-counting (Minkowski) dimension of the points in POINTFILE: boxes of\n"
                         "side EPSILON, 2 EPSILON, 4 EPSILON, ... until one holds every point, and the\n"
                         "slope of ln N(eps) against -ln eps. The report goes to standard output.\n";
        } else {
            std::cout << "main " << minkowski::kVersion << '\n';
        }
        std::cout.flush();
        return std::cout && platform::closeStandardOutput() == 0 ? 0 : 1;
    }
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    const int status = engine::runEngine(args, std::cout, std::cerr);
    if (!std::cout) {
        return status; // the run has said why
    }
    // Some file systems report a failed write only when the file is closed.
    if (const int error = platform::closeStandardOutput()) {
        std::cerr << "Cannot write the report: " << platform::errorText(error) << '\n';
        return -1;
    }
    return status;
}
