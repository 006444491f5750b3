// SPDX-License-Identifier: GPL-2.0-or-later
// Encapsulated PostScript with a TIFF preview: the preview is the picture. The
// PostScript itself is not drawn.

#include "byte_reader.h"
#include "checks.h"
#include "formats.h"

namespace decoder {

// The DOS EPS header holds the preview's offset at 20 and its length at 24.
Picture decodeEps(Bytes bytes, const Limits& limits, RowListener* listener) {
    ByteReader in(bytes, "eps");
    in.seek(20);
    const uint32_t offset = in.u32le();
    const uint32_t length = in.u32le();
    // Both come from the file: the preview must lie wholly inside it.
    if (offset > bytes.size() || length > bytes.size() - offset) {
        fail("eps", "tiff preview outside the file");
    }
    return decodeTiff(bytes.subspan(offset, length), limits, listener);
}

} // namespace decoder
