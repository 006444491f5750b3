// main: estimates the box-counting dimension of the points in a point file.
//   main POINTFILE EPSILON
#include <engine/engine_run.h>

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    return engine::runEngine(args, std::cout, std::cerr);
}
