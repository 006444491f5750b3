// SPDX-License-Identifier: GPL-2.0-or-later
// boxdim's whole run beside the bare library decode of the same picture and beside
// dotgrab + main, and many small pictures with one job and with two.
//
// Run: build/bin/boxdim_bench [folder for the generated files, default /tmp] [big|many|huge]
// (huge, a 32768 x 32768 PNG, only when named: it needs about 8 GB of memory.)
//
// The programs run as child processes, as a user runs them, with their output thrown
// away; each time is the best of a few runs. The bare decode is the library's own read
// of the file into memory (libpng, libtiff's RGBA reader, libjpeg).

#include "bench_pictures.h"

#include <testkit/fractals.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <png.h>

namespace {

constexpr int kSize = 4096;

bool bigPictures(const std::string& folder, const std::string& bin) {
    struct Format {
        const char* name;
        const char* extension;
        testkit::Bytes (*encode)(int, const std::vector<uint8_t>&);
        size_t (*bare)(const std::string&);
    };
    const Format formats[] = {
        {"PNG", "png", bench::pngOf, bench::barePng},
        {"TIFF", "tif", bench::tiffOf, bench::bareTiff},
        {"JPEG", "jpg", bench::jpegOf, bench::bareJpeg},
    };
    std::printf("%d x %d Sierpinski triangle, best of 5 (dotgrab + main: best of 3)\n", kSize, kSize);
    std::printf("%-5s %-7s %10s %10s %10s %16s %12s\n", "file", "pattern", "bare ms", "boxdim ms", "limit ms",
                "dotgrab+main ms", "speed-up");
    bool ok = true;
    for (const bool dense : {false, true}) {
        const std::vector<uint8_t> rgb = bench::sierpinskiRgb(kSize, dense);
        for (const Format& f : formats) {
            const std::string path = folder + "/boxdim_bench." + f.extension;
            const std::string points = folder + "/boxdim_bench.txt";
            bench::writeOrExit("boxdim_bench", path, f.encode(kSize, rgb));
            const double bare = bench::bestSeconds(5, [&] { f.bare(path); });
            const double boxdim = bench::bestSeconds(5, [&] {
                bench::runChild("boxdim_bench", {bin + "/boxdim", "--csv", path});
            });
            const double pair = bench::bestSeconds(3, [&] {
                bench::runChild("boxdim_bench", {bin + "/dotgrab", path, points});
                bench::runChild("boxdim_bench", {bin + "/main", points, "1"});
            });
            const double limit = 1.2 * bare + 0.050;
            ok = ok && boxdim <= limit && pair >= 3 * boxdim;
            std::printf("%-5s %-7s %10.1f %10.1f %10.1f %16.1f %11.1fx\n", f.name, dense ? "dense" : "sparse",
                        bare * 1000, boxdim * 1000, limit * 1000, pair * 1000, pair / boxdim);
            std::remove(path.c_str());
            std::remove(points.c_str());
        }
    }
    return ok;
}

bool manyPictures(const std::string& folder, const std::string& bin) {
    constexpr int kCount = 1000;
    constexpr int kSide = 256;
    const testkit::Bytes png = bench::pngOf(kSide, bench::sierpinskiRgb(kSide, false));
    std::vector<std::string> args{bin + "/boxdim", "--csv", "--jobs", "1"};
    for (int i = 0; i < kCount; ++i) {
        args.push_back(folder + "/boxdim_bench_" + std::to_string(i) + ".png");
        bench::writeOrExit("boxdim_bench", args.back(), png);
    }
    const double one = bench::bestSeconds(3, [&] { bench::runChild("boxdim_bench", args); });
    args[3] = "2";
    const double two = bench::bestSeconds(3, [&] { bench::runChild("boxdim_bench", args); });
    std::printf("%d pictures of %d x %d: --jobs 1 %.0f ms, --jobs 2 %.0f ms, speed-up %.2fx\n", kCount, kSide,
                kSide, one * 1000, two * 1000, one / two);
    for (size_t i = 4; i < args.size(); ++i) {
        std::remove(args[i].c_str());
    }
    return one / two >= 1.7;
}

// A 32768 x 32768 PNG of the Sierpinski triangle (black on white, 8-bit grey), written row
// by row with libpng so that the bench itself never holds the picture.
void writeHugePng(const std::string& path, uint32_t side) {
    FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(side);
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            row[x] = (x & y) == x ? 0 : 255;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

bool hugePicture(const std::string& folder, const std::string& bin) {
    constexpr uint32_t kSide = 32768;
    const std::string path = folder + "/boxdim_bench_huge.png";
    writeHugePng(path, kSide);
    const double bare = bench::bestSeconds(1, [&] { bench::barePng(path); });
    double peak = 0;
    const double boxdim = bench::bestSeconds(1, [&] {
        peak = bench::runChild("boxdim_bench", {bin + "/boxdim", "--csv", path});
    });
    std::printf("%u x %u PNG (Sierpinski, grey): bare decode %.1f s, boxdim %.1f s (%.2f x), peak %.0f MB\n",
                kSide, kSide, bare, boxdim, boxdim / bare, peak);
    std::remove(path.c_str());
    return boxdim <= 1.3 * bare && peak <= 400;
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
    const std::string only = argc > 2 ? argv[2] : "";
    std::string bin = argv[0];
    bin = bin.substr(0, bin.find_last_of('/') == std::string::npos ? 0 : bin.find_last_of('/'));
    bin = bin.empty() ? "." : bin;
    bool ok = true;
    if (only.empty() || only == "big") {
        ok = bigPictures(folder, bin) && ok;
    }
    if (only == "huge") {
        ok = hugePicture(folder, bin) && ok;
    }
    if (only.empty() || only == "many") {
        ok = manyPictures(folder, bin) && ok;
    }
    std::printf("%s\n", ok ? "every figure within its target" : "a figure misses its target");
    return ok ? 0 : 1;
}
