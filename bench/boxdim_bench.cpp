// boxdim's whole run beside the bare library decode of the same picture and beside
// dotgrab + main, and many small pictures with one job and with two.
//
// Run: build/bin/boxdim_bench [folder for the generated files, default /tmp] [big|many|huge]
// (huge, a 32768 x 32768 PNG, only when named: it needs about 8 GB of memory.)
//
// The programs run as child processes, as a user runs them, with their output thrown
// away; each time is the best of a few runs. The bare decode is the library's own read
// of the file into memory (libpng, libtiff's RGBA reader, libjpeg).

#include <testkit/fractals.h>
#include <testkit/lib_encoders.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace {

constexpr int kSize = 4096;

void write(const std::string& path, const testkit::Bytes& bytes) {
    if (!testkit::writeFile(path, bytes)) {
        std::fprintf(stderr, "boxdim_bench: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// A coloured Sierpinski triangle on white (RGB samples from the top), side `size`; dense
// swaps the triangle and the ground, so that nearly every pixel is a point.
std::vector<uint8_t> sierpinskiRgb(int size, bool dense = false) {
    const testkit::Raster triangle = testkit::sierpinskiTriangle(size);
    std::vector<uint8_t> rgb(static_cast<size_t>(size) * static_cast<size_t>(size) * 3, 255);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            if (triangle.at(x, size - 1 - y) != dense) {
                uint8_t* p =
                    &rgb[(static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)) * 3];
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

size_t barePng(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_read_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    std::vector<uint8_t> pixels(rowBytes * height);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) {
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
    std::vector<uint32_t> raster(static_cast<size_t>(width) * height);
    TIFFReadRGBAImage(tif, width, height, raster.data(), 0);
    TIFFClose(tif);
    return raster.size();
}

size_t bareJpeg(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    const size_t rowBytes = static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
    std::vector<uint8_t> pixels(rowBytes * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.data() + cinfo.output_scanline * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    return pixels.size();
}

// Runs a program with its output to /dev/null; exits the bench if it fails. Returns the
// child's peak resident memory in MB.
double runChild(const std::vector<std::string>& args) {
    std::fflush(stdout); // or the child writes our buffered lines again
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        if (!std::freopen("/dev/null", "wb", stdout)) {
            ::_exit(127);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "boxdim_bench: %s failed\n", args[0].c_str());
        std::exit(1);
    }
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double bestSeconds(int runs, const std::function<void()>& body) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

bool bigPictures(const std::string& folder, const std::string& bin) {
    struct Format {
        const char* name;
        const char* extension;
        testkit::Bytes (*encode)(int, const std::vector<uint8_t>&);
        size_t (*bare)(const std::string&);
    };
    const Format formats[] = {
        {"PNG", "png", pngOf, barePng},
        {"TIFF", "tif", tiffOf, bareTiff},
        {"JPEG", "jpg", jpegOf, bareJpeg},
    };
    std::printf("%d x %d Sierpinski triangle, best of 5 (dotgrab + main: best of 3)\n", kSize, kSize);
    std::printf("%-5s %-7s %10s %10s %10s %16s %12s\n", "file", "pattern", "bare ms", "boxdim ms", "limit ms",
                "dotgrab+main ms", "speed-up");
    bool ok = true;
    for (const bool dense : {false, true}) {
        const std::vector<uint8_t> rgb = sierpinskiRgb(kSize, dense);
        for (const Format& f : formats) {
            const std::string path = folder + "/boxdim_bench." + f.extension;
            const std::string points = folder + "/boxdim_bench.txt";
            write(path, f.encode(kSize, rgb));
            const double bare = bestSeconds(5, [&] { f.bare(path); });
            const double boxdim = bestSeconds(5, [&] { runChild({bin + "/boxdim", "--csv", path}); });
            const double pair = bestSeconds(3, [&] {
                runChild({bin + "/dotgrab", path, points});
                runChild({bin + "/main", points, "1"});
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
    const testkit::Bytes png = pngOf(kSide, sierpinskiRgb(kSide));
    std::vector<std::string> args{bin + "/boxdim", "--csv", "--jobs", "1"};
    for (int i = 0; i < kCount; ++i) {
        args.push_back(folder + "/boxdim_bench_" + std::to_string(i) + ".png");
        write(args.back(), png);
    }
    const double one = bestSeconds(3, [&] { runChild(args); });
    args[3] = "2";
    const double two = bestSeconds(3, [&] { runChild(args); });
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
    const double bare = bestSeconds(1, [&] { barePng(path); });
    double peak = 0;
    const double boxdim = bestSeconds(1, [&] { peak = runChild({bin + "/boxdim", "--csv", path}); });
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
