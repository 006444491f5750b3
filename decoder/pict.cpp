// SPDX-License-Identifier: GPL-2.0-or-later
// Macintosh PICT, version 1 and 2. Only the raster opcodes draw (BitsRect,
// BitsRgn, PackBitsRect, PackBitsRgn, DirectBitsRect, DirectBitsRgn and
// QuickTime-compressed JPEG); every other opcode is skipped by its length.
// The picture frame gives the size; the background is white.
#include "byte_reader.h"
#include "checks.h"
#include "formats.h"
#include "pixel.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace decoder {

namespace {

constexpr const char* kPict = "pict";
constexpr size_t kFileHeader = 512;

struct Rect {
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    int64_t width() const { return int64_t{right} - left; }
    int64_t height() const { return int64_t{bottom} - top; }
    bool empty() const { return width() <= 0 || height() <= 0; }
};

Rect readRect(ByteReader& in) {
    Rect r;
    r.top = in.i16be();
    r.left = in.i16be();
    r.bottom = in.i16be();
    r.right = in.i16be();
    return r;
}

// A PixMap or an old BitMap, as far as decoding its pixels needs it.
struct PixMap {
    bool isPixMap = false;
    uint16_t rowBytes = 0;
    Rect bounds;
    uint16_t packType = 0;
    uint16_t pixelSize = 1;
    uint16_t cmpCount = 1;
};

// Expands one PackBits row into `out`, in units of `unit` bytes. Runs stop at
// the end of the row; a row that comes up short fails.
void unpackBits(std::span<const uint8_t> packed, std::span<uint8_t> out, size_t unit) {
    ByteReader in(packed, kPict);
    size_t done = 0;
    while (done < out.size() && !in.atEnd()) {
        const int flag = in.i8();
        if (flag >= 0) {
            const size_t n = (size_t(flag) + 1) * unit;
            const auto literal = in.bytes(n);
            const size_t keep = std::min(n, out.size() - done);
            std::copy_n(literal.begin(), keep, out.begin() + static_cast<std::ptrdiff_t>(done));
            done += keep;
        } else if (flag != -128) {
            const size_t count = size_t(1 - flag);
            const auto value = in.bytes(unit);
            for (size_t i = 0; i < count && done < out.size(); ++i) {
                for (size_t k = 0; k < unit && done < out.size(); ++k) {
                    out[done++] = value[k];
                }
            }
        }
    }
    if (done < out.size()) {
        fail(kPict, "packed row shorter than the row", kErrorTruncated);
    }
}

// Draws `source` into `picture` so that the source rectangle (in source pixel
// coordinates) fills `dst` (in picture coordinates), nearest neighbour, clipped
// to the picture.
void blit(const Picture& source, Rect src, Rect dst, Picture& picture) {
    if (src.empty() || dst.empty()) {
        return;
    }
    const int64_t top = std::max<int64_t>(dst.top, 0);
    const int64_t bottom = std::min<int64_t>(dst.bottom, picture.height);
    const int64_t left = std::max<int64_t>(dst.left, 0);
    const int64_t right = std::min<int64_t>(dst.right, picture.width);
    for (int64_t y = top; y < bottom; ++y) {
        const int64_t sy = src.top + (y - dst.top) * src.height() / dst.height();
        if (sy < 0 || sy >= source.height) {
            continue;
        }
        const uint8_t* in = source.row(static_cast<int32_t>(sy));
        uint8_t* out = picture.row(static_cast<int32_t>(y));
        for (int64_t x = left; x < right; ++x) {
            const int64_t sx = src.left + (x - dst.left) * src.width() / dst.width();
            if (sx >= 0 && sx < source.width) {
                std::copy_n(in + 4 * sx, 4, out + 4 * x);
            }
        }
    }
}

class PictDecoder {
  public:
    PictDecoder(Bytes bytes, const Limits& limits) : m_limits(limits), m_in(bytes, kPict) {}

    Picture run() {
        m_in.seek(kFileHeader);
        m_in.skip(2); // low 16 bits of the size, unreliable
        m_frame = readRect(m_in);
        if (m_frame.empty()) {
            fail(kPict, "picture frame empty");
        }
        // The frame is checked now and allocated at the first raster drawn into it: a
        // few hundred bytes that declare a huge frame and draw nothing cost no memory.
        checkLimits(m_frame.width(), m_frame.height(), m_limits);
        const size_t at = m_in.position();
        if (m_in.at(at) == 0x00 && m_in.at(at + 1) == 0x11 && m_in.at(at + 2) == 0x02 &&
            m_in.at(at + 3) == 0xFF) {
            m_v2 = true;
            m_in.skip(4);
        }
        while (true) {
            const uint16_t op = readOpcode();
            if (op == 0x00FF) {
                break;
            }
            handle(op);
        }
        if (!m_drew) {
            fail(kPict, "no raster data");
        }
        return std::move(m_picture);
    }

  private:
    // The picture of the frame, white until something is drawn; made on first use.
    // A frame larger than the rasters could cover, even scaled up 8 times each way, is
    // refused rather than made: a 1 x 1 raster must not buy a 46340 x 46340 frame. The
    // rasters still to come count at the most pixels a byte can pack (PackBits, 1 bit a pixel).
    Picture& canvas() {
        if (m_picture.pixels.empty()) {
            constexpr uint64_t kScale = 64;
            constexpr uint64_t kPixelsPerByte = 512;
            const uint64_t later = static_cast<uint64_t>(m_in.remaining()) * kPixelsPerByte;
            const uint64_t fillable = (m_sourcePixels + later) * kScale;
            checkFillable(kPict, m_frame.width(), m_frame.height(), fillable,
                          "its rasters of " + std::to_string(m_sourcePixels) + " pixels");
            m_picture = Picture::allocate(m_frame.width(), m_frame.height(), m_limits);
        }
        return m_picture;
    }

    uint16_t readOpcode() {
        if (!m_v2) {
            return m_in.u8();
        }
        // Version 2 opcodes start on even offsets.
        if (m_in.position() % 2 == 1) {
            m_in.skip(1);
        }
        return m_in.u16be();
    }

    void skipSized(size_t minimum) {
        // A size that counts itself: it may not claim less than its own fields.
        const uint16_t size = m_in.u16be();
        if (size < minimum) {
            fail(kPict, "region or polygon size too small");
        }
        m_in.skip(size - 2u);
    }
    void skipRegion() { skipSized(10); }
    void skipText(size_t before) {
        m_in.skip(before);
        m_in.skip(m_in.u8());
    }

    void handle(uint16_t op) {
        switch (op) {
        case 0x90:
        case 0x91:
        case 0x98:
        case 0x99:
            drawBits(op, false);
            return;
        case 0x9A:
        case 0x9B:
            if (!m_v2) {
                fail(kPict, "direct bits in a version 1 picture");
            }
            drawBits(op, true);
            return;
        case 0x8200:
            drawQuickTime();
            return;
        default:
            skip(op);
        }
    }

    void skip(uint16_t op) {
        if (op >= 0x8100) {
            m_in.skip(m_in.u32be());
            return;
        }
        if (op >= 0x8000) {
            return;
        }
        if (op >= 0x0100) {
            m_in.skip((op >> 8) * 2u);
            return;
        }
        static constexpr std::array<uint8_t, 0x24> kFixed = {
            0, 0, 8, 2, 1, 2, 4, 4, 2, 8, 8, 4, 4, 2, 4, 4, // 0x00-0x0F
            8, 0, 0, 0, 0, 2, 2, 0, 0, 0, 6, 6, 0, 6, 0, 6, // 0x10-0x1F
            8, 4, 6, 2,                                     // 0x20-0x23
        };
        if (op == 0x01) {
            skipRegion();
        } else if (op == 0x11) {
            m_in.skip(m_v2 ? 2 : 1);
        } else if (op >= 0x12 && op <= 0x14) {
            skipPixPat();
        } else if (op < kFixed.size()) {
            m_in.skip(kFixed[op]);
        } else if (op == 0x28) {
            skipText(4);
        } else if (op == 0x29 || op == 0x2A) {
            skipText(1);
        } else if (op == 0x2B) {
            skipText(2);
        } else if ((op >= 0x24 && op <= 0x2F) || (op >= 0x92 && op <= 0x97) || (op >= 0x9C && op <= 0x9F) ||
                   (op >= 0xA2 && op <= 0xAF)) {
            m_in.skip(m_in.u16be());
        } else if (op >= 0x30 && op <= 0x6F) {
            // Rectangles, rounded rectangles, ovals, arcs and their "same shape" forms.
            static constexpr std::array<uint8_t, 8> kShape = {8, 0, 8, 0, 8, 0, 12, 4};
            m_in.skip(kShape[(op - 0x30) / 8]);
        } else if (op >= 0x70 && op <= 0x77) {
            skipSized(10);
        } else if (op >= 0x80 && op <= 0x87) {
            skipRegion();
        } else if (op == 0xA0) {
            m_in.skip(2);
        } else if (op == 0xA1) {
            m_in.skip(2);
            m_in.skip(m_in.u16be());
        } else if (op >= 0xD0 && op <= 0xFE) {
            m_in.skip(m_in.u32be());
        }
        // 0x78-0x7F, 0x88-0x8F, 0xB0-0xCF carry no data.
    }

    void skipPixPat() {
        const uint16_t type = m_in.u16be();
        m_in.skip(8); // the one-bit pattern
        if (type == 1) {
            // A full colour pattern: decode its pixels and throw them away.
            const PixMap map = readPixMap(false);
            const auto palette = map.isPixMap ? readColourTable() : bitMapPalette();
            (void)readPixels(map, palette, true);
        } else if (type == 2) {
            m_in.skip(6); // dither colour
        } else if (type != 0) {
            fail(kPict, "pattern type not 0, 1 or 2");
        }
    }

    struct Palette {
        std::array<Bgra, 256> colours{};
        std::array<bool, 256> defined{};
    };

    static Palette bitMapPalette() {
        Palette p;
        p.colours[0] = {255, 255, 255, 255};
        p.colours[1] = {0, 0, 0, 255};
        p.defined[0] = p.defined[1] = true;
        return p;
    }

    PixMap readPixMap(bool direct) {
        PixMap map;
        if (direct) {
            m_in.skip(4); // base address
        }
        const uint16_t rowBytes = m_in.u16be();
        map.isPixMap = direct || (rowBytes & 0x8000) != 0;
        map.rowBytes = rowBytes & 0x3FFF;
        map.bounds = readRect(m_in);
        if (map.isPixMap) {
            m_in.skip(2); // version
            map.packType = m_in.u16be();
            m_in.skip(4 + 4 + 4 + 2); // pack size, resolutions, pixel type
            map.pixelSize = m_in.u16be();
            map.cmpCount = m_in.u16be();
            m_in.skip(2 + 4 + 4 + 4); // component size, plane bytes, table, reserved
        }
        if (map.bounds.empty()) {
            fail(kPict, "pixel map bounds empty");
        }
        const bool sizeOk =
            direct ? ((map.pixelSize == 16 && map.cmpCount == 3) ||
                      (map.pixelSize == 32 && (map.cmpCount == 3 || map.cmpCount == 4)))
                   : (map.pixelSize == 1 || map.pixelSize == 2 || map.pixelSize == 4 || map.pixelSize == 8);
        if (!sizeOk) {
            fail(kPict, "pixel size or component count not supported", kErrorUnsupported);
        }
        if (map.packType > 4) {
            fail(kPict, "pack type not supported", kErrorUnsupported);
        }
        const size_t rowBits = checkedMul(static_cast<size_t>(map.bounds.width()), map.pixelSize, kPict);
        if (map.rowBytes < (rowBits + 7) / 8) {
            fail(kPict, "row bytes too small for the width");
        }
        return map;
    }

    Palette readColourTable() {
        m_in.skip(4); // seed
        const uint16_t flags = m_in.u16be();
        const uint16_t size = m_in.u16be(); // entries minus one
        const size_t entries = size_t{size} + 1;
        if (entries > 256) {
            fail(kPict, "colour table larger than 256 entries");
        }
        Palette p;
        for (size_t i = 0; i < entries; ++i) {
            const uint16_t value = m_in.u16be();
            const uint16_t red = m_in.u16be();
            const uint16_t green = m_in.u16be();
            const uint16_t blue = m_in.u16be();
            // A device table numbers its entries by position; otherwise the value field does.
            const size_t index = (flags & 0x8000) ? i : value;
            if (index < 256) {
                p.colours[index] = {static_cast<uint8_t>(blue >> 8), static_cast<uint8_t>(green >> 8),
                                    static_cast<uint8_t>(red >> 8), 255};
                p.defined[index] = true;
            }
        }
        return p;
    }

    // One unpacked row of a pixel map into picture pixels.
    static void convertRow(const std::vector<uint8_t>& row, const PixMap& map, uint16_t packType, bool raw,
                           const Palette& palette, uint8_t* p) {
        const size_t width = static_cast<size_t>(map.bounds.width());
        for (size_t x = 0; x < width; ++x, p += 4) {
            Bgra c;
            if (map.pixelSize == 32) {
                if (packType == 2) {
                    c = {row[3 * x + 2], row[3 * x + 1], row[3 * x], 255};
                } else if (raw) {
                    c = {row[4 * x + 3], row[4 * x + 2], row[4 * x + 1], 255};
                } else {
                    const size_t first = map.cmpCount == 4 ? width : 0; // skip the alpha plane
                    c = {row[first + 2 * width + x], row[first + width + x], row[first + x], 255};
                }
            } else if (map.pixelSize == 16) {
                const unsigned v = (unsigned{row[2 * x]} << 8) | row[2 * x + 1];
                auto expand = [](unsigned five) { return static_cast<uint8_t>((five << 3) | (five >> 2)); };
                c = {expand(v & 0x1F), expand((v >> 5) & 0x1F), expand((v >> 10) & 0x1F), 255};
            } else {
                const size_t bit = x * map.pixelSize;
                const unsigned index =
                    (row[bit / 8] >> (8 - map.pixelSize - bit % 8)) & ((1u << map.pixelSize) - 1);
                // The rule for every indexed format of ours: an index the table lacks fails.
                if (!palette.defined[index]) {
                    fail(kPict, "colour index not in the colour table");
                }
                c = palette.colours[index];
            }
            putPixel(p, c);
        }
    }

    // Reads the rows of a pixel map into a picture of its bounds.
    Picture readPixels(const PixMap& map, const Palette& palette, bool packed) {
        const size_t width = static_cast<size_t>(map.bounds.width());
        const size_t height = static_cast<size_t>(map.bounds.height());
        uint16_t packType = map.packType;
        if (packType == 0) {
            packType = map.pixelSize == 32 ? 4 : (map.pixelSize == 16 ? 3 : 0);
        }
        // Rows shorter than 8 bytes are never packed, nor are BitsRect rows.
        const bool raw = !packed || map.rowBytes < 8 || packType == 1 || packType == 2;
        size_t rowLength = map.rowBytes;
        if (map.pixelSize == 32 && packType == 2) {
            rowLength = checkedMul(width, 3, kPict); // the pad byte is left out
        } else if (map.pixelSize == 32 && !raw) {
            rowLength = checkedMul(width, map.cmpCount, kPict); // one plane per component
        }
        checkLimits(static_cast<int64_t>(width), static_cast<int64_t>(height), m_limits);
        // Refuse before allocating when the file cannot hold the rows.
        // A packed row is its byte count and then PackBits runs, each of which gives at
        // most 128 units (bytes, or pixels of two bytes) for a flag and one unit.
        const size_t unit = map.pixelSize == 16 ? 2 : 1;
        const size_t runs = (rowLength + 128 * unit - 1) / (128 * unit);
        const size_t minimumPerRow = raw ? rowLength : (map.rowBytes > 250 ? 2 : 1) + runs * (1 + unit);
        if (checkedMul(minimumPerRow, height, kPict) > m_in.remaining()) {
            m_in.truncated();
        }
        Picture out = Picture::allocate(static_cast<int64_t>(width), static_cast<int64_t>(height), m_limits);
        std::vector<uint8_t> row(rowLength);
        for (size_t y = 0; y < height; ++y) {
            if (raw) {
                const auto data = m_in.bytes(rowLength);
                std::copy(data.begin(), data.end(), row.begin());
            } else {
                const size_t count = map.rowBytes > 250 ? m_in.u16be() : m_in.u8();
                unpackBits(m_in.bytes(count), row, map.pixelSize == 16 ? 2 : 1);
            }
            convertRow(row, map, packType, raw, palette, out.row(static_cast<int32_t>(y)));
        }
        return out;
    }

    void drawBits(uint16_t op, bool direct) {
        const PixMap map = readPixMap(direct);
        Palette palette;
        if (!direct) {
            palette = map.isPixMap ? readColourTable() : bitMapPalette();
        }
        const Rect src = readRect(m_in);
        const Rect dst = readRect(m_in);
        m_in.skip(2); // transfer mode: every mode draws as a copy
        if (op == 0x91 || op == 0x99 || op == 0x9B) {
            skipRegion(); // the mask region is not applied
        }
        const bool packed = op == 0x98 || op == 0x99 || op == 0x9A || op == 0x9B;
        const Picture pixels = readPixels(map, palette, packed);
        m_sourcePixels += static_cast<uint64_t>(pixels.width) * static_cast<uint64_t>(pixels.height);
        // The source rectangle is in the bounds' coordinates, the destination in the frame's.
        const Rect from{src.top - map.bounds.top, src.left - map.bounds.left, src.bottom - map.bounds.top,
                        src.right - map.bounds.left};
        const Rect to{dst.top - m_frame.top, dst.left - m_frame.left, dst.bottom - m_frame.top,
                      dst.right - m_frame.left};
        blit(pixels, from, to, canvas());
        m_drew = true;
    }

    // QuickTime image data: a fixed header (version, matrix, matte, mode, source
    // rectangle, accuracy, mask), then an image description and the JPEG stream.
    void drawQuickTime() {
        const uint32_t length = m_in.u32be();
        const auto data = m_in.bytes(length);
        ByteReader qt(data, kPict);
        qt.skip(2); // version
        std::array<int32_t, 9> matrix{};
        for (auto& m : matrix) {
            m = qt.i32be();
        }
        qt.skip(4 + 8 + 2); // matte size, matte rectangle, mode
        const Rect src = readRect(qt);
        // The JPEG stream starts at its start-of-image marker after the descriptions.
        size_t start = qt.position();
        while (start + 3 <= data.size() &&
               !(data[start] == 0xFF && data[start + 1] == 0xD8 && data[start + 2] == 0xFF)) {
            ++start;
        }
        if (start + 3 > data.size()) {
            fail(kPict, "quicktime data without a jpeg stream", kErrorUnsupported);
        }
        PictureFill jpeg(m_limits, nullptr);
        decodeJpeg(data.subspan(start), m_limits, jpeg);
        const Picture image = jpeg.take();
        m_sourcePixels += static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
        // Only the matrix's translation is applied (Fixed 16.16 at entries 6 and 7).
        const int32_t dx = matrix[6] / 65536;
        const int32_t dy = matrix[7] / 65536;
        Rect dst = src.empty() ? Rect{0, 0, image.height, image.width} : src;
        dst = {dst.top + dy - m_frame.top, dst.left + dx - m_frame.left, dst.bottom + dy - m_frame.top,
               dst.right + dx - m_frame.left};
        blit(image, Rect{0, 0, image.height, image.width}, dst, canvas());
        m_drew = true;
    }

    const Limits& m_limits;
    ByteReader m_in;
    bool m_v2 = false;
    bool m_drew = false;
    Rect m_frame;
    uint64_t m_sourcePixels = 0; // of the rasters read so far
    Picture m_picture;
};

} // namespace

// PICT has a free 512-byte header; its version opcode follows the size and the frame,
// and a picture is never shorter than its header, frame and one raster opcode.
bool pictLongEnough(Bytes b) {
    return b.size() > 540;
}

void decodePict(Bytes bytes, const Limits& limits, RowOutput& output) {
    output.whole(PictDecoder(bytes, limits).run());
}

} // namespace decoder
