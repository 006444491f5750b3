// SPDX-License-Identifier: GPL-2.0-or-later
#include <measure/grey_image.h>
#include <measure/pixel_rules.h>

#include <decoder/decoder.h>
#include <decoder/deep_grey.h>
#include <platform/interruption.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace measure {

// Turns the bytes of a picture into rows of grey samples, held as bytes or as 16-bit values
// depending on wide(). The decoder pushes its rows into a sink, which creates the image in begin,
// fills it by row number and gives it up in take, so begin has to come before any rows. Bytes
// whose name tells their format are decoded whole and fed through that same sink; other bytes go
// to the deep grey decoder first and to the general one if it returns false.
GreyImage::GreyImage(int32_t width, int32_t height, uint32_t levels)
    : m_width(width), m_height(height), m_levels(levels) {
    if (width <= 0 || height <= 0) {
        throw std::invalid_argument("a grey picture needs a width and a height above 0");
    }
    if (levels < 2 || levels > 65536) {
        throw std::invalid_argument("a grey picture takes 2 to 65536 grey levels");
    }
    // Both factors are widened before the product, which can pass 32 bits: 65536 by 65536 is
    // already 2^32 samples.
    const size_t samples = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (wide()) {
        m_wide.resize(samples);
    } else {
        m_narrow.resize(samples);
    }
}

namespace {

// Takes the decoder's rows, of either depth, into a GreyImage.
class GreySink final : public decoder::RowSink, public decoder::DeepGreySink {
  public:
    // This path passes no level count, so the image gets 256. A later begin replaces the image,
    // along with the rows already taken.
    void begin(int32_t width, int32_t height) override { m_image.emplace(width, height, 256); }
    void begin(int32_t width, int32_t height, uint32_t levels) override {
        m_image.emplace(width, height, levels);
    }
    // Pixels are four bytes apart and the fourth byte is not read. Rows are found by rowBytes, so
    // padding at their ends does no harm.
    void rows(int32_t first, int32_t count, const uint8_t* pixels, size_t rowBytes) override {
        platform::interruptionPoint();
        const int32_t width = m_image->width();
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t* in = pixels + static_cast<size_t>(i) * rowBytes;
            uint8_t* out = m_image->narrowRow(first + i);
            for (int32_t x = 0; x < width; ++x, in += 4) {
                out[x] = static_cast<uint8_t>(greyValue(in[2], in[1], in[0]));
            }
        }
    }
    void greyRows(int32_t first, int32_t count, const uint8_t* grey, size_t rowBytes) override {
        platform::interruptionPoint();
        const auto width = static_cast<size_t>(m_image->width());
        for (int32_t i = 0; i < count; ++i) {
            std::memcpy(m_image->narrowRow(first + i), grey + static_cast<size_t>(i) * rowBytes, width);
        }
    }
    // No row stride is passed here: the count rows must follow each other without gaps, width
    // samples each.
    void rows(int32_t first, int32_t count, const uint16_t* samples) override {
        platform::interruptionPoint();
        const auto width = static_cast<size_t>(m_image->width());
        if (m_image->wide()) {
            std::memcpy(m_image->wideRow(first), samples, static_cast<size_t>(count) * width * 2);
            return;
        }
        // A grey map of at most 256 levels comes through the other path; kept for any that does not.
        for (size_t i = 0; i < static_cast<size_t>(count) * width; ++i) {
            // The index runs past the end of row first into the rows after it, which works because
            // narrow rows lie one behind the other. The cast keeps the low byte, so values below
            // 256 arrive unchanged.
            m_image->narrowRow(first)[i] = static_cast<uint8_t>(samples[i]);
        }
    }
    // Moves the image out, so it is meant to be called once, after decoding has ended.
    GreyImage take() {
        if (!m_image) {
            throw std::invalid_argument("the decoder gave no picture");
        }
        return std::move(*m_image);
    }

  private:
    std::optional<GreyImage> m_image;
};

} // namespace

GreyImage decodeGreyBytes(std::span<const uint8_t> bytes, const decoder::Limits& limits,
                          const std::string& name) {
    GreySink sink;
    const decoder::Format byName = name.empty() ? decoder::Format::Unknown : decoder::formatFromPath(name);
    if (byName != decoder::Format::Unknown) {
        // A metafile, which only its name tells: drawn whole, then taken row by row.
        const decoder::Picture picture = decoder::decodeBytes(bytes, byName, limits);
        sink.begin(picture.width, picture.height);
        sink.rows(0, picture.height, picture.pixels.data(), picture.rowBytes());
        return sink.take();
    }
    if (!decoder::decodeDeepGreyRows(bytes, limits, sink)) {
        decoder::decodeBytesRows(bytes, limits, sink);
    }
    return sink.take();
}

} // namespace measure
