// SPDX-License-Identifier: GPL-2.0-or-later
// A large volume as a multi-page TIFF (8-bit grey, LZW, a page a slice): writing it, the
// bare libtiff decode of every page, and the mask counter's counts on it.
//   volume_bench write FILE [SIDE]   a gyroid sheet SIDE^3 voxels (default 1024)
//   volume_bench decode FILE         every strip of every page decoded by libtiff alone
//   volume_bench count FILE [THREADS]
//                                    the volume decoded into its mask as boxdim does, then
//                                    the counts at sides 1, 2, 4, ... at the engine's
//                                    origin on one thread (the counting alone, against
//                                    bench/py_volume_count.py), and the 16-origin series on
//                                    THREADS threads (default: the cores)
// Run by bench/volume_bench.sh, which times boxdim on the same file beside these.
#include <decoder/decoder.h>
#include <measure/mask_counter.h>
#include <measure/series.h>
#include <measure/volume.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <tiffio.h>

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A gyroid sheet of period 64 voxels: dark where |sin x cos y + sin y cos z + sin z cos x| < 0.4,
// light elsewhere, about a quarter of the voxels dark; the rows are kept whole in strips of
// 16 rows.
int writeVolume(const char* path, uint32_t side) {
    TIFF* tif = TIFFOpen(path, "w");
    if (tif == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    const double k = 2 * M_PI / 64;
    std::vector<double> s(side), c(side);
    for (uint32_t i = 0; i < side; ++i) {
        s[i] = std::sin(k * i);
        c[i] = std::cos(k * i);
    }
    std::vector<uint8_t> row(side);
    for (uint32_t z = 0; z < side; ++z) {
        bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side) == 1 &&
                  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side) == 1 &&
                  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) == 1 &&
                  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) == 1 &&
                  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) == 1 &&
                  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW) == 1 &&
                  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16) == 1 &&
                  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
                  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) == 1;
        for (uint32_t y = 0; ok && y < side; ++y) {
            for (uint32_t x = 0; x < side; ++x) {
                const double g = s[x] * c[y] + s[y] * c[z] + s[z] * c[x];
                row[x] = std::fabs(g) < 0.4 ? 0 : 255;
            }
            ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
        }
        if (!ok || TIFFWriteDirectory(tif) != 1) {
            std::fprintf(stderr, "libtiff refused page %u\n", z);
            TIFFClose(tif);
            return 1;
        }
    }
    TIFFClose(tif);
    return 0;
}

// Every strip of every page through TIFFReadEncodedStrip into one strip buffer: what
// libtiff alone costs to decode the volume.
int decodeVolume(const char* path) {
    const auto start = Clock::now();
    TIFF* tif = TIFFOpen(path, "rm");
    if (tif == nullptr) {
        return 1;
    }
    std::vector<uint8_t> strip(static_cast<size_t>(TIFFStripSize(tif)));
    uint64_t bytes = 0, dark = 0;
    uint32_t pages = 0;
    do {
        strip.resize(static_cast<size_t>(TIFFStripSize(tif)));
        for (tstrip_t i = 0; i < TIFFNumberOfStrips(tif); ++i) {
            const tmsize_t got =
                TIFFReadEncodedStrip(tif, i, strip.data(), static_cast<tmsize_t>(strip.size()));
            if (got < 0) {
                TIFFClose(tif);
                return 1;
            }
            bytes += static_cast<uint64_t>(got);
            dark += strip[0] == 0 ? 1 : 0; // keeps the reads
        }
        ++pages;
    } while (TIFFReadDirectory(tif) == 1);
    TIFFClose(tif);
    std::printf("bare libtiff decode: %u pages, %.0f MB of samples, %.3f s (%llu)\n", pages, bytes / 1e6,
                since(start), static_cast<unsigned long long>(dark % 2));
    return 0;
}

int countVolume(const char* path, unsigned threads) {
    auto start = Clock::now();
    measure::PixelChoice choice;
    const measure::BitMask mask =
        measure::decodeVolume(measure::VolumeSource{measure::VolumeSource::Kind::Pages, {path}, {}},
                              decoder::Limits{}, choice, uint64_t{1} << 34, threads);
    std::printf("decoded into the mask: %d x %d x %d, %.3f s\n", mask.width(), mask.height(), mask.depth(),
                since(start));
    start = Clock::now();
    const measure::MaskCounter one(mask, 1);
    std::printf("bounds: %.3f s, %lld voxels\n", since(start), static_cast<long long>(one.points()));
    start = Clock::now();
    for (double side = 1; side <= 1024; side *= 2) {
        const auto t = Clock::now();
        const int64_t n = one.count(side);
        std::printf("  side %5.0f: N %12lld  %.3f s\n", side, static_cast<long long>(n), since(t));
    }
    std::printf("counting alone, sides 1-1024, one thread: %.3f s\n", since(start));
    const measure::MaskCounter many(mask, threads);
    start = Clock::now();
    const std::vector<measure::PassCount> passes = measure::countOffsetSeries(1.0, 2.0, 16, many);
    std::printf("16-origin series (%zu passes), %u threads: %.3f s\n", passes.size(), threads, since(start));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "write") == 0) {
        return writeVolume(argv[2], argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 1024);
    }
    if (argc == 3 && std::strcmp(argv[1], "decode") == 0) {
        return decodeVolume(argv[2]);
    }
    if (argc >= 3 && std::strcmp(argv[1], "count") == 0) {
        return countVolume(argv[2], argc > 3 ? static_cast<unsigned>(std::atoi(argv[3]))
                                             : std::max(1u, std::thread::hardware_concurrency()));
    }
    std::fprintf(stderr, "usage: volume_bench write FILE [SIDE] | decode FILE | count FILE [THREADS]\n");
    return 2;
}
