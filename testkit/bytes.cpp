// SPDX-License-Identifier: GPL-2.0-or-later
#include <testkit/bytes.h>

#include <fstream>

namespace testkit {

// Appends integers to a byte buffer in either byte order, patches one in place and saves the
// buffer to disk. The 32-bit writers are two 16-bit ones, which drop higher bits.
void put16le(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32le(Bytes& b, uint32_t v) {
    put16le(b, v & 0xFFFF);
    put16le(b, v >> 16);
}
void put16be(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void put32be(Bytes& b, uint32_t v) {
    put16be(b, v >> 16);
    put16be(b, v & 0xFFFF);
}

// Never grows the buffer: at() throws std::out_of_range past the end.
void set32le(Bytes& b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) {
        b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
    }
}

bool writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing first flushes the stream, so a late write error also makes the result false.
    out.close();
    return static_cast<bool>(out);
}

} // namespace testkit
