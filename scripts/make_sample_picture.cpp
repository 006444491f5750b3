// Writes the bundled sample picture: a Sierpinski gasket as a 1-bit BMP.
// Usage: make_sample_picture OUTPUT.bmp [SIDE]   (SIDE a power of two, default 256)
// The black pixels are those whose column and row (counted from the bottom) share no
// bit, 3^k of them for side 2^k, so the box-counting dimension is log2(3) = 1.585.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

void put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

} // namespace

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
    const uint32_t width = static_cast<uint32_t>(side);
    const uint32_t rowBytes = (width / 8 + 3) / 4 * 4;
    const uint32_t dataOffset = 14 + 40 + 2 * 4;
    const uint32_t dataSize = rowBytes * width;

    std::vector<uint8_t> bmp;
    bmp.push_back('B');
    bmp.push_back('M');
    put32(bmp, dataOffset + dataSize); // file size
    put32(bmp, 0);                     // reserved
    put32(bmp, dataOffset);
    put32(bmp, 40);    // BITMAPINFOHEADER
    put32(bmp, width); // width
    put32(bmp, width); // height, positive: rows stored bottom-up
    put16(bmp, 1);     // planes
    put16(bmp, 1);     // bits per pixel
    put32(bmp, 0);     // no compression
    put32(bmp, dataSize);
    put32(bmp, 2835); // 72 dpi
    put32(bmp, 2835);
    put32(bmp, 2); // colours used
    put32(bmp, 2);
    put32(bmp, 0x00000000); // index 0: black
    put32(bmp, 0x00ffffff); // index 1: white

    // Stored row 0 is the bottom row of the picture, which is row 0 counted from the bottom.
    for (uint32_t fromBottom = 0; fromBottom < width; ++fromBottom) {
        std::vector<uint8_t> row(rowBytes, 0);
        for (uint32_t x = 0; x < width; ++x) {
            const bool black = (x & fromBottom) == 0;
            if (!black) {
                row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
        bmp.insert(bmp.end(), row.begin(), row.end());
    }

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
    out.close();
    if (!out) {
        std::cerr << "cannot write " << argv[1] << '\n';
        return 1;
    }
    return 0;
}
