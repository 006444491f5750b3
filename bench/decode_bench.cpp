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

#include <converter/picture_points.h>

#include <decoder/decoder.h>
#include <platform/huge_pages.h>
#include <testkit/fractals.h>
#include <testkit/lib_encoders.h>
#include <testkit/raw_builders.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace {

constexpr int kSize = 4096;
constexpr int kRuns = 7;

struct Rgb {
    uint8_t red, green, blue;
};

// A coloured Sierpinski triangle on white: sparse (a few per cent points) or dense
// (nearly every pixel a point), so both ends of the scan's work are measured. The
// triangle is read bottom-up, so that its right angle is at the top left.
std::vector<Rgb> makePicture(bool dense) {
    const testkit::Raster triangle = testkit::sierpinskiTriangle(kSize);
    std::vector<Rgb> pixels(static_cast<size_t>(kSize) * kSize);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const bool inTriangle = triangle.at(x, kSize - 1 - y);
            Rgb& p = pixels[static_cast<size_t>(y) * kSize + x];
            if (inTriangle != dense) {
                p = Rgb{static_cast<uint8_t>(x >> 4), static_cast<uint8_t>(y >> 4),
                        static_cast<uint8_t>(128)};
            } else {
                p = Rgb{255, 255, 255};
            }
        }
    }
    return pixels;
}

void write(const std::string& path, const testkit::Bytes& bytes) {
    if (!testkit::writeFile(path, bytes)) {
        std::fprintf(stderr, "decode_bench: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

void writePng(const std::string& path, const std::vector<Rgb>& pixels) {
    testkit::PngFixture png;
    png.width = kSize;
    png.height = kSize;
    png.colorType = 2;
    png.samples.reserve(pixels.size() * 3);
    for (const Rgb& p : pixels) {
        png.samples.insert(png.samples.end(), {p.red, p.green, p.blue});
    }
    write(path, testkit::pngBytes(png));
}

void writeTiff(const std::string& path, const std::vector<Rgb>& pixels) {
    testkit::TiffFixture tiff;
    tiff.width = kSize;
    tiff.height = kSize;
    tiff.compression = 5; // LZW
    tiff.rowsPerStrip = 64;
    tiff.rows.reserve(pixels.size() * 3);
    for (const Rgb& p : pixels) {
        tiff.rows.insert(tiff.rows.end(), {p.red, p.green, p.blue});
    }
    write(path, testkit::tiffBytes(tiff));
}

// libjpeg's defaults at quality 90: YCbCr with 2 x 2 chroma subsampling.
void writeJpeg(const std::string& path, const std::vector<Rgb>& pixels) {
    testkit::JpegFixture jpeg;
    jpeg.width = kSize;
    jpeg.height = kSize;
    jpeg.quality = 90;
    jpeg.subsample = true;
    jpeg.samples.reserve(pixels.size() * 3);
    for (const Rgb& p : pixels) {
        jpeg.samples.insert(jpeg.samples.end(), {p.red, p.green, p.blue});
    }
    write(path, testkit::jpegBytes(jpeg));
}

// A 24-bit bottom-up BMP with a BITMAPINFOHEADER, rows padded to 4 bytes.
void writeBmp(const std::string& path, const std::vector<Rgb>& pixels) {
    std::vector<uint32_t> rgb(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) {
        rgb[i] = (uint32_t{pixels[i].red} << 16) | (uint32_t{pixels[i].green} << 8) | pixels[i].blue;
    }
    write(path, testkit::bmpBytes(kSize, kSize, 24, rgb));
}

// ---- bare library decodes: the file into memory, default settings ----

// Our picture and point list ask for huge pages (fresh 4 KB pages cost tens of
// microseconds each on some virtual machines); the bare decodes get the same hint,
// so that the comparison is of decoding work, not of page faults.
template <typename T> std::vector<T> buffer(size_t count) {
    std::vector<T> v;
    v.reserve(count);
    platform::adviseHugePages(v.data(), count * sizeof(T));
    v.resize(count);
    return v;
}

size_t barePng(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_read_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    std::vector<uint8_t> pixels = buffer<uint8_t>(rowBytes * height);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        rows[y] = pixels.data() + y * rowBytes;
    }
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return pixels.size();
}

// libtiff's own decode of a whole picture into memory is its RGBA image reader.
size_t bareTiff(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    uint32_t width = 0;
    uint32_t height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    std::vector<uint32_t> raster = buffer<uint32_t>(static_cast<size_t>(width) * height);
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
    std::vector<uint8_t> pixels = buffer<uint8_t>(rowBytes * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.data() + cinfo.output_scanline * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    return pixels.size();
}

size_t bareOurs(const std::string& path) {
    return decoder::decodeFile(path).pixels.size();
}

double bestSeconds(const std::function<void()>& body) {
    double best = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

struct Format {
    const char* name;
    const char* extension;
    void (*write)(const std::string&, const std::vector<Rgb>&);
    size_t (*bare)(const std::string&);
    const char* bareName;
};

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
    const std::string only = argc > 2 ? argv[2] : "";
    const Format formats[] = {
        {"PNG", "png", writePng, barePng, "libpng"},
        {"TIFF", "tif", writeTiff, bareTiff, "libtiff RGBA"},
        {"JPEG", "jpg", writeJpeg, bareJpeg, "libjpeg"},
        {"BMP", "bmp", writeBmp, bareOurs, "decodeFile"},
    };
    std::printf("%d x %d, best of %d runs\n", kSize, kSize, kRuns);
    std::printf("%-5s %-7s %-15s %9s %11s %11s %10s %9s %11s\n", "file", "pattern", "bare decode", "bare ms",
                "decodeFile", "LoadPoints", "points", "overhead", "scan share");
    bool withinTarget = true;
    for (const bool dense : {false, true}) {
        const std::vector<Rgb> pixels = makePicture(dense);
        for (const Format& f : formats) {
            if (!only.empty() && only != f.name) {
                continue;
            }
            const std::string path = folder + "/decode_bench_" + (dense ? "dense." : "sparse.") + f.extension;
            f.write(path, pixels);
            const double bare = bestSeconds([&] { f.bare(path); });
            double ours = 0;
            double load = 0;
            size_t count = 0;
            try {
                ours = bestSeconds([&] { decoder::decodeFile(path); });
                load = bestSeconds([&] {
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
