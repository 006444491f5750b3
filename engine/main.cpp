// main: estimates the box-counting dimension of the points in a point file.
//   main POINTFILE EPSILON
#include <engine/engine_run.h>
#include <platform/atomic_file.h>

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // A closed standard output stays a failing one: the point file opened later must not
    // take its number and receive the report.
    platform::holdClosedStandardStreams();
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
