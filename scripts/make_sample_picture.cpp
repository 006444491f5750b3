// SPDX-License-Identifier: GPL-2.0-or-later
// Writes the bundled sample picture: a Sierpinski gasket as a 1-bit BMP.
// Usage: make_sample_picture OUTPUT.bmp [SIDE]   (SIDE a power of two, default 256)
// The black pixels are those whose column and row (counted from the bottom) share no
// bit, 3^k of them for side 2^k, so the box-counting dimension is log2(3) = 1.585.

#include <testkit/fractals.h>

#include <cstdlib>
#include <iostream>

int main(int argc, char* argv[]) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: make_sample_picture OUTPUT.bmp [SIDE]\n";
        return 2;
    }
    const long side = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 256;
    if (side < 8 || side > 65536 || (side & (side - 1)) != 0) {
        std::cerr << "SIDE must be a power of two from 8 to 65536\n";
        return 2;
    }
    // Pascal's triangle mod 2 from the top is, for a power-of-two side, the set whose
    // column and row counted from the bottom share no bit.
    const testkit::Raster gasket = testkit::sierpinskiTriangle(static_cast<int>(side));
    if (!testkit::writeFile(argv[1], testkit::rasterBmp(gasket))) {
        std::cerr << "cannot write " << argv[1] << '\n';
        return 1;
    }
    return 0;
}
