// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The C entry points of the SVG module, the one piece of the EMF player that uses Qt.
// It is a shared module loaded on first use (svg_raster.cpp), so that a program that
// never plays an EMF never loads Qt: Qt and its dependencies cost a start-up of about
// 25 ms, more than a whole run of boxdim on a small picture.

#include <cstddef>
#include <cstdint>

extern "C" {

/// Changes whenever an entry point below changes; the loader refuses another version.
inline constexpr int kSvgModuleVersion = 1;

struct MinkowskiSvgModule {
    int version;
    /// As player::rasteriseSvg; the reason for a failure goes into error (error[0] == 0 on
    /// success), cut to errorSize - 1 bytes.
    void (*rasterise)(const char* svg, size_t length, const double view[4], uint8_t* pixels, int width,
                      int height, char* error, size_t errorSize);
    /// As player::svgTextAvailable.
    int (*textAvailable)();
    /// Makes a QGuiApplication on Qt's offscreen platform when there is no application
    /// object yet; returns 1 when text is available afterwards.
    int (*startText)(const char* programName);
    /// Deletes the application object startText made, if any.
    void (*stopText)();
};

/// The one exported symbol of the module.
const MinkowskiSvgModule* minkowski_svg_module();
}
