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

struct Loaded {
    const MinkowskiMetafileModule* module = nullptr;
    std::string problem;
};

Loaded load() {
    Loaded loaded;
    const player::LoadedModule found =
        player::loadModule(METAFILE_MODULE_FILE, "minkowski_metafile_module", "the metafile module");
    if (found.entry == nullptr) {
        loaded.problem = found.problem;
        return loaded;
    }
    using Entry = const MinkowskiMetafileModule* (*)();
    const MinkowskiMetafileModule* module = reinterpret_cast<Entry>(found.entry)();
    if (module == nullptr || module->version != kMetafileModuleVersion) {
        loaded.problem = "the metafile module is of another version";
        return loaded;
    }
    loaded.module = module;
    return loaded;
}

Picture play(const char* format, int kind, Bytes bytes, const Limits& limits) {
    static const Loaded once = load();
    if (once.module == nullptr) {
        fail(format, once.problem, kErrorUnsupported);
    }
    Picture picture;
    char error[512];
    const int code =
        once.module->play(kind, bytes.data(), bytes.size(), &limits, &picture, error, sizeof error);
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
