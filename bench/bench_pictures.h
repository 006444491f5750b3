// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the picture benchmarks share: the coloured Sierpinski picture they decode, its
// files, the libraries' own bare decodes to compare with, best-of-N timing and running the
// programs measured.

#include <testkit/bytes.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

/// A coloured Sierpinski triangle on white, side pixels square, as RGB samples from the
/// top. Sparse: a few per cent of the pixels are coloured; dense swaps the triangle and the
/// ground, so that nearly every pixel is. The triangle is read bottom-up, so that its right
/// angle is at the top left.
std::vector<uint8_t> sierpinskiRgb(int side, bool dense);

/// The picture as a PNG (RGB), a TIFF (LZW, strips of 64 rows), a JPEG (libjpeg's
/// defaults at quality 90: YCbCr with 2 x 2 chroma subsampling) or a 24-bit BMP.
testkit::Bytes pngOf(int side, const std::vector<uint8_t>& rgb);
testkit::Bytes tiffOf(int side, const std::vector<uint8_t>& rgb);
testkit::Bytes jpegOf(int side, const std::vector<uint8_t>& rgb);
testkit::Bytes bmpOf(int side, const std::vector<uint8_t>& rgb);

/// Writes bytes to path, or ends the program with a message naming program.
void writeOrExit(const std::string& program, const std::string& path, const testkit::Bytes& bytes);

/// The libraries' own decode of a whole file into memory with their plainest settings
/// (libpng, libtiff's RGBA image reader, libjpeg); each returns the bytes it decoded. The
/// buffers get the same huge-page hint as our pictures, so that a comparison is of
/// decoding work, not of page faults.
size_t barePng(const std::string& path);
size_t bareTiff(const std::string& path);
size_t bareJpeg(const std::string& path);

/// The shortest of runs timings of body, in seconds.
double bestSeconds(int runs, const std::function<void()>& body);

/// Runs a program (args[0], its path) with its output to /dev/null and returns the child's
/// peak resident memory in MB; when it fails, ends this program with a message naming
/// bench, the benchmark.
double runChild(const std::string& bench, const std::vector<std::string>& args);

} // namespace bench
