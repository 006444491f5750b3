// SPDX-License-Identifier: GPL-2.0-or-later
// decodeWmf and decodeEmf: hand the file to the metafile module, loaded on first use
// (metafile/metafile_module.h says why it is a module).
#include "checks.h"
#include "formats.h"
#include "metafile_module.h"

#include <metafile_player/module_loader.h>

#include <decoder/text_exception.h>

#include <fstream>
#include <new>
#include <string>

#ifndef METAFILE_MODULE_FILE
#error "METAFILE_MODULE_FILE must name the module's file"
#endif

namespace decoder {
namespace {

// True when Qt Charts is mapped into this process. The metafile module links libemf2svg,
// which is GPL-2 only, and Qt Charts is GPL-3+: no process may hold both, so a program
// with Qt Charts (dimform, with its plot window) has its metafiles converted by another
// process; it decodes raster pictures itself. This is the check behind that rule, should a
// caller forget it. A process whose
// maps cannot be read is taken to have none.
bool qtChartsLoaded() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/libQt6Charts.so") != std::string::npos) {
            return true;
        }
    }
    return false;
}

player::ModuleTable<MinkowskiMetafileModule> loadPlayers() {
    if (qtChartsLoaded()) {
        player::ModuleTable<MinkowskiMetafileModule> refused;
        refused.problem = "the metafile module is not loaded beside Qt Charts (its EMF player's libemf2svg "
                          "is GPL-2 only, Qt Charts GPL-3+): convert the picture with dotgrab";
        return refused;
    }
    return player::loadModuleTable<MinkowskiMetafileModule>(METAFILE_MODULE_FILE, "minkowski_metafile_module",
                                                            "the metafile module", kMetafileModuleVersion);
}

Picture play(const char* format, int kind, Bytes bytes, const Limits& limits) {
    static const player::ModuleTable<MinkowskiMetafileModule> once = loadPlayers();
    if (once.table == nullptr) {
        fail(format, once.problem, kErrorUnsupported);
    }
    Picture picture;
    char error[512];
    const int code =
        once.table->play(kind, bytes.data(), bytes.size(), &limits, &picture, error, sizeof error);
    if (code == kErrorNoMemory) {
        throw std::bad_alloc(); // reported as every decoder's shortage is
    }
    if (code != 0) {
        // The module's message already names the format, as every decoder's does.
        throw CTextException(code, error);
    }
    return picture;
}

} // namespace

void decodeWmf(Bytes bytes, const Limits& limits, RowOutput& output) {
    output.whole(play("wmf", kMinkowskiWmf, bytes, limits));
}

void decodeEmf(Bytes bytes, const Limits& limits, RowOutput& output) {
    output.whole(play("emf", kMinkowskiEmf, bytes, limits));
}

} // namespace decoder
