// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target for the picture decoder's byte entry point.
//
//   bash scripts/fuzz.sh fuzz_decoder 600
//   build-fuzz/bin/fuzz_decoder -max_len=4096 fuzz/corpus/decoder   (after the script's build)
//
// Only CTextException is an expected outcome; any other exception, a sanitizer
// report or a time-out is a bug. The limits are small so that a lying header
// cannot make the fuzzer spend its time filling huge pictures.
//
// Each input is decoded twice: plainly, and with a row listener that reads every row
// it is told of, when told and again if the decode is abandoned. The two decodes
// must agree, and rows reported must not change afterwards.
#include <decoder/decoder.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

class CheckingListener final : public decoder::RowListener {
  public:
    void started(const decoder::Picture& picture) noexcept override {
        check(m_base == nullptr);
        m_base = picture.pixels.data();
        m_rowBytes = picture.rowBytes();
        m_height = picture.height;
    }
    void rowsDone(int32_t rows) noexcept override {
        check(m_base != nullptr && rows > m_done && rows <= m_height);
        const uint8_t* from = m_base + static_cast<size_t>(m_done) * m_rowBytes;
        m_heard.insert(m_heard.end(), from, m_base + static_cast<size_t>(rows) * m_rowBytes);
        m_done = rows;
    }
    void abandoned() noexcept override { check(std::equal(m_heard.begin(), m_heard.end(), m_base)); }

    void checkFinal(const decoder::Picture& picture) const {
        if (m_base != nullptr) {
            check(m_base == picture.pixels.data() && m_heard.size() <= picture.pixels.size() &&
                  std::equal(m_heard.begin(), m_heard.end(), picture.pixels.begin()));
        }
    }

  private:
    static void check(bool ok) {
        if (!ok) {
            __builtin_trap();
        }
    }

    const uint8_t* m_base = nullptr;
    size_t m_rowBytes = 0;
    int32_t m_height = 0;
    int32_t m_done = 0;
    std::vector<uint8_t> m_heard;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    decoder::Limits limits;
    limits.maxWidth = 4096;
    limits.maxHeight = 4096;
    limits.maxPixels = 1u << 20;
    limits.maxInputBytes = 1u << 20;
    const std::span<const uint8_t> bytes(data, size);
    std::vector<uint8_t> plain;
    bool plainOk = false;
    try {
        const decoder::Picture picture = decoder::decodeBytes(bytes, limits);
        // Touch every pixel so a picture that lies about its size shows up here.
        plain = picture.pixels;
        plainOk = true;
    } catch (const CTextException&) {
    }
    CheckingListener listener;
    bool heardOk = false;
    try {
        const decoder::Picture picture = decoder::decodeBytes(bytes, limits, &listener);
        listener.checkFinal(picture);
        heardOk = true;
        if (plainOk && picture.pixels != plain) {
            __builtin_trap();
        }
    } catch (const CTextException&) {
    }
    if (plainOk != heardOk) {
        __builtin_trap();
    }
    return 0;
}
