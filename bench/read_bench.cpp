// SPDX-License-Identifier: GPL-2.0-or-later
// Times reading a point file into a point set (the engine's whole reading step).
//   read_bench FILE   prints rows, seconds and MB/s, best of three
#include <measure/point_set.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: read_bench FILE\n");
        return 2;
    }
    double best = 1e9;
    size_t rows = 0;
    std::streamoff bytes = 0;
    for (int i = 0; i < 3; ++i) {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "read_bench: cannot open %s\n", argv[1]);
            return 1;
        }
        in.seekg(0, std::ios::end);
        bytes = in.tellg();
        in.seekg(0);
        const auto start = std::chrono::steady_clock::now();
        const measure::PointSet set(in);
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        rows = set.rows.size();
    }
    std::printf("%zu %.3f %.0f\n", rows, best, static_cast<double>(bytes) / 1e6 / best);
    return 0;
}
