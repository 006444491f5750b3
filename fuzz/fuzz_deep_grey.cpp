// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target for the deep grey samples (decoder/deep_grey.h).
//
//   bash scripts/fuzz.sh fuzz_deep_grey 600
//   build-fuzz/bin/fuzz_deep_grey -max_len=4096 fuzz/corpus/deep_grey   (after the script's build)
//
// Only CTextException is an expected outcome. The sink checks what it is handed: one
// begin, then every row once from the top, every sample below the levels. A PNG or PGM read
// at its depth must be the picture the 8-bit decode gives, sample for sample (the high byte
// of 16 bits; a grey map's sample * 255 / maxval), and the two must succeed or fail together.
#include <decoder/decoder.h>
#include <decoder/deep_grey.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

class CheckingSink final : public decoder::DeepGreySink {
  public:
    void begin(int32_t width, int32_t height, uint32_t levels) override {
        check(m_width == 0 && width > 0 && height > 0 && levels > 256 && levels <= 65536);
        m_width = width;
        m_height = height;
        m_levels = levels;
    }
    void rows(int32_t first, int32_t count, const uint16_t* samples) override {
        check(m_width > 0 && first == m_done && count > 0 && first + count <= m_height);
        const size_t n = static_cast<size_t>(count) * static_cast<size_t>(m_width);
        for (size_t i = 0; i < n; ++i) {
            check(samples[i] < m_levels);
            m_samples.push_back(samples[i]);
        }
        m_done += count;
    }
    void checkWhole() const { check(m_width > 0 && m_done == m_height); }

    int32_t m_width = 0;
    int32_t m_height = 0;
    uint32_t m_levels = 0;
    int32_t m_done = 0;
    std::vector<uint16_t> m_samples;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    decoder::Limits limits;
    limits.maxWidth = 4096;
    limits.maxHeight = 4096;
    limits.maxPixels = 1u << 20;
    limits.maxInputBytes = 1u << 20;
    const std::span<const uint8_t> bytes(data, size);
    CheckingSink sink;
    bool deep = false;
    bool deepOk = false;
    try {
        deep = decoder::decodeDeepGreyRows(bytes, limits, sink);
        check(deep || sink.m_width == 0);
        if (deep) {
            sink.checkWhole();
        }
        deepOk = true;
    } catch (const CTextException&) {
        deep = true;
    }
    const decoder::Format format = decoder::sniff(bytes);
    if (!deep || (format != decoder::Format::Png && format != decoder::Format::Pgm)) {
        return 0;
    }
    bool plainOk = false;
    try {
        const decoder::Picture picture = decoder::decodeBytes(bytes, limits);
        plainOk = true;
        if (deepOk) {
            check(picture.width == sink.m_width && picture.height == sink.m_height);
            const uint32_t maxval = sink.m_levels - 1;
            for (size_t i = 0; i < sink.m_samples.size(); ++i) {
                const uint32_t v = sink.m_samples[i];
                const uint32_t want = format == decoder::Format::Png ? v >> 8 : v * 255 / maxval;
                check(picture.pixels[4 * i] == want && picture.pixels[4 * i + 1] == want &&
                      picture.pixels[4 * i + 2] == want);
            }
        }
    } catch (const CTextException&) {
    }
    check(plainOk == deepOk);
    return 0;
}
