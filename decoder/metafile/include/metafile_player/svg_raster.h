// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Rasterises the SVG that the EMF player produces. The only part of the decoder that uses
// Qt (QtSvg and QtGui); it knows nothing of the decoder's types and throws nothing.
//
// The drawing itself lives in a shared module loaded on the first call, so that programs
// which never meet an EMF never load Qt. The module is looked for in the tool set's own
// library folder, found from where the calling program (or library) lies: for a program
// in bin/ that is ../lib/minkowski-tools/modules (the same relative place in the build
// tree),
// then beside the caller, then in the installed library folder.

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

/// False in a build made without Qt (configured with BUILD_GUI=OFF where Qt was not
/// found): it has no SVG module, and no EMF can be drawn.
bool svgRasteriserBuilt() noexcept;

/// Empty when the module is loaded (loading it if need be), else why it cannot be.
std::string svgModuleProblem() noexcept;

/// For a program without Qt of its own that wants the same pixels from an EMF as a Qt
/// program: while it lives, a QGuiApplication on Qt's offscreen platform exists (made
/// here unless the program already has an application object), so text is drawn. Make
/// it on the main thread before any decode starts, and keep it until the decodes end.
class TextSupport {
  public:
    explicit TextSupport(const char* programName) noexcept;
    ~TextSupport();
    TextSupport(const TextSupport&) = delete;
    TextSupport& operator=(const TextSupport&) = delete;

  private:
    bool m_made = false;
};

} // namespace player
