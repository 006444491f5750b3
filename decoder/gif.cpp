// SPDX-License-Identifier: GPL-2.0-or-later
// GIF through giflib, read from memory record by record.
//
// The rule: the logical screen is the picture. Every image of the file is drawn at
// its position in file order; a pixel that no image covers keeps the screen's
// background index. One colour table serves every pixel, background included: the
// last image's local table if it has one, else the global table. Transparency is not
// applied.
//
// Choices where the format leaves room:
// - An index beyond the colour table is black, as a drawn pixel that is not white.
// - With no colour table at all, image pixels are black and the background is white:
//   screen not covered by any image stays empty.
// - An image that does not lie wholly inside the screen, or has no pixels, makes
//   the file fail.
// - A file that ends cleanly after a complete image without its trailer byte
//   decodes; a file cut anywhere else fails.
//
// The images are read with giflib's record calls rather than DGifSlurp, because
// DGifSlurp allocates each image at its declared size (up to 4 GiB for a 30-byte
// file) before the caller can check it against the screen.

#include "checks.h"
#include "formats.h"
#include "memory_source.h"
#include "pixel.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gif_lib.h>

namespace decoder {
namespace {

int readProc(GifFileType* gif, GifByteType* out, int length) {
    if (length <= 0) {
        return 0;
    }
    return static_cast<int>(
        static_cast<MemorySource*>(gif->UserData)->read(out, static_cast<size_t>(length)));
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

std::vector<Bgra> tableOf(const ColorMapObject* map) {
    std::vector<Bgra> table;
    if (map != nullptr && map->Colors != nullptr && map->ColorCount > 0) {
        table.reserve(static_cast<size_t>(map->ColorCount));
        for (int i = 0; i < map->ColorCount; ++i) {
            const GifColorType& c = map->Colors[i];
            table.push_back(Bgra{c.Blue, c.Green, c.Red, 255});
        }
    }
    return table;
}

[[noreturn]] void failGif(int error) {
    const char* text = GifErrorString(error);
    fail("gif", text != nullptr ? text : "error",
         error == D_GIF_ERR_NOT_ENOUGH_MEM ? kErrorNoMemory : kErrorBadData);
}

// The most pixels count bytes of LZW data can give: a code has at least 2 bits and
// stands for at most 4096 pixels (the table's size).
uint64_t lzwPixels(size_t count) {
    constexpr uint64_t kPixelsPerByte = 4 * 4096;
    return count > UINT64_MAX / kPixelsPerByte ? UINT64_MAX : count * kPixelsPerByte;
}

std::string dataText(size_t count) {
    return "its " + std::to_string(count) + " bytes of image data";
}

// Marks canvas pixels that no image has covered; real indices are below 256.
constexpr uint16_t kBackground = 0xffff;

/// The screen as colour indices, before the one colour table is known.
struct Canvas {
    size_t width = 0;
    std::vector<uint16_t> indices;
    std::vector<GifPixelType> line; // one image row as giflib gives it
};

// Reads past an extension (comments, graphic control, application data): none of them
// changes the picture.
void skipExtension(GifFileType* gif) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) != GIF_OK) {
        failGif(gif->Error);
    }
    while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) {
            failGif(gif->Error);
        }
    }
}

// Reads one image's descriptor and rows onto the canvas; returns its local table
// (empty when it has none).
std::vector<Bgra> drawImage(GifFileType* gif, Canvas& canvas) {
    if (DGifGetImageDesc(gif) != GIF_OK) {
        failGif(gif->Error);
    }
    const GifImageDesc& desc = gif->Image;
    // The image must lie inside the screen: its position and size come from the
    // file and could otherwise place rows outside the canvas.
    if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0 ||
        desc.Width > gif->SWidth - desc.Left || desc.Height > gif->SHeight - desc.Top) {
        fail("gif", "image outside the screen");
    }
    // The rest of the file bounds the image's data: a cut stream must not make giflib
    // decode thousands of rows of nothing.
    const size_t rest = static_cast<const MemorySource*>(gif->UserData)->remaining();
    if (static_cast<uint64_t>(desc.Width) * static_cast<uint64_t>(desc.Height) > lzwPixels(rest)) {
        fail("gif",
             "a " + std::to_string(desc.Width) + " x " + std::to_string(desc.Height) + " image, but " +
                 dataText(rest) + " can fill at most " + std::to_string(lzwPixels(rest)) + " pixels",
             kErrorTruncated);
    }
    canvas.line.resize(static_cast<size_t>(desc.Width));
    const auto drawRow = [&](int row) {
        if (DGifGetLine(gif, canvas.line.data(), desc.Width) != GIF_OK) {
            failGif(gif->Error);
        }
        std::copy(canvas.line.begin(), canvas.line.end(),
                  canvas.indices.begin() +
                      static_cast<std::ptrdiff_t>(static_cast<size_t>(desc.Top + row) * canvas.width +
                                                  static_cast<size_t>(desc.Left)));
    };
    // Interlaced rows come in four passes: every 8th from 0, every 8th from 4, every
    // 4th from 2, every 2nd from 1.
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = desc.Interlace ? kStart[pass] : 0;
        const int step = desc.Interlace ? kStep[pass] : 1;
        for (int row = start; row < desc.Height; row += step) {
            drawRow(row);
        }
    }
    return tableOf(desc.ColorMap);
}

// Draws every image onto the canvas in file order; returns the last image's local
// table (empty when it has none, or when there is no image).
std::vector<Bgra> drawImages(GifFileType* gif, const MemorySource& source, Canvas& canvas) {
    std::vector<Bgra> lastLocal;
    int imageCount = 0;
    for (;;) {
        if (imageCount > 0 && source.remaining() == 0) {
            break; // the trailer is missing but every image is complete
        }
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &record) != GIF_OK) {
            failGif(gif->Error);
        }
        if (record == TERMINATE_RECORD_TYPE) {
            break;
        }
        if (record == EXTENSION_RECORD_TYPE) {
            skipExtension(gif);
        } else if (record == IMAGE_DESC_RECORD_TYPE) {
            lastLocal = drawImage(gif, canvas);
            ++imageCount;
        } else {
            fail("gif", "unknown record");
        }
    }
    return lastLocal;
}

} // namespace

void decodeGif(Bytes bytes, const Limits& limits, RowOutput& output) {
    MemorySource source(bytes);
    int error = 0;
    const GifFile gif(DGifOpen(&source, readProc, &error));
    if (!gif) {
        failGif(error);
    }
    // Checks the screen size against the limits before anything of its size exists, and
    // against the data that could draw into it: a screen no image covers is background,
    // and 20 bytes must not buy gigabytes of it.
    checkLimits(gif->SWidth, gif->SHeight, limits);
    checkFillable("gif", gif->SWidth, gif->SHeight, lzwPixels(source.remaining()),
                  dataText(source.remaining()));
    Picture picture = Picture::allocateUnfilled(gif->SWidth, gif->SHeight, limits);
    Canvas canvas;
    canvas.width = static_cast<size_t>(picture.width);
    canvas.indices.assign(checkedMul(canvas.width, static_cast<size_t>(picture.height), "gif"), kBackground);

    const std::vector<Bgra> lastLocal = drawImages(gif.get(), source, canvas);
    const std::vector<Bgra> table = lastLocal.empty() ? tableOf(gif->SColorMap) : lastLocal;
    const auto colourOf = [&](size_t index) { return index < table.size() ? table[index] : kBlack; };
    // Without any table the background stays white, so that only image pixels show.
    const Bgra background = table.empty() ? kWhite : colourOf(static_cast<size_t>(gif->SBackGroundColor));
    uint8_t* out = picture.pixels.data();
    for (const uint16_t index : canvas.indices) {
        putPixel(out, index == kBackground ? background : colourOf(index));
        out += 4;
    }
    output.whole(std::move(picture));
}

} // namespace decoder
