// SPDX-License-Identifier: GPL-2.0-or-later
#include <testkit/metafiles.h>

#include <initializer_list>

namespace testkit {
namespace {

constexpr uint32_t kHeaderBytes = 88;
constexpr size_t kBytesField = 48;   // the header's file size
constexpr size_t kRecordsField = 52; // the header's record count
constexpr size_t kHandlesField = 56;

class EmfWriter {
  public:
    explicit EmfWriter(Bytes& bytes) : m_bytes(bytes) {}

    void record(uint32_t type, std::initializer_list<uint32_t> params) {
        put32le(m_bytes, type);
        put32le(m_bytes, static_cast<uint32_t>(8 + 4 * params.size()));
        for (const uint32_t p : params) {
            put32le(m_bytes, p);
        }
        ++m_records;
    }

    // EXTCREATEFONTINDIRECTW: a LOGFONTW of the given height, weight 400, face "Sans"
    // (UTF-16, zero-padded to 32 characters).
    void createFont(uint32_t handle, int32_t height) {
        put32le(m_bytes, 82);
        put32le(m_bytes, 8 + 4 + 92);
        put32le(m_bytes, handle);
        for (const uint32_t v : {static_cast<uint32_t>(height), 0u, 0u, 0u, 400u, 0u, 0u}) {
            put32le(m_bytes, v);
        }
        const std::u16string face = u"Sans";
        for (size_t i = 0; i < 32; ++i) {
            put16le(m_bytes, i < face.size() ? face[i] : 0);
        }
        ++m_records;
    }

    // EXTTEXTOUTW: bounds, graphics mode, scales, then the EMRTEXT (reference point,
    // count, string offset, options, clip, spacing offset), the string and the spacing.
    void textOut(const EmfText& text) {
        const auto count = static_cast<uint32_t>(text.text.size());
        const uint32_t stringBytes = (count * 2 + 3) / 4 * 4;
        const uint32_t spacingAt = 76 + stringBytes;
        put32le(m_bytes, 84);
        put32le(m_bytes, spacingAt + 4 * count);
        for (const uint32_t v : {0u, 0u, 0u, 0u, 1u, 0u, 0u, static_cast<uint32_t>(text.x),
                                 static_cast<uint32_t>(text.y), count, 76u, 0u, 0u, 0u, 0u, 0u, spacingAt}) {
            put32le(m_bytes, v);
        }
        for (const char c : text.text) {
            put16le(m_bytes, static_cast<unsigned char>(c));
        }
        m_bytes.resize(m_bytes.size() + stringBytes - count * 2, 0);
        for (uint32_t i = 0; i < count; ++i) {
            put32le(m_bytes, text.advance);
        }
        ++m_records;
    }

    uint32_t records() const { return m_records; }

  private:
    Bytes& m_bytes;
    uint32_t m_records = 1; // the header
};

} // namespace

Bytes emfBytes(EmfRect frame, EmfRect rectangle, const std::vector<EmfText>& texts) {
    Bytes b;
    put32le(b, 1); // EMR_HEADER
    put32le(b, kHeaderBytes);
    for (const int32_t v : {rectangle.left, rectangle.top, rectangle.right, rectangle.bottom}) {
        put32le(b, static_cast<uint32_t>(v)); // bounds
    }
    for (const int32_t v : {frame.left, frame.top, frame.right, frame.bottom}) {
        put32le(b, static_cast<uint32_t>(v));
    }
    put32le(b, 0x464D4520); // " EMF"
    put32le(b, 0x10000);
    put32le(b, 0); // bytes, set below
    put32le(b, 0); // records, set below
    put16le(b, 0); // handles, set below
    put16le(b, 0);
    put32le(b, 0); // description
    put32le(b, 0);
    put32le(b, 0); // palette entries
    for (const uint32_t v : {960u, 960u, 254u, 254u}) {
        put32le(b, v); // device size in pixels, then in millimetres
    }

    EmfWriter w(b);
    w.record(39, {1, 0, 0x000000, 0}); // CREATEBRUSHINDIRECT: handle 1, solid black
    w.record(37, {1});                 // SELECTOBJECT
    w.record(37, {0x80000008});        // SELECTOBJECT: stock NULL_PEN
    w.record(43,
             {static_cast<uint32_t>(rectangle.left), static_cast<uint32_t>(rectangle.top),
              static_cast<uint32_t>(rectangle.right), static_cast<uint32_t>(rectangle.bottom)}); // RECTANGLE
    uint32_t handles = 2;
    for (const EmfText& text : texts) {
        if (text.fontHeight != 0) {
            w.createFont(handles, text.fontHeight);
            w.record(37, {handles}); // SELECTOBJECT
            ++handles;
        }
        w.textOut(text);
    }
    w.record(14, {0, 16, 20}); // EOF
    set32le(b, kBytesField, static_cast<uint32_t>(b.size()));
    set32le(b, kRecordsField, w.records());
    b[kHandlesField] = static_cast<uint8_t>(handles); // a 16-bit field; never over 255 here
    return b;
}

} // namespace testkit
