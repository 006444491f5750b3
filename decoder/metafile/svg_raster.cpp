// SPDX-License-Identifier: GPL-2.0-or-later
// Finds and loads the SVG module (svg_module.cpp) on first use and passes calls on.

#include "svg_module.h"

#include <metafile_player/module_loader.h>
#include <metafile_player/svg_raster.h>

#include <string>

namespace player {
namespace {

constexpr const char* kNoRasteriser =
    "this build draws no EMF: it was built without Qt, whose SVG renderer draws them";

#ifndef SVG_MODULE_FILE
#error "SVG_MODULE_FILE must name the module's file, or be empty in a build without Qt"
#endif

using Loaded = ModuleTable<MinkowskiSvgModule>;

constexpr std::string_view kModuleFile = SVG_MODULE_FILE;

Loaded load() {
    if (kModuleFile.empty()) {
        Loaded none;
        none.problem = kNoRasteriser;
        return none;
    }
    return loadModuleTable<MinkowskiSvgModule>(SVG_MODULE_FILE, "minkowski_svg_module", "the SVG module",
                                               kSvgModuleVersion);
}

// The static is initialised once, even when several threads call at the same time. A failed load
// is kept too, so later calls return the same problem without searching again; only an exception
// from load() leaves it to be retried.
const Loaded& loaded() {
    static const Loaded once = load();
    return once;
}

} // namespace

bool svgRasteriserBuilt() noexcept {
    return !kModuleFile.empty();
}

std::string svgModuleProblem() noexcept {
    try {
        return loaded().problem;
    } catch (...) {
        return "out of memory";
    }
}

bool svgTextAvailable() noexcept {
    const MinkowskiSvgModule* module = loaded().table;
    return module != nullptr && module->textAvailable() != 0;
}

std::string rasteriseSvg(std::string_view svg, const SvgView& view, uint8_t* pixels, int width,
                         int height) noexcept {
    try {
        const Loaded& l = loaded();
        if (l.table == nullptr) {
            return l.problem;
        }
        // The reason comes back through a plain buffer, so one longer than 255 bytes is cut. An
        // untouched or empty buffer becomes the empty string that means success.
        char error[256] = {};
        // The module reads these by position, so the order must stay x, y, width, height.
        const double box[4] = {view.x, view.y, view.width, view.height};
        l.table->rasterise(svg.data(), svg.size(), box, pixels, width, height, error, sizeof error);
        return error;
    } catch (...) {
        return "out of memory";
    }
}

TextSupport::TextSupport(const char* programName) noexcept {
    const MinkowskiSvgModule* module = loaded().table;
    // startText returns 0 when a non-GUI application object already exists, and is not called when
    // text already works. So m_made is true only for the object that created the application.
    if (module != nullptr && module->textAvailable() == 0) {
        m_made = module->startText(programName) != 0;
    }
}

TextSupport::~TextSupport() {
    if (m_made) {
        // m_made can be set only through a non-null table, and loaded() keeps its result, so the
        // table needs no check here.
        loaded().table->stopText();
    }
}

} // namespace player
