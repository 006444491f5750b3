// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What a PNG gives on each of the decoder's two routes (the fast path or libpng alone),
// whole and streamed, in a form that compares exactly. Shared by the fast path's tests and
// its fuzz target.

#include "png_fast.h"

#include <decoder/text_exception.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace pngroutes {

struct Outcome {
    bool ok = false;
    int code = 0;
    std::string message;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels; // whole picture, or what rows() handed over
    std::vector<uint8_t> grey;   // what greyRows() handed over

    bool operator==(const Outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    if (!o.ok) {
        return os << "error " << o.code << " \"" << o.message << "\"";
    }
    return os << o.width << " x " << o.height << ", " << o.pixels.size() << " + " << o.grey.size()
              << " bytes";
}

/// Collects the streamed rows; each band is first shown to inOrder(first row, rows had so
/// far of the kind) when it is given.
class CollectingSink final : public decoder::RowSink {
  public:
    using OrderCheck = std::function<void(size_t expected, size_t had)>;
    CollectingSink(Outcome& o, OrderCheck inOrder) : m_o(o), m_inOrder(std::move(inOrder)) {}
    void begin(int32_t width, int32_t height) override {
        m_o.width = width;
        m_o.height = height;
    }
    void rows(int32_t first, int32_t count, const uint8_t* pixels, size_t rowBytes) override {
        check(static_cast<size_t>(first) * static_cast<size_t>(m_o.width) * 4, m_o.pixels.size());
        m_o.pixels.insert(m_o.pixels.end(), pixels, pixels + static_cast<size_t>(count) * rowBytes);
    }
    void greyRows(int32_t first, int32_t count, const uint8_t* grey, size_t rowBytes) override {
        check(static_cast<size_t>(first) * static_cast<size_t>(m_o.width), m_o.grey.size());
        m_o.grey.insert(m_o.grey.end(), grey, grey + static_cast<size_t>(count) * rowBytes);
    }

  private:
    void check(size_t expected, size_t had) const {
        if (m_inOrder) {
            m_inOrder(expected, had);
        }
    }
    Outcome& m_o;
    OrderCheck m_inOrder;
};

inline Outcome whole(decoder::Bytes bytes, const decoder::Limits& limits, decoder::PngRoute route) {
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

inline Outcome streamed(decoder::Bytes bytes, const decoder::Limits& limits, decoder::PngRoute route,
                        const CollectingSink::OrderCheck& inOrder = {}) {
    Outcome o;
    CollectingSink sink(o, inOrder);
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

} // namespace pngroutes
