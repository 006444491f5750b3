// SPDX-License-Identifier: GPL-2.0-or-later
// Writes the engine benchmark's point files.
//   gen_points sierpinski FILE   distinct pixels of 1,000,000 chaos-game steps on a 4096 grid
//   gen_points full FILE         all 16,777,216 pixels of a 4096x4096 picture
//   gen_points cloud FILE        1,000,000 random 3-D points in [-500, 500), three decimals
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kSide = 4096;

// Collects output in a 1 MiB buffer and hands it to the file when the buffer runs short and once
// more on destruction. It owns the FILE handle, so copying is disabled: two copies would close it
// twice.
class Writer {
  public:
    explicit Writer(const char* path) : m_file(std::fopen(path, "wb")) {}
    // The tail of the output is still in the buffer here, so the flush has to come before the
    // close.
    ~Writer() {
        flush();
        if (m_file != nullptr) {
            std::fclose(m_file);
        }
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    bool ok() const { return m_file != nullptr; }

    void integer(int64_t value) {
        reserve();
        // to_chars writes no terminator; its end pointer minus the buffer start is the new fill
        // level.
        m_used = static_cast<size_t>(
            std::to_chars(m_buffer.data() + m_used, m_buffer.data() + m_buffer.size(), value).ptr -
            m_buffer.data());
    }
    void thousandths(int64_t value) { // value / 1000 with three decimals
        reserve();
        // The sign is written separately because the division drops it for small values: -500
        // gives quotient 0, yet must print as -0.500.
        if (value < 0) {
            m_buffer[m_used++] = '-';
            value = -value;
        }
        char text[32];
        const int length =
            std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(value / 1000),
                          static_cast<long long>(value % 1000));
        for (int i = 0; i < length; ++i) {
            m_buffer[m_used++] = text[i];
        }
    }
    void put(char c) {
        reserve();
        m_buffer[m_used++] = c;
    }

  private:
    void reserve() {
        // 64 bytes cover the longest single append, about 21 characters, so the writers need no
        // further bounds checks.
        if (m_used + 64 > m_buffer.size()) {
            flush();
        }
    }
    void flush() {
        if (m_file != nullptr && m_used != 0) {
            std::fwrite(m_buffer.data(), 1, m_used, m_file);
        }
        // Reset even without a file, so that the buffer can't overrun.
        m_used = 0;
    }
    std::FILE* m_file;
    std::vector<char> m_buffer = std::vector<char>(1 << 20);
    size_t m_used = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: gen_points sierpinski|full|cloud FILE\n");
        return 2;
    }
    const std::string_view kind = argv[1];
    Writer out(argv[2]);
    if (!out.ok()) {
        std::fprintf(stderr, "gen_points: cannot write %s\n", argv[2]);
        return 1;
    }
    std::mt19937_64 random(12345);
    if (kind == "sierpinski") {
        // One byte per pixel: repeated visits collapse into one mark, and the later scan writes
        // the marks in row-major order.
        std::vector<uint8_t> hit(static_cast<size_t>(kSide) * kSide);
        const double corners[3][2] = {{0, kSide - 1}, {kSide - 1, kSide - 1}, {(kSide - 1) / 2.0, 0}};
        double x = 0;
        // Starts on a corner, which already belongs to the triangle, so no early steps need
        // discarding.
        double y = kSide - 1;
        for (int step = 0; step < 1000000; ++step) {
            const auto* corner = corners[random() % 3];
            x = (x + corner[0]) / 2;
            y = (y + corner[1]) / 2;
            // Midpoints stay within 0 to 4095, so truncation gives a valid index: from (0, 4095)
            // towards the top corner is (1023.75, 2047.5), column 1023, row 2047.
            hit[static_cast<size_t>(y) * kSide + static_cast<size_t>(x)] = 1;
        }
        for (int row = 0; row < kSide; ++row) {
            for (int col = 0; col < kSide; ++col) {
                if (hit[static_cast<size_t>(row) * kSide + static_cast<size_t>(col)]) {
                    out.integer(col);
                    out.put('\t');
                    out.integer(row);
                    out.put('\n');
                }
            }
        }
    } else if (kind == "full") {
        for (int row = 0; row < kSide; ++row) {
            for (int col = 0; col < kSide; ++col) {
                out.integer(col);
                out.put('\t');
                out.integer(row);
                out.put('\n');
            }
        }
    } else if (kind == "cloud") {
        for (int i = 0; i < 1000000; ++i) {
            for (int c = 0; c < 3; ++c) {
                // The cast precedes the subtraction because the generator's result is unsigned and
                // would wrap below zero. Remainders 0 and 999999 become -500.000 and 499.999.
                out.thousandths(static_cast<int64_t>(random() % 1000000) - 500000);
                out.put(c < 2 ? '\t' : '\n');
            }
        }
    } else {
        std::fprintf(stderr, "gen_points: unknown kind %s\n", argv[1]);
        return 2;
    }
    return 0;
}
