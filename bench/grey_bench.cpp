// SPDX-License-Identifier: GPL-2.0-or-later
// boxdim --grey on a 4096 x 4096 picture of 16-bit grey samples beside the bare library
// decode of the same file, as PNG and as TIFF (deflate, strips of 64 rows). The target:
// boxdim's whole run within 1.5 x the bare decode + 0.1 s. Also the run's two steps in
// this process: the decode into the grey store (measure::decodeGreyBytes) and the counts
// of every side (measure::countGreySeries).
//
// Run: build/bin/grey_bench [folder for the generated files, default /tmp]
//
// boxdim runs as a child process with its output thrown away; every time is the best of 5.
// The bare decode is the library's own read of the whole file into memory at 16 bits a
// sample: libpng with no transforms, libtiff's strips (TIFFReadEncodedStrip).

#include "bench_pictures.h"

#include <measure/grey_counter.h>
#include <measure/grey_image.h>

#include <decoder/picture.h>
#include <testkit/lib_encoders.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <tiffio.h>

namespace {

constexpr uint32_t kSide = 4096;

// A rough surface of 16-bit samples: a random walk along each row over a slow drift down
// the rows, scaled to the whole range; it compresses about as a scanned height map does.
std::vector<uint16_t> surface() {
    std::mt19937 random(3);
    std::uniform_int_distribution<int> step(-40, 40);
    std::vector<int> walk(static_cast<size_t>(kSide) * kSide);
    int drift = 0;
    for (uint32_t y = 0; y < kSide; ++y) {
        drift += step(random);
        int v = drift;
        for (uint32_t x = 0; x < kSide; ++x) {
            v += step(random);
            walk[static_cast<size_t>(y) * kSide + x] = v;
        }
    }
    const auto [least, most] = std::minmax_element(walk.begin(), walk.end());
    const double scale = 65535.0 / std::max(1, *most - *least);
    std::vector<uint16_t> samples(walk.size());
    for (size_t i = 0; i < walk.size(); ++i) {
        samples[i] = static_cast<uint16_t>((walk[i] - *least) * scale);
    }
    return samples;
}

size_t bareTiff16(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    const tstrip_t strips = TIFFNumberOfStrips(tif);
    const auto stripBytes = static_cast<size_t>(TIFFStripSize(tif));
    std::vector<uint8_t> samples(stripBytes * strips);
    for (tstrip_t s = 0; s < strips; ++s) {
        TIFFReadEncodedStrip(tif, s, samples.data() + s * stripBytes, static_cast<tmsize_t>(stripBytes));
    }
    TIFFClose(tif);
    return samples.size();
}

testkit::Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
    std::string bin = argv[0];
    bin = bin.substr(0, bin.find_last_of('/') == std::string::npos ? 0 : bin.find_last_of('/'));
    bin = bin.empty() ? "." : bin;

    const std::vector<uint16_t> samples = surface();
    testkit::PngFixture png;
    png.width = png.height = kSide;
    png.colorType = 0;
    png.bitDepth = 16;
    png.samples = samples;
    testkit::TiffFixture tiff;
    tiff.width = tiff.height = kSide;
    tiff.photometric = 1;
    tiff.bitsPerSample = 16;
    tiff.samplesPerPixel = 1;
    tiff.compression = 8;
    tiff.rowsPerStrip = 64;
    tiff.rows.resize(samples.size() * 2);
    std::copy_n(reinterpret_cast<const uint8_t*>(samples.data()), tiff.rows.size(), tiff.rows.begin());
    struct Format {
        const char* name;
        std::string path;
        testkit::Bytes bytes;
        size_t (*bare)(const std::string&);
    };
    std::vector<Format> formats;
    formats.push_back({"PNG", folder + "/grey_bench.png", testkit::pngBytes(png), bench::barePng});
    formats.push_back({"TIFF", folder + "/grey_bench.tif", testkit::tiffBytes(tiff), bareTiff16});

    std::printf("%u x %u, 16-bit grey, best of 5\n", kSide, kSide);
    std::printf("%-5s %9s %9s %11s %10s %10s %10s\n", "file", "MB", "bare ms", "boxdim ms", "limit ms",
                "decode ms", "count ms");
    bool ok = true;
    for (const Format& f : formats) {
        bench::writeOrExit("grey_bench", f.path, f.bytes);
        const double bare = bench::bestSeconds(5, [&] { f.bare(f.path); });
        const double boxdim = bench::bestSeconds(5, [&] {
            bench::runChild("grey_bench", {bin + "/boxdim", "--grey", "--csv", f.path});
        });
        const testkit::Bytes bytes = readBytes(f.path);
        measure::GreyImage image;
        const double decode =
            bench::bestSeconds(5, [&] { image = measure::decodeGreyBytes(bytes, decoder::Limits{}); });
        const double count = bench::bestSeconds(5, [&] { (void)measure::countGreySeries(image, 1); });
        const double limit = 1.5 * bare + 0.1;
        ok = ok && boxdim <= limit;
        std::printf("%-5s %9.1f %9.1f %11.1f %10.1f %10.1f %10.1f\n", f.name,
                    static_cast<double>(f.bytes.size()) / 1e6, bare * 1000, boxdim * 1000, limit * 1000,
                    decode * 1000, count * 1000);
        std::remove(f.path.c_str());
    }
    std::printf("%s\n", ok ? "every figure within its target" : "a figure misses its target");
    return ok ? 0 : 1;
}
