// decodeWmf and decodeEmf: hand the file to the metafile module, loaded on first use
// (metafile/metafile_module.h says why it is a module).
#include "checks.h"
#include "formats.h"
#include "metafile_module.h"

#include <metafile_player/module_loader.h>

#include <decoder/text_exception.h>

#include <new>
#include <string>

#ifndef METAFILE_MODULE_FILE
#error "METAFILE_MODULE_FILE must name the module's file"
#endif

namespace decoder {
namespace {

Picture play(const char* format, int kind, Bytes bytes, const Limits& limits) {
    static const player::ModuleTable<MinkowskiMetafileModule> once =
        player::loadModuleTable<MinkowskiMetafileModule>(METAFILE_MODULE_FILE, "minkowski_metafile_module",
                                                         "the metafile module", kMetafileModuleVersion);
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

Picture decodeWmf(Bytes bytes, const Limits& limits) {
    return play("wmf", kMinkowskiWmf, bytes, limits);
}

Picture decodeEmf(Bytes bytes, const Limits& limits) {
    return play("emf", kMinkowskiEmf, bytes, limits);
}

} // namespace decoder
