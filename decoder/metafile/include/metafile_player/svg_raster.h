#pragma once
// Rasterises the SVG that the EMF player produces. The only part of the decoder that uses
// Qt (QtSvg and QtGui); it knows nothing of the decoder's types and throws nothing.

#include <cstdint>
#include <string>
#include <string_view>

namespace player {

/// The rectangle of the SVG's user space that is stretched over the whole canvas.
struct SvgView {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

/// Draws `view` of the SVG document `svg` over a width x height canvas of 4-byte pixels
/// (blue, green, red, alpha; rows top to bottom, 4 * width bytes each) that already holds
/// an opaque background. Returns an empty string on success, else a short reason.
///
/// Before drawing, the document is rewritten without DTDs, processing instructions,
/// and images that are not embedded as data: URIs (nothing outside the document is read).
/// Text needs Qt's font database, which exists only under a QGuiApplication: without one,
/// text elements are left out and everything else is drawn.
std::string rasteriseSvg(std::string_view svg, const SvgView& view, uint8_t* pixels, int width,
                         int height) noexcept;

/// True when text in an SVG would be drawn (a QGuiApplication exists).
bool svgTextAvailable() noexcept;

} // namespace player
