// GIF through giflib, read from memory record by record.
//
// The rule: the logical screen is the picture. It is filled with the background
// colour, then every image of the file is drawn at its position in file order. One
// colour table serves all images: the last image's local table if it has one, else
// the global table. Transparency is not applied.
//
// Choices where the format leaves room:
// - The background colour is the global table's entry at the screen's background
//   index. With no global table, or an index beyond it, the background is white:
//   screen not covered by any image stays empty.
// - A pixel whose index is beyond the colour table (or with no table at all) is
//   black, as a drawn pixel that is not white.
// - An image that does not lie wholly inside the screen, or has no pixels, makes
//   the file fail.
// - A file that ends cleanly after a complete image without its trailer byte
//   decodes; a file cut anywhere else fails.
//
// The images are read with giflib's record calls rather than DGifSlurp, because
// DGifSlurp allocates each image at its declared size (up to 4 GiB for a 30-byte
// file) before the caller can check it against the screen.

#include "formats.h"
#include "text_exception.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <gif_lib.h>

namespace decoder {
namespace {

struct Source {
    const uint8_t* data;
    size_t size;
    size_t position;
};

int readProc(GifFileType* gif, GifByteType* out, int length) {
    auto* source = static_cast<Source*>(gif->UserData);
    if (length <= 0) {
        return 0;
    }
    const size_t count = std::min(static_cast<size_t>(length), source->size - source->position);
    if (count == 0) {
        return 0; // an empty input may have no data pointer at all
    }
    std::memcpy(out, source->data + source->position, count);
    source->position += count;
    return static_cast<int>(count);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

struct Colour {
    uint8_t blue, green, red;
};

constexpr Colour kWhite{255, 255, 255};
constexpr Colour kBlack{0, 0, 0};
// Marks canvas pixels that no image has covered; real indices are below 256.
constexpr uint16_t kBackground = 0xffff;

std::vector<Colour> tableOf(const ColorMapObject* map) {
    std::vector<Colour> table;
    if (map != nullptr && map->Colors != nullptr && map->ColorCount > 0) {
        table.reserve(static_cast<size_t>(map->ColorCount));
        for (int i = 0; i < map->ColorCount; ++i) {
            const GifColorType& c = map->Colors[i];
            table.push_back(Colour{c.Blue, c.Green, c.Red});
        }
    }
    return table;
}

[[noreturn]] void failGif(int error) {
    const char* text = GifErrorString(error);
    fail("gif", text != nullptr ? text : "error",
         error == D_GIF_ERR_NOT_ENOUGH_MEM ? kErrorNoMemory : kErrorBadData);
}

} // namespace

Picture decodeGif(Bytes bytes, const Limits& limits) {
    if (bytes.size() > limits.maxInputBytes) {
        fail("gif", "input over the limit", kErrorTooLarge);
    }
    Source source{bytes.data(), bytes.size(), 0};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, readProc, &error));
    if (!gif) {
        failGif(error);
    }
    // Checks the screen size against the limits before anything of its size exists.
    Picture picture = Picture::allocate(gif->SWidth, gif->SHeight, limits);
    const size_t width = static_cast<size_t>(picture.width);
    const size_t height = static_cast<size_t>(picture.height);
    std::vector<uint16_t> canvas(checkedMul(width, height, "gif"), kBackground);

    const std::vector<Colour> global = tableOf(gif->SColorMap);
    std::vector<Colour> lastLocal;
    std::vector<GifPixelType> line;
    int imageCount = 0;

    for (;;) {
        if (imageCount > 0 && source.position == source.size) {
            break; // the trailer is missing but every image is complete
        }
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) != GIF_OK) {
            failGif(gif->Error);
        }
        if (record == TERMINATE_RECORD_TYPE) {
            break;
        }
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) {
                failGif(gif->Error);
            }
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif.get(), &block) != GIF_OK) {
                    failGif(gif->Error);
                }
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) {
            fail("gif", "unknown record");
        }
        if (DGifGetImageDesc(gif.get()) != GIF_OK) {
            failGif(gif->Error);
        }
        const GifImageDesc& desc = gif->Image;
        // The image must lie inside the screen: its position and size come from the
        // file and could otherwise place rows outside the canvas.
        if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0 ||
            desc.Width > gif->SWidth - desc.Left || desc.Height > gif->SHeight - desc.Top) {
            fail("gif", "image outside the screen");
        }
        lastLocal = tableOf(desc.ColorMap);
        line.resize(static_cast<size_t>(desc.Width));
        const auto drawRow = [&](int row) {
            if (DGifGetLine(gif.get(), line.data(), desc.Width) != GIF_OK) {
                failGif(gif->Error);
            }
            uint16_t* target =
                canvas.data() + static_cast<size_t>(desc.Top + row) * width + static_cast<size_t>(desc.Left);
            std::copy(line.begin(), line.end(), target);
        };
        if (desc.Interlace) {
            // Rows come in four passes: every 8th from 0, every 8th from 4, every 4th
            // from 2, every 2nd from 1.
            static constexpr int kStart[] = {0, 4, 2, 1};
            static constexpr int kStep[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass) {
                for (int row = kStart[pass]; row < desc.Height; row += kStep[pass]) {
                    drawRow(row);
                }
            }
        } else {
            for (int row = 0; row < desc.Height; ++row) {
                drawRow(row);
            }
        }
        ++imageCount;
    }

    const std::vector<Colour>& table = lastLocal.empty() ? global : lastLocal;
    const int backgroundIndex = gif->SBackGroundColor;
    const Colour background = backgroundIndex >= 0 && static_cast<size_t>(backgroundIndex) < global.size()
                                  ? global[static_cast<size_t>(backgroundIndex)]
                                  : kWhite;
    uint8_t* out = picture.pixels.data();
    for (const uint16_t index : canvas) {
        const Colour c = index == kBackground ? background : index < table.size() ? table[index] : kBlack;
        out[0] = c.blue;
        out[1] = c.green;
        out[2] = c.red;
        out[3] = 255;
        out += 4;
    }
    return picture;
}

} // namespace decoder
