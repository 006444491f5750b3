// SPDX-License-Identifier: GPL-2.0-or-later
// Encapsulated PostScript with a TIFF preview: the preview is the picture. The
// PostScript itself is not drawn.

#include "byte_reader.h"
#include "checks.h"
#include "formats.h"

namespace decoder {

namespace {

uint32_t u32leAt(Bytes bytes, size_t at) {
    return uint32_t{bytes[at]} | (uint32_t{bytes[at + 1]} << 8) | (uint32_t{bytes[at + 2]} << 16) |
           (uint32_t{bytes[at + 3]} << 24);
}

} // namespace

// An EPS file with a preview names the preview's offset and length at 20 and 24;
// without one it is PostScript alone, which we cannot draw.
bool epsHasPreview(Bytes b) {
    return b.size() >= 28 && u32leAt(b, 20) != 0 && u32leAt(b, 24) != 0;
}

// The DOS EPS header holds the preview's offset at 20 and its length at 24. The preview
// is decoded whole, as a picture of its own, whichever output asks.
void decodeEps(Bytes bytes, const Limits& limits, RowOutput& output) {
    ByteReader in(bytes, "eps");
    in.seek(20);
    const uint32_t offset = in.u32le();
    const uint32_t length = in.u32le();
    // Both come from the file: the preview must lie wholly inside it.
    if (offset > bytes.size() || length > bytes.size() - offset) {
        fail("eps", "tiff preview outside the file");
    }
    PictureFill preview(limits, output.listener());
    decodeTiff(bytes.subspan(offset, length), limits, preview);
    output.whole(preview.take());
}

} // namespace decoder
