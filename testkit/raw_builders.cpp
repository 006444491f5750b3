// SPDX-License-Identifier: GPL-2.0-or-later
#include <testkit/raw_builders.h>

#include <algorithm>
#include <utility>

namespace testkit {

// ---- BMP ----

Bytes bmpRawData(int32_t width, int32_t height, uint16_t bitCount, const Bytes& data, const BmpOptions& o) {
    Bytes b;
    // A core header is 12 bytes with 3-byte palette entries, whatever o.headerSize says. The other
    // headers use 4-byte entries.
    const uint32_t headerSize = o.core ? 12 : o.headerSize;
    const size_t entrySize = o.core ? 3 : 4;
    // Masks take room of their own only after a header of exactly 40 bytes; longer headers hold
    // them inside. Three masks and no palette give a table end of 14 + 40 + 12 = 66.
    const size_t maskBytes = (!o.core && o.headerSize == 40) ? o.masks.size() * 4 : 0;
    const size_t tableEnd = 14 + headerSize + maskBytes + o.palette.size() * entrySize;
    // A negative dataOffset asks for the computed position, so 0 is a real value that a caller can
    // force into the header.
    const uint32_t offset =
        o.dataOffset >= 0 ? static_cast<uint32_t>(o.dataOffset) : static_cast<uint32_t>(tableEnd);
    b.push_back('B');
    b.push_back('M');
    put32le(b, static_cast<uint32_t>(tableEnd + data.size()));
    put32le(b, 0);
    put32le(b, offset);
    put32le(b, headerSize);
    // A nonzero heightField is written as it is, which lets the header disagree with the data.
    // Otherwise a negative height marks rows stored from the top down.
    const int32_t heightField = o.heightField != 0 ? o.heightField : (o.topDown ? -height : height);
    if (o.core) {
        put16le(b, static_cast<uint32_t>(width));
        put16le(b, static_cast<uint32_t>(heightField));
        put16le(b, o.planes);
        put16le(b, bitCount);
    } else {
        put32le(b, static_cast<uint32_t>(width));
        put32le(b, static_cast<uint32_t>(heightField));
        put16le(b, o.planes);
        put16le(b, bitCount);
        put32le(b, o.compression);
        put32le(b, static_cast<uint32_t>(data.size()));
        put32le(b, 2835);
        put32le(b, 2835);
        put32le(b, o.coloursUsed);
        put32le(b, o.coloursImportant);
        // Later header versions hold the masks (and more) inside the header.
        Bytes rest;
        // The four words after the first 40 header bytes are the masks; those not given are
        // written as 0.
        for (size_t i = 0; i < 4 && headerSize > 40; ++i) {
            put32le(rest, i < o.masks.size() ? o.masks[i] : 0);
        }
        // This can pad or cut. A 108-byte header needs 68 more bytes, so the 16 mask bytes are
        // followed by 52 zeros; a 52-byte header needs 12, so the fourth mask is dropped.
        rest.resize(headerSize > 40 ? headerSize - 40 : 0, 0);
        b.insert(b.end(), rest.begin(), rest.end());
        if (headerSize == 40) {
            for (const uint32_t m : o.masks) {
                put32le(b, m);
            }
        }
    }
    // Colours are 0xRRGGBB, so going from the low byte up stores blue, green, red. The fourth,
    // zero byte must match the entrySize used for tableEnd.
    for (const uint32_t c : o.palette) {
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(static_cast<uint8_t>(c >> 8));
        b.push_back(static_cast<uint8_t>(c >> 16));
        if (!o.core) {
            b.push_back(0);
        }
    }
    // Zeros fill the gap when the offset lies beyond the palette. A smaller offset changes only
    // the header field, because std::max keeps the buffer from shrinking.
    b.resize(std::max<size_t>(b.size(), offset), 0);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes bmpBytes(int32_t width, int32_t height, uint16_t bitCount, const std::vector<uint32_t>& pixels,
               const BmpOptions& o) {
    // Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, and (72 + 31) / 32 *
    // 4 gives 12 bytes.
    const size_t rowBytes = (static_cast<size_t>(width) * bitCount + 31) / 32 * 4;
    Bytes data(rowBytes * static_cast<size_t>(height), 0);
    for (int32_t y = 0; y < height; ++y) {
        // The pixels come top row first, with width * height values expected. Unless topDown is
        // set, row 0 goes to the last place in the data, as a BMP with positive height is read
        // from the bottom up.
        const int32_t stored = o.topDown ? y : height - 1 - y;
        uint8_t* row = data.data() + static_cast<size_t>(stored) * rowBytes;
        if (rowBytes == 0) {
            continue; // a bit count of 0 stores nothing
        }
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t v = pixels[static_cast<size_t>(y) * width + x];
            switch (bitCount) {
            case 1:
                // The leftmost pixel takes the highest bit: x = 0 shifts by 7 and x = 7 by 0, then
                // x = 8 starts the next byte. The OR relies on the data starting as zeros.
                row[x / 8] |= static_cast<uint8_t>((v & 1) << (7 - x % 8));
                break;
            case 4:
                // Even x goes to the high half of the byte and odd x to the low half, so the
                // pixels 1, 2 become 0x12.
                row[x / 2] |= static_cast<uint8_t>((v & 15) << (x % 2 ? 0 : 4));
                break;
            case 8:
                row[x] = static_cast<uint8_t>(v);
                break;
            case 16:
                row[2 * x] = static_cast<uint8_t>(v);
                row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
                break;
            case 24:
                row[3 * x] = static_cast<uint8_t>(v);
                row[3 * x + 1] = static_cast<uint8_t>(v >> 8);
                row[3 * x + 2] = static_cast<uint8_t>(v >> 16);
                break;
            case 32:
                for (int k = 0; k < 4; ++k) {
                    row[4 * x + k] = static_cast<uint8_t>(v >> (8 * k));
                }
                break;
            // Other bit counts still get rows of the computed size, but these stay zero.
            default:
                break;
            }
        }
    }
    return bmpRawData(width, height, bitCount, data, o);
}

// ---- TGA ----

namespace {

// Writes one pixel or map entry, low byte first. 15-bit values take two bytes like 16-bit ones,
// and a size not listed here takes four.
void putTgaValue(Bytes& b, uint32_t v, uint8_t bits) {
    switch (bits) {
    case 8:
        b.push_back(static_cast<uint8_t>(v));
        break;
    case 15:
    case 16:
        put16le(b, v);
        break;
    case 24:
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v >> 16));
        break;
    default:
        put32le(b, v);
        break;
    }
}

} // namespace

Bytes tgaRaw(uint8_t imageType, uint16_t width, uint16_t height, uint8_t bits, const Bytes& data,
             const TgaOptions& o) {
    Bytes b;
    // The low three bits are the same for plain and run-length types, so 1 and 9 both get a map.
    // includeMap adds one to the other types as well.
    const bool withMap = (imageType & 7) == 1 || o.includeMap;
    b.push_back(o.idLength);
    b.push_back(withMap ? 1 : 0);
    b.push_back(imageType);
    put16le(b, o.mapFirst);
    put16le(b, withMap ? static_cast<uint32_t>(o.colourMap.size()) : 0);
    b.push_back(withMap ? o.mapEntryBits : 0);
    put16le(b, 0);
    put16le(b, 0);
    put16le(b, width);
    put16le(b, height);
    b.push_back(bits);
    // The two order flags only describe the pixels, which are written as given, so callers must
    // pass them in stored order. The 8 for 32-bit pixels is the number of alpha bits.
    b.push_back(
        static_cast<uint8_t>((o.rightToLeft ? 0x10 : 0) | (o.topToBottom ? 0x20 : 0) | (bits == 32 ? 8 : 0)));
    // The image ID sits between the 18-byte header and the colour map, so its filler must go in
    // before the map entries.
    b.resize(b.size() + o.idLength, 'i');
    if (withMap) {
        for (const uint32_t c : o.colourMap) {
            putTgaValue(b, c, o.mapEntryBits);
        }
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes tgaBytes(uint8_t imageType, uint16_t width, uint16_t height, uint8_t bits,
               const std::vector<uint32_t>& pixels, const TgaOptions& o) {
    Bytes data;
    // Types from 9 up are run-length coded; those below store each value as it is.
    if (imageType < 9) {
        for (const uint32_t v : pixels) {
            putTgaValue(data, v, bits);
        }
    } else {
        // Runs of equal values become run packets, the rest raw packets of up to 128.
        size_t i = 0;
        while (i < pixels.size()) {
            size_t run = 1;
            // A packet's count is stored less one in 7 bits, hence the limit of 128. With 24-bit
            // values, 5, 5, 5, 5, 5, 6, 7, 8 becomes 0x84 and one 5, then 0x02 and the values 6,
            // 7, 8.
            while (i + run < pixels.size() && run < 128 && pixels[i + run] == pixels[i]) {
                ++run;
            }
            if (run >= 2) {
                data.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
                putTgaValue(data, pixels[i], bits);
                i += run;
                continue;
            }
            size_t raw = 1;
            // A raw packet stops just before two equal values, so that they can open a run packet
            // on the next turn. The final value has no right neighbour to compare with and is
            // simply taken in.
            while (i + raw < pixels.size() && raw < 128 &&
                   !(i + raw + 1 < pixels.size() && pixels[i + raw] == pixels[i + raw + 1])) {
                ++raw;
            }
            data.push_back(static_cast<uint8_t>(raw - 1));
            for (size_t k = 0; k < raw; ++k) {
                putTgaValue(data, pixels[i + k], bits);
            }
            i += raw;
        }
    }
    return tgaRaw(imageType, width, height, bits, data, o);
}

// ---- PCX ----

Bytes pcxRle(const Bytes& plain) {
    Bytes out;
    size_t i = 0;
    while (i < plain.size()) {
        size_t run = 1;
        // The count shares its byte with two marker bits, which leaves 6 bits and a longest run of
        // 63.
        while (i + run < plain.size() && run < 63 && plain[i + run] == plain[i]) {
            ++run;
        }
        // A byte from 0xC0 up would be read as a count, so even a single one needs a count in
        // front: 0xC5 becomes 0xC1 0xC5. A single smaller byte is written alone.
        if (run > 1 || plain[i] >= 0xC0) {
            out.push_back(static_cast<uint8_t>(0xC0 | run));
        }
        out.push_back(plain[i]);
        i += run;
    }
    return out;
}

Bytes pcxBytes(uint16_t width, uint16_t height, uint8_t bits, uint8_t planes, uint16_t bytesPerLine,
               const Bytes& lines, const std::vector<uint32_t>& palette16,
               const std::vector<uint32_t>& palette256, bool rle) {
    Bytes b;
    b.push_back(0x0A);
    b.push_back(5);
    b.push_back(rle ? 1 : 0);
    b.push_back(bits);
    put16le(b, 0);
    put16le(b, 0);
    // The header holds the window's first and last coordinates, both inclusive, so a width of 3 is
    // stored as 2.
    put16le(b, width - 1u);
    put16le(b, height - 1u);
    put16le(b, 72);
    put16le(b, 72);
    for (size_t i = 0; i < 16; ++i) {
        // Red goes out first here, unlike in the BMP palette. Missing entries become black, so the
        // table always takes 48 bytes.
        const uint32_t c = i < palette16.size() ? palette16[i] : 0;
        b.push_back(static_cast<uint8_t>(c >> 16));
        b.push_back(static_cast<uint8_t>(c >> 8));
        b.push_back(static_cast<uint8_t>(c));
    }
    b.push_back(0);
    b.push_back(planes);
    put16le(b, bytesPerLine);
    put16le(b, 1);
    // The fields so far take 70 bytes; zeros fill the rest of the fixed 128-byte header, after
    // which the scan lines begin.
    b.resize(128, 0);
    // Each scan line is encoded on its own, as the format asks of writers.
    const size_t lineBytes = size_t{bytesPerLine} * planes;
    // A scan line spans all its planes, so runs may pass from one plane to the next but not from
    // line to line. lineBytes must be above 0 when there is data, since it moves the loop on; a
    // short last line is kept at its own length.
    for (size_t y = 0; y * lineBytes < lines.size(); ++y) {
        const Bytes line(lines.begin() + static_cast<std::ptrdiff_t>(y * lineBytes),
                         lines.begin() +
                             static_cast<std::ptrdiff_t>(std::min(lines.size(), (y + 1) * lineBytes)));
        const Bytes coded = rle ? pcxRle(line) : line;
        b.insert(b.end(), coded.begin(), coded.end());
    }
    // The large palette is a marker byte and 256 entries of 3 bytes. Readers find it 769 bytes
    // before the end of the file, so nothing may follow it and short lists are filled with black.
    if (!palette256.empty()) {
        b.push_back(0x0C);
        for (size_t i = 0; i < 256; ++i) {
            const uint32_t c = i < palette256.size() ? palette256[i] : 0;
            b.push_back(static_cast<uint8_t>(c >> 16));
            b.push_back(static_cast<uint8_t>(c >> 8));
            b.push_back(static_cast<uint8_t>(c));
        }
    }
    return b;
}

// ---- PGM ----

Bytes pgmBytes(char kind, uint32_t width, uint32_t height, uint32_t maxval,
               const std::vector<uint32_t>& samples, const std::string& comment) {
    std::string header = std::string("P") + kind + "\n";
    if (!comment.empty()) {
        header += "# " + comment + "\n";
    }
    // Exactly one whitespace byte may stand between maxval and binary samples, as any further byte
    // would be read as pixel data.
    header += std::to_string(width) + " " + std::to_string(height) + "\n" + std::to_string(maxval) + "\n";
    Bytes b(header.begin(), header.end());
    for (size_t i = 0; i < samples.size(); ++i) {
        if (kind == '2') {
            // Plain samples are decimal text with a line break after every width samples, so width
            // must not be 0 for this kind.
            const std::string s = std::to_string(samples[i]) + ((i + 1) % width == 0 ? "\n" : " ");
            b.insert(b.end(), s.begin(), s.end());
        } else if (maxval > 255) {
            // Samples take two bytes, high byte first, as soon as maxval does not fit in one:
            // 32768 is written as 0x80 0x00.
            put16be(b, samples[i]);
        } else {
            b.push_back(static_cast<uint8_t>(samples[i]));
        }
    }
    return b;
}

// ---- PICT ----

void putRect(Bytes& b, PictRect r) {
    // The cast keeps the low 16 bits, so a negative coordinate is stored in two's complement: -1
    // becomes 0xFFFF.
    put16be(b, static_cast<uint16_t>(r.top));
    put16be(b, static_cast<uint16_t>(r.left));
    put16be(b, static_cast<uint16_t>(r.bottom));
    put16be(b, static_cast<uint16_t>(r.right));
}

Bytes packBits(const Bytes& row, size_t unit) {
    Bytes out;
    // Runs are counted in units of this many bytes, so that 16-bit pixels are compared whole.
    // Bytes after the last whole unit are not encoded, so the row length should be a multiple of
    // unit.
    const size_t units = row.size() / unit;
    auto same = [&](size_t a, size_t b) {
        return std::equal(&row[a * unit], &row[a * unit] + unit, &row[b * unit]);
    };
    size_t i = 0;
    while (i < units) {
        size_t run = 1;
        while (i + run < units && run < 128 && same(i, i + run)) {
            ++run;
        }
        if (run >= 2) {
            // The count byte is 1 - run taken modulo 256: a run of 2 gives 255 and one of 128
            // gives 129. The value 128, which PackBits treats as no operation, cannot arise.
            out.push_back(static_cast<uint8_t>(257 - run));
            out.insert(out.end(), &row[i * unit], &row[i * unit] + unit);
            i += run;
            continue;
        }
        size_t raw = 1;
        // As in the TGA coder, literals end before the next equal pair. The row 0, 1, 2, 1, 0, 0,
        // 0, 0 becomes 0x03 and four literals, then 0xFD and a single 0.
        while (i + raw < units && raw < 128 && !(i + raw + 1 < units && same(i + raw, i + raw + 1))) {
            ++raw;
        }
        out.push_back(static_cast<uint8_t>(raw - 1));
        out.insert(out.end(), &row[i * unit], &row[(i + raw) * unit]);
        i += raw;
    }
    return out;
}

namespace {

Bytes pictStart(PictRect frame) {
    // A PICT file starts with 512 bytes that are not part of the picture. The size word and the
    // frame follow, which puts the first opcode at byte 522.
    Bytes b(512, 0);
    put16be(b, 0);
    putRect(b, frame);
    return b;
}

Bytes pictRows(const Bytes& rows, size_t rowBytes, size_t rowLength, bool packed, size_t unit) {
    Bytes b;
    // rowLength is how far the input advances per row and can differ from rowBytes. It must be
    // above 0 when there are rows, or the loop would not end.
    for (size_t at = 0; at < rows.size(); at += rowLength) {
        const Bytes row(rows.begin() + static_cast<std::ptrdiff_t>(at),
                        rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), at + rowLength)));
        if (!packed) {
            b.insert(b.end(), row.begin(), row.end());
            continue;
        }
        const Bytes coded = packBits(row, unit);
        // The width of the count depends on rowBytes, not on the coded size, because a reader
        // knows only rowBytes before it reads the count.
        if (rowBytes > 250) {
            put16be(b, static_cast<uint32_t>(coded.size()));
        } else {
            b.push_back(static_cast<uint8_t>(coded.size()));
        }
        b.insert(b.end(), coded.begin(), coded.end());
    }
    return b;
}

// Continues a record whose rowBytes and bounds the caller has already written, so it must come
// straight after them.
void putPixMapFields(Bytes& b, uint16_t packType, uint16_t pixelType, uint16_t pixelSize, uint16_t cmpCount,
                     uint16_t cmpSize) {
    put16be(b, 0); // version
    put16be(b, packType);
    put32be(b, 0);          // pack size
    // Resolutions are fixed-point numbers with 16 fraction bits, so 72 is 0x48 in the upper half.
    put32be(b, 0x00480000); // 72 dpi
    put32be(b, 0x00480000);
    put16be(b, pixelType);
    put16be(b, pixelSize);
    put16be(b, cmpCount);
    put16be(b, cmpSize);
    put32be(b, 0);
    put32be(b, 0);
    put32be(b, 0);
}

void putRegion(Bytes& b, PictRect r) {
    // A region's size counts its own two bytes plus the 8 of the rectangle; 10 therefore means a
    // plain rectangle with no further shape data.
    put16be(b, 10);
    putRect(b, r);
}

} // namespace

Bytes pictV2(PictRect frame, const std::vector<PictOp>& ops) {
    Bytes b = pictStart(frame);
    // The version opcode and its operand come first, then the header opcode with its 24 bytes of
    // data, left zero here.
    put16be(b, 0x0011);
    put16be(b, 0x02FF);
    put16be(b, 0x0C00);
    b.resize(b.size() + 24, 0);
    for (const auto& op : ops) {
        put16be(b, op.code);
        b.insert(b.end(), op.data.begin(), op.data.end());
        // Version 2 opcodes must start at even offsets. All that precedes the operations has an
        // even length, so only an operation with odd data needs the extra byte.
        if (b.size() % 2) {
            b.push_back(0);
        }
    }
    put16be(b, 0x00FF);
    return b;
}

Bytes pictV1(PictRect frame, const std::vector<PictOp>& ops) {
    Bytes b = pictStart(frame);
    b.push_back(0x11);
    b.push_back(0x01);
    // Version 1 pictures open with a clip region, which recognition relies on.
    b.push_back(0x01);
    put16be(b, 10);
    putRect(b, frame);
    for (const auto& op : ops) {
        // Version 1 opcodes are a single byte, so a code above 0xFF would lose its high part.
        // Nothing is padded here, as this version has no alignment rule.
        b.push_back(static_cast<uint8_t>(op.code));
        b.insert(b.end(), op.data.begin(), op.data.end());
    }
    b.push_back(0xFF);
    return b;
}

Bytes pictBitsData(PictRect bounds, uint16_t rowBytes, uint16_t pixelSize,
                   const std::vector<uint32_t>& palette, PictRect src, PictRect dst, const Bytes& rows,
                   bool packed, bool region) {
    Bytes b;
    // A pixelSize of 0 selects an old one-bit bitmap, which has neither the pixel map fields nor a
    // colour table.
    const bool pixMap = pixelSize != 0;
    // The top bit of rowBytes tells a reader that pixel map fields follow, so the real row size
    // must stay below 0x8000.
    put16be(b, rowBytes | (pixMap ? 0x8000u : 0u));
    putRect(b, bounds);
    if (pixMap) {
        putPixMapFields(b, 0, 0, pixelSize, 1, pixelSize);
        put32be(b, 0); // seed
        put16be(b, 0); // flags
        // The table stores its last index rather than its length, so a pixel map needs at least
        // one colour.
        put16be(b, static_cast<uint32_t>(palette.size() - 1));
        for (size_t i = 0; i < palette.size(); ++i) {
            put16be(b, static_cast<uint32_t>(i));
            // Multiplying by 0x101 repeats the byte to fill 16 bits: 0xFF becomes 0xFFFF and 0x80
            // becomes 0x8080, so full intensity stays full.
            put16be(b, ((palette[i] >> 16) & 0xFF) * 0x101);
            put16be(b, ((palette[i] >> 8) & 0xFF) * 0x101);
            put16be(b, (palette[i] & 0xFF) * 0x101);
        }
    }
    putRect(b, src);
    putRect(b, dst);
    put16be(b, 0); // srcCopy
    if (region) {
        putRegion(b, dst);
    }
    // Rows shorter than 8 bytes are stored unpacked even when packing is asked for, as PICT
    // readers expect.
    const Bytes data = pictRows(rows, rowBytes, rowBytes, packed && rowBytes >= 8, 1);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes pictDirectData(PictRect bounds, uint16_t rowBytes, uint16_t pixelSize, uint16_t packType,
                     uint16_t cmpCount, PictRect src, PictRect dst, const Bytes& rows, bool region) {
    Bytes b;
    put32be(b, 0x000000FF); // base address
    put16be(b, rowBytes | 0x8000u);
    putRect(b, bounds);
    // Direct pixels carry their colour themselves, so no colour table follows. Components have 5
    // bits in 16-bit pixels and 8 otherwise.
    putPixMapFields(b, packType, 16, pixelSize, cmpCount, pixelSize == 16 ? 5 : 8);
    putRect(b, src);
    putRect(b, dst);
    put16be(b, 0);
    if (region) {
        putRegion(b, dst);
    }
    const size_t width = static_cast<size_t>(bounds.right - bounds.left);
    // Pack types 1 and 2 mean unpacked data, and short rows are not packed under any type.
    const bool packed = rowBytes >= 8 && packType != 1 && packType != 2;
    size_t rowLength = rowBytes;
    // Pack type 2 leaves out the unused byte of each pixel, so a row has 3 bytes per pixel
    // although rowBytes still counts 4.
    if (pixelSize == 32 && packType == 2) {
        rowLength = width * 3;
    } else if (pixelSize == 32 && packed) {
        // Packed 32-bit rows hold one component after another, so width 4 with 3 components gives
        // 12 input bytes while rowBytes is 16.
        rowLength = width * cmpCount;
    }
    const Bytes data = pictRows(rows, rowBytes, rowLength, packed, pixelSize == 16 ? 2 : 1);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

} // namespace testkit

namespace testkit {

// Builds one small file for each supported layout. The two numbers closing an entry are its width
// and height, and must be changed together with the builder's arguments.
std::vector<Fixture> validFixtures() {
    std::vector<Fixture> f;
    const std::vector<uint32_t> idx6 = {0, 1, 1, 0, 1, 0};
    const std::vector<uint32_t> pal2 = {0x000000, 0xFFFFFF};
    f.push_back({"bmp1.bmp", bmpBytes(3, 2, 1, idx6, BmpOptions().withPalette(pal2)), 3, 2});
    f.push_back(
        {"bmp4.bmp",
         bmpBytes(3, 2, 4, {0, 1, 2, 3, 2, 1}, BmpOptions().withPalette({0, 0xFF0000, 0x00FF00, 0x0000FF})),
         3, 2});
    f.push_back({"bmp8_topdown.bmp",
                 bmpBytes(3, 2, 8, {2, 1, 0, 0, 1, 2},
                          BmpOptions().withTopDown().withPalette({0, 0x808080, 0xFFFFFF})),
                 3, 2});
    f.push_back({"bmp16.bmp", bmpBytes(2, 2, 16, {0x7FFF, 0, 0x7C00, 0x001F}), 2, 2});
    f.push_back({"bmp16_565.bmp",
                 bmpBytes(2, 2, 16, {0xFFFF, 0, 0xF800, 0x07E0},
                          BmpOptions().withCompression(3).withMasks({0xF800, 0x07E0, 0x001F})),
                 2, 2});
    f.push_back({"bmp24.bmp", bmpBytes(3, 2, 24, {0xFFFFFF, 0, 0x123456, 1, 2, 3}), 3, 2});
    f.push_back({"bmp32.bmp", bmpBytes(2, 2, 32, {0xFF102030, 0, 0xFFFFFFFF, 0x00FFFFFF}), 2, 2});
    // The masks put red, green and blue in unusual bytes: red is 0xFF00 and green 0xFF0000. The
    // pixel 0x00FF0000 is thus pure green and 0x0000FF00 pure red, which a reader that ignored the
    // masks would get wrong.
    f.push_back({"bmp32_fields_v4.bmp",
                 bmpBytes(2, 1, 32, {0x00FF0000, 0x0000FF00},
                          BmpOptions().withHeaderSize(108).withCompression(3).withMasks(
                              {0xFF00, 0xFF0000, 0xFF000000, 0xFF})),
                 2, 1});
    f.push_back({"bmp_core.bmp",
                 bmpBytes(3, 2, 8, {0, 1, 0, 1, 0, 1}, BmpOptions().withCore().withPalette(pal2)), 3, 2});
    // RLE8: a run, an absolute run, end of line; a delta; end of bitmap.
    f.push_back({"bmp_rle8.bmp",
                 bmpRawData(4, 2, 8, {2, 1, 0, 3, 0, 1, 0, 0, 0, 0, 0, 2, 1, 0, 1, 0, 0, 1},
                            BmpOptions().withCompression(1).withPalette(pal2)),
                 4, 2});
    // The first pair repeats the nibbles 1 and 0 over four pixels. After the line end, 0, 4
    // introduces four literal pixels 0, 1, 1, 0, whose two bytes need no padding.
    f.push_back({"bmp_rle4.bmp",
                 bmpRawData(4, 2, 4, {4, 0x10, 0, 0, 0, 4, 0x01, 0x10, 0, 1},
                            BmpOptions().withCompression(2).withPalette(pal2)),
                 4, 2});

    f.push_back({"tga1.tga",
                 tgaBytes(1, 3, 2, 8, {0, 1, 1, 0, 1, 0}, TgaOptions().withMap({0xFF000000, 0xFFFFFFFF})), 3,
                 2});
    f.push_back({"tga2_16.tga", tgaBytes(2, 2, 2, 16, {0x7FFF, 0, 0x7C00, 0x001F}), 2, 2});
    f.push_back({"tga2_24.tga",
                 tgaBytes(2, 3, 2, 24, {0xFFFFFF, 0, 1, 2, 3, 4}, TgaOptions().withTopToBottom()), 3, 2});
    // The pixels are given in stored order, so 0xFF112233 is the right one of the two.
    f.push_back({"tga2_32.tga",
                 tgaBytes(2, 2, 1, 32, {0xFF112233, 0x00FFFFFF}, TgaOptions().withRightToLeft()), 2, 1});
    f.push_back({"tga3.tga", tgaBytes(3, 3, 1, 8, {0, 128, 255}), 3, 1});
    f.push_back(
        {"tga9.tga",
         tgaBytes(9, 4, 2, 8, {1, 1, 1, 0, 0, 1, 0, 1}, TgaOptions().withMap({0xFF000000, 0xFFFFFFFF})), 4,
         2});
    f.push_back({"tga10.tga", tgaBytes(10, 4, 2, 24, {5, 5, 5, 5, 5, 6, 7, 8}), 4, 2});
    f.push_back({"tga11.tga", tgaBytes(11, 3, 2, 8, {9, 9, 9, 9, 200, 9}), 3, 2});

    f.push_back({"pcx1.pcx", pcxBytes(3, 2, 1, 1, 2, {0xA0, 0, 0x40, 0}), 3, 2});
    // Each plane has two bytes and gives one bit of the index, lowest plane first. The top bits
    // 111, 011, 001 and 000 yield the indices 1, 3 and 7.
    f.push_back({"pcx4_planes.pcx",
                 pcxBytes(3, 1, 1, 4, 2, {0xE0, 0, 0x60, 0, 0x20, 0, 0, 0},
                          {0, 0xFF0000, 0x00FF00, 0x0000FF, 0x111111, 0x222222, 0x333333, 0x444444}),
                 3, 1});
    f.push_back(
        {"pcx4_packed.pcx", pcxBytes(3, 1, 4, 1, 2, {0x12, 0x30}, {0, 0xFF0000, 0x00FF00, 0x0000FF}), 3, 1});
    // Index 0xC5 is beyond the six colours given, so it is black. It is also large enough to need
    // a count byte in run-length data.
    f.push_back(
        {"pcx8.pcx",
         pcxBytes(3, 2, 8, 1, 4, {1, 1, 1, 0, 2, 0xC5, 0xC5, 0}, {}, {0, 0xFFFFFF, 0x808080, 0, 0, 0xC5C5C5}),
         3, 2});
    // Each line holds its reds, then greens, then blues: the second line's pixels are 0x103050 and
    // 0x204060.
    f.push_back({"pcx24.pcx",
                 pcxBytes(2, 2, 8, 3, 2, {255, 0, 255, 0, 255, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}), 2,
                 2});

    f.push_back({"pgm_p2.pgm", pgmBytes('2', 3, 2, 15, {0, 15, 7, 1, 2, 3}, "plain"), 3, 2});
    f.push_back({"pgm_p5.pgm", pgmBytes('5', 3, 2, 255, {0, 255, 128, 1, 2, 3}), 3, 2});
    f.push_back({"pgm_p5_16.pgm", pgmBytes('5', 2, 2, 65535, {0, 65535, 257, 32768}), 2, 2});

    const PictRect frame{0, 0, 2, 4};
    f.push_back(
        {"pict_v2_bits.pict",
         pictV2(frame, {{0x0098,
                         pictBitsData({0, 0, 2, 4}, 8, 8, {0xFFFFFF, 0, 0xFF0000}, {0, 0, 2, 4}, {0, 0, 2, 4},
                                      {0, 1, 2, 1, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}, true)}}),
         4, 2});
    // The second row's bytes are four reds, four greens and four blues, so its first pixel is 1,
    // 5, 9.
    f.push_back(
        {"pict_v2_direct32.pict",
         pictV2(frame, {{0x00A0, {0, 1}},
                        {0x009A, pictDirectData({0, 0, 2, 4}, 16, 32, 4, 3, {0, 0, 2, 4}, {0, 0, 2, 4},
                                                {255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0,  0,
                                                 1,   2,   3, 4, 5,   6,   7, 8, 9,   10,  11, 12})}}),
         4, 2});
    // With two-byte units the first row packs to a run of two 0x7FFF pixels and two literals, 8
    // bytes in all.
    f.push_back({"pict_v2_direct16.pict",
                 pictV2(frame, {{0x009B, pictDirectData({0, 0, 2, 4}, 8, 16, 0, 3, {0, 0, 2, 4}, {0, 0, 2, 4},
                                                        {0x7F, 0xFF, 0x7F, 0xFF, 0, 0, 0x7C, 0, 0, 0x1F, 0,
                                                         0x1F, 0x03, 0xE0, 0x03, 0xE0},
                                                        true)}}),
                 4, 2});
    // Rows of 2 bytes are too short to pack. The second byte of each only fills the row, as 8
    // pixels need one.
    f.push_back({"pict_v1_bitmap.pict",
                 pictV1({0, 0, 3, 8}, {{0x90, pictBitsData({0, 0, 3, 8}, 2, 0, {}, {0, 0, 3, 8}, {0, 0, 3, 8},
                                                           {0x81, 0, 0x42, 0, 0x24, 0}, false)}}),
                 8, 3});
    return f;
}

} // namespace testkit
