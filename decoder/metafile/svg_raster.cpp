// Finds and loads the SVG module (svg_module.cpp) on first use and passes calls on.

#include "svg_module.h"

#include <metafile_player/svg_raster.h>

#include <array>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace player {
namespace {

#ifndef SVG_MODULE_FILE
#error "SVG_MODULE_FILE must name the module's file"
#endif

struct Loaded {
    const MinkowskiSvgModule* module = nullptr;
    std::string problem;
};

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The places to look, most specific first: relative to the object this code is linked
// into (a program, a test, the Python module), then the installed folder.
std::array<std::string, 3> candidates() {
    std::string self;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&candidates), &info) != 0 && info.dli_fname != nullptr) {
        self = folderOf(info.dli_fname);
    }
    if (self.empty() || self == ".") {
        // dladdr names the main program as it was started (possibly a bare name).
        char exe[4096];
        const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (length > 0) {
            self = folderOf(std::string(exe, static_cast<size_t>(length)));
        }
    }
    return {self + "/" SVG_MODULE_FROM_BIN "/" SVG_MODULE_FILE, self + "/" SVG_MODULE_FILE,
            SVG_MODULE_INSTALLED_DIR "/" SVG_MODULE_FILE};
}

Loaded load() {
    Loaded loaded;
    std::string tried;
    for (const std::string& path : candidates()) {
        // Never unloaded: Qt does not expect to leave a process before it ends.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            tried += tried.empty() ? path : ", " + path;
            continue;
        }
        using Entry = const MinkowskiSvgModule* (*)();
        const auto entry = reinterpret_cast<Entry>(::dlsym(handle, "minkowski_svg_module"));
        const MinkowskiSvgModule* module = entry != nullptr ? entry() : nullptr;
        if (module == nullptr || module->version != kSvgModuleVersion) {
            loaded.problem = "the SVG module " + path + " is of another version";
            return loaded;
        }
        loaded.module = module;
        return loaded;
    }
    loaded.problem = "the SVG module is missing (looked for " + tried + ")";
    return loaded;
}

const Loaded& loaded() {
    static const Loaded once = load();
    return once;
}

} // namespace

std::string svgModuleProblem() noexcept {
    try {
        return loaded().problem;
    } catch (...) {
        return "out of memory";
    }
}

bool svgTextAvailable() noexcept {
    const MinkowskiSvgModule* module = loaded().module;
    return module != nullptr && module->textAvailable() != 0;
}

std::string rasteriseSvg(std::string_view svg, const SvgView& view, uint8_t* pixels, int width,
                         int height) noexcept {
    try {
        const Loaded& l = loaded();
        if (l.module == nullptr) {
            return l.problem;
        }
        char error[256] = {};
        const double box[4] = {view.x, view.y, view.width, view.height};
        l.module->rasterise(svg.data(), svg.size(), box, pixels, width, height, error, sizeof error);
        return error;
    } catch (...) {
        return "out of memory";
    }
}

TextSupport::TextSupport(const char* programName) noexcept {
    const MinkowskiSvgModule* module = loaded().module;
    if (module != nullptr && module->textAvailable() == 0) {
        m_made = module->startText(programName) != 0;
    }
}

TextSupport::~TextSupport() {
    if (m_made) {
        loaded().module->stopText();
    }
}

} // namespace player
