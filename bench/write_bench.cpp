// SPDX-License-Identifier: GPL-2.0-or-later
// Times WritePointFile on 16 million points: every pixel of a 4096 x 4096 picture,
// the largest point list a picture of that size can give.
// Run by hand: build/bin/write_bench [FOLDER] [RUNS]   (FOLDER defaults to the current one)

#include <converter/point_file_writer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
    // atoi gives 0 for text that is no number, and max raises that to 1, so at least one run is
    // timed and the statistics below never index an empty vector.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    constexpr int32_t kSide = 4096;

    converter::PointList points;
    points.reserve(static_cast<size_t>(kSide) * kSide);
    // Row by row with x running fastest: (0,0), (1,0), ... up to (4095,4095), 16,777,216 points.
    for (int32_t y = 0; y < kSide; ++y) {
        for (int32_t x = 0; x < kSide; ++x) {
            points.push_back({x, y});
        }
    }

    const std::string target = (folder / "write_bench_points.txt").string();
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        // The clock starts after the list is built, so only the write is timed.
        const auto start = std::chrono::steady_clock::now();
        try {
            converter::WritePointFile(target, points);
        } catch (const converter::PointFileError& error) {
            std::fprintf(stderr, "%s\n", error.what());
            // One failed write ends the benchmark with no times printed.
            return 1;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        seconds.push_back(elapsed.count());
    }
    // The size has to be read before the file is removed; the rate below needs it.
    const auto bytes = std::filesystem::file_size(target);
    std::filesystem::remove(target);

    // Sorted, the middle element is the median: index 2 of 5 runs, the upper middle one of 4.
    std::sort(seconds.begin(), seconds.end());
    std::printf("WritePointFile: %zu points, %ju bytes, %d runs in %s\n", points.size(),
                static_cast<uintmax_t>(bytes), runs, folder.string().c_str());
    std::printf("  best %.3f s, median %.3f s, worst %.3f s (%.0f MB/s at the median)\n", seconds.front(),
                seconds[seconds.size() / 2], seconds.back(),
                static_cast<double>(bytes) / 1e6 / seconds[seconds.size() / 2]);
    return 0;
}
