// SPDX-License-Identifier: GPL-2.0-or-later
#include "bench_pictures.h"

#include <platform/huge_pages.h>
#include <testkit/fractals.h>
#include <testkit/lib_encoders.h>
#include <testkit/raw_builders.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace bench {
namespace {

// Builds the benchmarks' test picture, encodes it through testkit, and times decoders and child
// programs on the resulting files. A picture starts as interleaved RGB samples, goes through one
// of the four encoding functions and is written by writeOrExit; the bare decodes then read it back
// by path. They take their output memory from buffer, so allocating and zeroing it counts in the
// time when bestSeconds runs them. The functions share no state, but a file has to be written
// before a decode or a child opens it.
template <typename T> std::vector<T> buffer(size_t count) {
    std::vector<T> v;
    v.reserve(count);
    // The hint goes between reserve and resize: the block has an address by then, but resize,
    // which zeroes every element, has not yet run through its pages. After resize the page faults
    // would already have been paid for.
    platform::adviseHugePages(v.data(), count * sizeof(T));
    v.resize(count);
    return v;
}

} // namespace

std::vector<uint8_t> sierpinskiRgb(int size, bool dense) {
    const testkit::Raster triangle = testkit::sierpinskiTriangle(size);
    std::vector<uint8_t> rgb(static_cast<size_t>(size) * static_cast<size_t>(size) * 3, 255);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // One comparison serves both patterns: with dense false a pixel is coloured when the
            // raster has it set, with dense true when it has not.
            if (triangle.at(x, size - 1 - y) != dense) {
                uint8_t* p =
                    &rgb[(static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)) * 3];
                // Shifting by 4 spreads a side of 4096 over the whole byte, as 4095 >> 4 is 255; a
                // coordinate of 4096 would wrap to 0. Blue stays at 128, so a coloured pixel never
                // equals the white ground.
                p[0] = static_cast<uint8_t>(x >> 4);
                p[1] = static_cast<uint8_t>(y >> 4);
                p[2] = 128;
            }
        }
    }
    return rgb;
}

testkit::Bytes pngOf(int size, const std::vector<uint8_t>& rgb) {
    testkit::PngFixture png;
    png.width = static_cast<uint32_t>(size);
    png.height = static_cast<uint32_t>(size);
    png.samples.assign(rgb.begin(), rgb.end());
    return testkit::pngBytes(png);
}

testkit::Bytes tiffOf(int size, const std::vector<uint8_t>& rgb) {
    testkit::TiffFixture tiff;
    tiff.width = static_cast<uint32_t>(size);
    tiff.height = static_cast<uint32_t>(size);
    tiff.compression = 5; // LZW
    tiff.rowsPerStrip = 64;
    tiff.rows = rgb;
    return testkit::tiffBytes(tiff);
}

testkit::Bytes jpegOf(int size, const std::vector<uint8_t>& rgb) {
    testkit::JpegFixture jpeg;
    jpeg.width = size;
    jpeg.height = size;
    jpeg.quality = 90;
    jpeg.subsample = true;
    jpeg.samples = rgb;
    return testkit::jpegBytes(jpeg);
}

testkit::Bytes bmpOf(int side, const std::vector<uint8_t>& rgb) {
    std::vector<uint32_t> pixels(rgb.size() / 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Packs a pixel as 0x00RRGGBB: the samples 16, 32, 128 become 0x102080.
        pixels[i] = (uint32_t{rgb[3 * i]} << 16) | (uint32_t{rgb[3 * i + 1]} << 8) | rgb[3 * i + 2];
    }
    return testkit::bmpBytes(side, side, 24, pixels);
}

void writeOrExit(const std::string& program, const std::string& path, const testkit::Bytes& bytes) {
    if (!testkit::writeFile(path, bytes)) {
        std::fprintf(stderr, "%s: cannot write %s\n", program.c_str(), path.c_str());
        std::exit(1);
    }
}

size_t barePng(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_read_info(png, info);
    // No transformation is requested, so the row length follows the file's own format: 4096 RGB
    // pixels of 8 bits take 12288 bytes.
    const size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    std::vector<uint8_t> pixels = buffer<uint8_t>(rowBytes * height);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        // The row pointers lead into the single pixels block, so it must not be reallocated before
        // png_read_image has filled it.
        rows[y] = pixels.data() + y * rowBytes;
    }
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return pixels.size();
}

size_t bareTiff(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    uint32_t width = 0;
    uint32_t height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    // The RGBA reader delivers one 32-bit word per pixel whatever the file's sample layout. The
    // cast makes the product 64 bits wide where size_t is.
    std::vector<uint32_t> raster = buffer<uint32_t>(static_cast<size_t>(width) * height);
    TIFFReadRGBAImage(tif, width, height, raster.data(), 0);
    TIFFClose(tif);
    return raster.size();
}

size_t bareJpeg(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    // The error manager has to be in place before jpeg_create_decompress, which already reports
    // problems through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // The output dimensions are settled by jpeg_start_decompress, so the buffer cannot be sized
    // earlier.
    const size_t rowBytes = static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
    std::vector<uint8_t> pixels = buffer<uint8_t>(rowBytes * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        // jpeg_read_scanlines advances output_scanline itself, so the target row is worked out
        // from it each time. jpeg_finish_decompress expects the loop to have read every row.
        JSAMPROW row = pixels.data() + cinfo.output_scanline * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    return pixels.size();
}

double bestSeconds(int runs, const std::function<void()>& body) {
    // Starts far above real timings so that the first run replaces it; with runs at 0 it is
    // returned unchanged.
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

double runChild(const std::string& bench, const std::vector<std::string>& args) {
    std::fflush(stdout); // or the child writes our buffered lines again
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        // Only stdout is redirected, so the program's error messages still show. If this or execv
        // fails, the child leaves through _exit, which skips the exit handlers and stdio flushing
        // inherited from the parent; the parent sees 127 and reports a failure.
        if (!std::freopen("/dev/null", "wb", stdout)) {
            ::_exit(127);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // Filled by wait4 for this one child, whereas getrusage with RUSAGE_CHILDREN would give the
    // largest of the children waited for so far.
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    // The exit status means something only after a normal exit, so WIFEXITED is tested first; a
    // child killed by a signal counts as failed too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: %s failed\n", bench.c_str(), args[0].c_str());
        std::exit(1);
    }
    // Linux gives ru_maxrss in units of 1024 bytes, so 409600 comes out as 400.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

} // namespace bench
