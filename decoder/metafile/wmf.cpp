// SPDX-License-Identifier: GPL-2.0-or-later
// Windows metafiles (WMF), played by libwmf's gd device into an in-memory bitmap.
//
// libwmf is handed only files whose header and record chain we have walked ourselves:
// every record lies inside the data and the chain ends with an EOF record. The header's
// own size fields are replaced by the walked values, so a lying maximum record size
// cannot make the library allocate gigabytes.

#include "byte_reader.h"
#include "canvas.h"
#include "checks.h"
#include "formats.h"
#include "players.h"

#include <fontconfig/fontconfig.h>
#include <libwmf/api.h>
#include <libwmf/gd.h>
#include <libwmf/gd/gd.h>
#include <libwmf/ipa.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace decoder {
namespace {

constexpr const char* kFormat = "wmf";

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr size_t kPlaceableHeaderBytes = 22;
constexpr size_t kHeaderBytes = 18;
constexpr uint16_t kHeaderWords = 9;
constexpr uint16_t kMetaEof = 0x0000;
constexpr uint16_t kMetaSetWindowOrg = 0x020B;
constexpr uint32_t kMinRecordWords = 3;
/// libwmf measures its device space in points.
constexpr double kPointsPerInch = 72.0;

/// What we learn from walking the file before libwmf sees it.
struct WmfLayout {
    bool placeable = false;
    int16_t left = 0, top = 0, right = 0, bottom = 0; // placeable bounding box, logical units
    uint16_t unitsPerInch = 0;
    size_t headerAt = 0;                    // offset of the standard header
    size_t end = 0;                         // offset just past the EOF record
    uint32_t maxRecordWords = 0;            // largest record actually present
    int32_t windowOrgX = 0, windowOrgY = 0; // first SetWindowOrg, else 0, 0
};

// The placeable header (when the file starts with its key) and the standard header.
WmfLayout readHeaders(ByteReader& in) {
    WmfLayout layout;
    if (in.remaining() >= 4 && in.u32le() == kPlaceableKey) {
        if (in.remaining() < kPlaceableHeaderBytes - 4) {
            fail(kFormat, "truncated placeable header", kErrorTruncated);
        }
        layout.placeable = true;
        in.skip(2); // handle
        layout.left = in.i16le();
        layout.top = in.i16le();
        layout.right = in.i16le();
        layout.bottom = in.i16le();
        layout.unitsPerInch = in.u16le();
        // The player divides by this; no screen size can come out of 0 units per inch.
        if (layout.unitsPerInch == 0) {
            fail(kFormat, "placeable header gives 0 units per inch");
        }
        layout.headerAt = kPlaceableHeaderBytes;
    }
    in.seek(layout.headerAt);
    if (in.remaining() < kHeaderBytes) {
        fail(kFormat, "truncated header", kErrorTruncated);
    }
    const uint16_t type = in.u16le();
    const uint16_t headerWords = in.u16le();
    const uint16_t version = in.u16le();
    if ((type != 1 && type != 2) || headerWords != kHeaderWords || (version != 0x0100 && version != 0x0300)) {
        fail(kFormat, "not a windows metafile", kErrorUnknownFormat);
    }
    in.seek(layout.headerAt + kHeaderBytes);
    return layout;
}

WmfLayout walkWmf(Bytes bytes) {
    ByteReader in(bytes, kFormat);
    WmfLayout layout = readHeaders(in);
    // Walk the records: a record's size counts 16-bit words and includes its own 6 bytes.
    bool windowOrgSeen = false;
    for (;;) {
        const size_t at = in.position();
        if (in.remaining() < 6) {
            fail(kFormat, "records end without an eof record", kErrorTruncated);
        }
        const uint32_t words = in.u32le();
        const uint16_t function = in.u16le();
        if (words < kMinRecordWords) {
            fail(kFormat, "record shorter than its header");
        }
        if (words > (bytes.size() - at) / 2) {
            fail(kFormat, "record runs past the end of the file", kErrorTruncated);
        }
        if (function == kMetaSetWindowOrg && words >= 5 && !windowOrgSeen) {
            windowOrgSeen = true;
            layout.windowOrgY = in.i16le(); // parameters are stored y first
            layout.windowOrgX = in.i16le();
        }
        layout.maxRecordWords = std::max(layout.maxRecordWords, words);
        in.seek(at + size_t{words} * 2);
        if (function == kMetaEof) {
            break;
        }
    }
    layout.end = in.position();
    return layout;
}

/// A scalable font for the player's text. libwmf looks its fonts up by PostScript name
/// in a folder; we give it the system's default sans-serif face, found through fontconfig,
/// for every name.
struct FontChoice {
    std::string folder;
    std::string file;
};

FontChoice findFont() {
    FontChoice choice;
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr) {
        return choice;
    }
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:style=Regular"));
    if (pattern != nullptr) {
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(config, pattern, &result);
        FcChar8* path = nullptr;
        if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
            const std::string full(reinterpret_cast<const char*>(path));
            const size_t slash = full.rfind('/');
            if (slash != std::string::npos && slash > 0 && slash + 1 < full.size()) {
                choice.folder = full.substr(0, slash);
                choice.file = full.substr(slash + 1);
            }
        }
        if (match != nullptr) {
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    FcConfigDestroy(config);
    return choice;
}

const FontChoice& playerFont() {
    static const FontChoice font = findFont();
    return font;
}

/// Owns a libwmf session; closes the input and frees everything the library allocated.
class WmfSession {
  public:
    WmfSession() = default;
    WmfSession(const WmfSession&) = delete;
    WmfSession& operator=(const WmfSession&) = delete;
    ~WmfSession() {
        if (m_open) {
            wmf_mem_close(m_api);
        }
        if (m_api != nullptr) {
            wmf_api_destroy(m_api);
        }
    }

    void create() {
        const FontChoice& font = playerFont();
        if (font.file.empty()) {
            fail(kFormat, "no font found for the player", kErrorUnsupported);
        }
        // The names libwmf falls back on for every face a metafile may ask for.
        static constexpr std::array<const char*, 13> kStandardFaces = {
            "Times-Roman", "Times-Italic",      "Times-Bold",     "Times-BoldItalic",
            "Helvetica",   "Helvetica-Oblique", "Helvetica-Bold", "Helvetica-BoldOblique",
            "Courier",     "Courier-Oblique",   "Courier-Bold",   "Courier-BoldOblique",
            "Symbol"};
        std::array<wmfMapping, kStandardFaces.size() + 1> faces{};
        for (size_t i = 0; i < kStandardFaces.size(); ++i) {
            faces[i].name = const_cast<char*>(kStandardFaces[i]);
            faces[i].mapping = const_cast<char*>(font.file.c_str());
            faces[i].encoding = FT_ENCODING_UNICODE;
        }
        std::array<char*, 2> folders = {const_cast<char*>(font.folder.c_str()), nullptr};

        wmfAPI_Options options{};
        options.function = wmf_gd_function;
        options.fontdirs = folders.data();
        options.font.ps = faces.data();
        // No reports on stderr, no system or Ghostscript font maps: only the font above.
        const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_FONTDIRS | WMF_OPT_FONTMAP |
                                    WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
        if (wmf_api_create(&m_api, flags, &options) != wmf_E_None || m_api == nullptr) {
            m_api = nullptr;
            fail(kFormat, "player could not start", kErrorUnsupported);
        }
    }

    void open(std::vector<uint8_t>& data) {
        if (wmf_mem_open(m_api, data.data(), static_cast<long>(data.size())) != wmf_E_None) {
            fail(kFormat, "player could not read the data");
        }
        m_open = true;
    }

    wmfAPI* api() const { return m_api; }

  private:
    wmfAPI* m_api = nullptr;
    bool m_open = false;
};

// Asked for an in-memory image (wmf_gd_image), libwmf hands its gd image over to the caller
// at the end of playback but does not export gd's destructor. This frees what gd allocates
// for a true-colour image (see <libwmf/gd/gd.h>): the pixel block, the row table, the
// polygon and line-style scratch, the clip list, and the image itself.
void releaseGdImage(gdImagePtr image) {
    if (image == nullptr) {
        return;
    }
    if (image->pixels != nullptr) {
        for (int y = 0; y < image->sy; ++y) {
            std::free(image->pixels[y]);
        }
        std::free(image->pixels);
    }
    std::free(image->_tpixels);
    std::free(image->tpixels);
    std::free(image->polyInts);
    std::free(image->style);
    if (image->clip != nullptr) {
        std::free(image->clip->list);
        std::free(image->clip);
    }
    std::free(image);
}

using GdImage = std::unique_ptr<gdImage, decltype(&releaseGdImage)>;

bool usable(const wmfD_Rect& box) {
    return std::isfinite(box.TL.x) && std::isfinite(box.TL.y) && std::isfinite(box.BR.x) &&
           std::isfinite(box.BR.y) && box.BR.x > box.TL.x && box.BR.y > box.TL.y;
}

/// The placeable bounding box in screen pixels; 0 along an axis that has no box or
/// whose box comes out under one pixel (that axis falls back, and shows what is drawn).
struct BoxPixels {
    int64_t width = 0;
    int64_t height = 0;
};

BoxPixels boxPixels(const WmfLayout& layout) {
    BoxPixels box;
    if (layout.placeable) {
        box.width = metafile::screenPixels(int64_t{layout.right} - layout.left, layout.unitsPerInch, 0);
        box.height = metafile::screenPixels(int64_t{layout.bottom} - layout.top, layout.unitsPerInch, 0);
    }
    return box;
}

// libwmf reads from a buffer it may not modify through a const pointer; give it a copy
// that ends at the EOF record and whose header agrees with the walk.
std::vector<uint8_t> checkedCopy(Bytes bytes, const WmfLayout& layout) {
    std::vector<uint8_t> data(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(layout.end));
    metafile::putU32le(data, layout.headerAt + 6, static_cast<uint32_t>((layout.end - layout.headerAt) / 2));
    metafile::putU32le(data, layout.headerAt + 12, layout.maxRecordWords);
    return data;
}

// The part of the player's device space (points) that becomes the picture. A placeable
// file shows its bounding box, which the player places relative to the window origin;
// otherwise, and along an axis whose size fell back, the extent of what is drawn. (A box
// a fraction of a pixel wide stretched over 320 pixels would blow glyphs up to sizes the
// player cannot render.)
wmfD_Rect shownPart(const WmfLayout& layout, const BoxPixels& boxPixels, const wmfD_Rect& drawn) {
    wmfD_Rect box = drawn;
    if (layout.placeable) {
        const double scale = kPointsPerInch / layout.unitsPerInch;
        if (boxPixels.width > 0) {
            box.TL.x = static_cast<float>((layout.left - layout.windowOrgX) * scale);
            box.BR.x = static_cast<float>((layout.right - layout.windowOrgX) * scale);
        }
        if (boxPixels.height > 0) {
            box.TL.y = static_cast<float>((layout.top - layout.windowOrgY) * scale);
            box.BR.y = static_cast<float>((layout.bottom - layout.windowOrgY) * scale);
        }
    }
    return box;
}

// The player draws a wide pen's outline in time that grows with its width in pixels (a
// 76-byte file with a pen 45154 units wide took 20 s). A pen twice the picture's diagonal
// wide already covers the whole picture wherever its outline runs inside it, so every
// drawing call gets the pen at most that wide: in the player's units (points), at the
// larger of the two axes' scales, which a squeezed part shown can make huge.
struct PenLimit {
    wmfFunctionReference player{}; // the device's own drawing calls
    double widest = 0;
};
thread_local PenLimit t_penLimit;

template <typename Draw, void (*wmfFunctionReference::*Call)(wmfAPI*, Draw*)>
void drawWithPenLimit(wmfAPI* api, Draw* draw) {
    if (wmfPen* pen = draw->dc != nullptr ? draw->dc->pen : nullptr) {
        const double widest = t_penLimit.widest;
        pen->width = std::clamp(pen->width, -widest, widest);
        pen->height = std::clamp(pen->height, -widest, widest);
    }
    (t_penLimit.player.*Call)(api, draw);
}

void limitPens(wmfAPI* api, const wmfD_Rect& shown, const Picture& picture) {
    auto* calls = static_cast<wmfFunctionReference*>(api->function_reference);
    t_penLimit.player = *calls;
    const double width = picture.width, height = picture.height;
    const double pixelsPerPoint = std::max(width / std::abs(static_cast<double>(shown.BR.x) - shown.TL.x),
                                           height / std::abs(static_cast<double>(shown.BR.y) - shown.TL.y));
    t_penLimit.widest = 2.0 * std::hypot(width, height) / pixelsPerPoint;
    using F = wmfFunctionReference;
    calls->draw_pie = drawWithPenLimit<wmfDrawArc_t, &F::draw_pie>;
    calls->draw_chord = drawWithPenLimit<wmfDrawArc_t, &F::draw_chord>;
    calls->draw_arc = drawWithPenLimit<wmfDrawArc_t, &F::draw_arc>;
    calls->draw_ellipse = drawWithPenLimit<wmfDrawArc_t, &F::draw_ellipse>;
    calls->draw_line = drawWithPenLimit<wmfDrawLine_t, &F::draw_line>;
    calls->poly_line = drawWithPenLimit<wmfPolyLine_t, &F::poly_line>;
    calls->draw_polygon = drawWithPenLimit<wmfPolyLine_t, &F::draw_polygon>;
    calls->draw_polypolygon = drawWithPenLimit<wmfPolyPoly_t, &F::draw_polypolygon>;
    calls->draw_rectangle = drawWithPenLimit<wmfDrawRectangle_t, &F::draw_rectangle>;
    calls->region_frame = drawWithPenLimit<wmfPolyRectangle_t, &F::region_frame>;
}

// Plays the records onto a gd image of the picture's size, then copies its pixels.
void play(WmfSession& session, wmfD_Rect& shown, Picture& picture) {
    wmf_gd_t* device = WMF_GD_GetData(session.api());
    device->type = wmf_gd_image;
    device->width = static_cast<unsigned int>(picture.width);
    device->height = static_cast<unsigned int>(picture.height);
    device->bbox = shown;
    limitPens(session.api(), shown, picture);
    const wmf_error_t played = wmf_play(session.api(), 0, &shown);
    // From here the image, if playback got far enough to hand one over, is ours to free.
    const GdImage image(static_cast<gdImagePtr>(device->gd_image), &releaseGdImage);
    device->gd_image = nullptr;
    if (played != wmf_E_None) {
        fail(kFormat, "damaged records");
    }
    const int* pixels = image != nullptr ? wmf_gd_image_pixels(image.get()) : nullptr;
    if (pixels == nullptr || image->sx != picture.width || image->sy != picture.height) {
        fail(kFormat, "player drew no picture");
    }
    // gd's true-colour pixels are 0x7FRRGGBB with 7 bits of transparency; everything was
    // drawn on white, so the colour alone is the picture.
    const size_t count = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
    uint8_t* out = picture.pixels.data();
    for (size_t i = 0; i < count; ++i) {
        const auto c = static_cast<uint32_t>(pixels[i]);
        out[4 * i] = static_cast<uint8_t>(c);
        out[4 * i + 1] = static_cast<uint8_t>(c >> 8);
        out[4 * i + 2] = static_cast<uint8_t>(c >> 16);
        out[4 * i + 3] = 255;
    }
}

} // namespace

Picture metafile::playWmf(Bytes bytes, const Limits& limits) {
    const WmfLayout layout = walkWmf(bytes);
    const BoxPixels box = boxPixels(layout);
    Picture picture =
        metafile::allocateCanvas(kFormat, box.width > 0 ? box.width : metafile::kFallbackWidth,
                                 box.height > 0 ? box.height : metafile::kFallbackHeight, layout.end, limits);
    std::vector<uint8_t> data = checkedCopy(bytes, layout);
    WmfSession session;
    session.create();
    session.open(data);
    wmfD_Rect drawn{};
    if (wmf_scan(session.api(), 0, &drawn) != wmf_E_None) {
        fail(kFormat, "damaged records");
    }
    wmfD_Rect shown = shownPart(layout, box, drawn);
    if (!usable(shown)) {
        return picture; // nothing drawn: the white canvas is the picture
    }
    play(session, shown, picture);
    return picture;
}

} // namespace decoder
