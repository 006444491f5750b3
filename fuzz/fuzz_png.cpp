// libFuzzer target for the PNG fast path: every input is read by both routes, the fast
// path (libdeflate and our own filters, falling back to libpng) and libpng alone, as a
// whole picture and as streamed rows. The two must agree exactly: both fail with the same
// code and message, or both give the same size and the same bytes.
//
//   bash scripts/fuzz.sh fuzz_png 600
//
// Each input is tried as it is and, when it is a PNG, with every chunk's CRC made right, so
// that mutations reach the inflate and the filters past the CRC checks.
//
// The limits are small so that a lying header cannot make the fuzzer spend its time
// filling huge pictures.
#include "png_fast.h"

#include <decoder/text_exception.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

struct Outcome {
    bool ok = false;
    int code = 0;
    std::string message;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> grey;

    bool operator==(const Outcome&) const = default;
};

class CollectingSink final : public decoder::RowSink {
  public:
    explicit CollectingSink(Outcome& o) : m_o(o) {}
    void begin(int32_t width, int32_t height) override {
        m_o.width = width;
        m_o.height = height;
    }
    void rows(int32_t, int32_t count, const uint8_t* pixels, size_t rowBytes) override {
        m_o.pixels.insert(m_o.pixels.end(), pixels, pixels + static_cast<size_t>(count) * rowBytes);
    }
    void greyRows(int32_t, int32_t count, const uint8_t* grey, size_t rowBytes) override {
        m_o.grey.insert(m_o.grey.end(), grey, grey + static_cast<size_t>(count) * rowBytes);
    }

  private:
    Outcome& m_o;
};

Outcome whole(decoder::Bytes bytes, const decoder::Limits& limits, decoder::PngRoute route) {
    Outcome o;
    try {
        decoder::Picture p = decoder::decodePng(bytes, limits, nullptr, route);
        o.ok = true;
        o.width = p.width;
        o.height = p.height;
        o.pixels = std::move(p.pixels);
    } catch (const CTextException& e) {
        o.code = e.code();
        o.message = e.what();
    }
    return o;
}

Outcome streamed(decoder::Bytes bytes, const decoder::Limits& limits, decoder::PngRoute route) {
    Outcome o;
    CollectingSink sink(o);
    try {
        decoder::decodePngRows(bytes, limits, sink, route);
        o.ok = true;
    } catch (const CTextException& e) {
        o = Outcome{};
        o.code = e.code();
        o.message = e.what();
    }
    return o;
}

void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

void compareRoutes(decoder::Bytes bytes) {
    decoder::Limits limits;
    limits.maxWidth = 4096;
    limits.maxHeight = 4096;
    limits.maxPixels = 1u << 20;
    limits.maxInputBytes = 1u << 20;
    check(whole(bytes, limits, decoder::PngRoute::Fast) ==
          whole(bytes, limits, decoder::PngRoute::LibpngOnly));
    check(streamed(bytes, limits, decoder::PngRoute::Fast) ==
          streamed(bytes, limits, decoder::PngRoute::LibpngOnly));
}

uint32_t bigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The bytes with the CRC of every whole chunk after the signature rewritten.
std::vector<uint8_t> withGoodCrcs(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out(data, data + size);
    size_t at = 8;
    while (size - at >= 12) {
        const uint32_t length = bigEndian32(out.data() + at);
        if (length > size - at - 12) {
            break;
        }
        const auto crc = static_cast<uint32_t>(crc32(0, out.data() + at + 4, length + 4));
        for (int i = 0; i < 4; ++i) {
            out[at + 8 + length + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
        }
        at += size_t{12} + length;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    compareRoutes(decoder::Bytes(data, size));
    if (size >= 8 && std::memcmp(data, "\x89PNG", 4) == 0) {
        const std::vector<uint8_t> fixed = withGoodCrcs(data, size);
        compareRoutes(decoder::Bytes(fixed));
    }
    return 0;
}
