// SPDX-License-Identifier: GPL-2.0-or-later
// Decoding and scanning a 4096 x 4096 picture: LoadPicturePoints beside the bare
// library decode of the same file.
//
// Run: build/bin/decode_bench [folder for the generated files, default /tmp] [PNG|TIFF|JPEG|BMP]
//
// For PNG, TIFF and JPEG the bare decode is the library's own read of the file into
// memory with its plainest settings; for BMP, which has no library, it is our
// decodeFile. The overhead is (load - bare) / bare; the scan share is (load -
// decodeFile) / decodeFile. LoadPicturePoints scans rows on a second thread while the
// decoder is still writing the rows below, so on two or more cores the scan share is
// mostly the work left when the decode ends. Each time is the best of a few runs: the
// first touch of a large buffer can be many times slower on a virtual machine.

#include "bench_pictures.h"

#include <converter/picture_points.h>
#include <decoder/decoder.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 4096;
constexpr int kRuns = 7;

// BMP has no library: our own decoder stands in for the bare decode.
size_t bareOurs(const std::string& path) {
    return decoder::decodeFile(path).pixels.size();
}

struct Format {
    const char* name;
    const char* extension;
    testkit::Bytes (*encode)(int, const std::vector<uint8_t>&);
    size_t (*bare)(const std::string&);
    const char* bareName;
};

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
    const std::string only = argc > 2 ? argv[2] : "";
    const Format formats[] = {
        {"PNG", "png", bench::pngOf, bench::barePng, "libpng"},
        {"TIFF", "tif", bench::tiffOf, bench::bareTiff, "libtiff RGBA"},
        {"JPEG", "jpg", bench::jpegOf, bench::bareJpeg, "libjpeg"},
        {"BMP", "bmp", bench::bmpOf, bareOurs, "decodeFile"},
    };
    std::printf("%d x %d, best of %d runs\n", kSize, kSize, kRuns);
    std::printf("%-5s %-7s %-15s %9s %11s %11s %10s %9s %11s\n", "file", "pattern", "bare decode", "bare ms",
                "decodeFile", "LoadPoints", "points", "overhead", "scan share");
    bool withinTarget = true;
    for (const bool dense : {false, true}) {
        const std::vector<uint8_t> rgb = bench::sierpinskiRgb(kSize, dense);
        for (const Format& f : formats) {
            if (!only.empty() && only != f.name) {
                continue;
            }
            const std::string path = folder + "/decode_bench_" + (dense ? "dense." : "sparse.") + f.extension;
            bench::writeOrExit("decode_bench", path, f.encode(kSize, rgb));
            const double bare = bench::bestSeconds(kRuns, [&] { f.bare(path); });
            double ours = 0;
            double load = 0;
            size_t count = 0;
            try {
                ours = bench::bestSeconds(kRuns, [&] { decoder::decodeFile(path); });
                load = bench::bestSeconds(kRuns, [&] {
                    converter::PointList points;
                    converter::LoadPicturePoints(path, points);
                    count = points.size();
                });
            } catch (const CTextException& e) {
                std::printf("%-5s %-7s decodeFile failed: %s\n", f.name, dense ? "dense" : "sparse",
                            e.message().c_str());
                withinTarget = false;
                std::remove(path.c_str());
                continue;
            }
            const double overhead = (load - bare) / bare * 100;
            withinTarget = withinTarget && overhead <= 30;
            std::printf("%-5s %-7s %-15s %9.1f %11.1f %11.1f %10zu %8.1f%% %10.1f%%\n", f.name,
                        dense ? "dense" : "sparse", f.bareName, bare * 1000, ours * 1000, load * 1000, count,
                        overhead, (load - ours) / ours * 100);
            std::remove(path.c_str());
        }
    }
    std::printf("%s\n",
                withinTarget ? "every overhead within 30%" : "an overhead is over 30% (or a load failed)");
    return withinTarget ? 0 : 1;
}
