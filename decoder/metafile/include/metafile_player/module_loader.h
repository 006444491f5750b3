// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Finds and loads one of the tool set's run-time modules: shared objects that carry the
// parts of the decoder with heavy dependencies (Qt for the EMF player's SVG drawing;
// libwmf, libemf2svg and fontconfig for the metafile players), so that a program pays
// for loading them only when it meets such a file.
//
// A module is looked for in the tool set's own library folder, found from where the
// calling program (or library, or module) lies: for a program in bin/ that is
// ../lib/minkowski-tools/modules (the same relative place in the build tree), then beside
// the caller, then in the installed library folder.

#include <string>

namespace player {

struct LoadedModule {
    void* entry = nullptr; ///< the address of the entry symbol; null when loading failed
    std::string problem;   ///< why it failed, naming the paths tried; empty on success
};

/// Loads the module file (a bare file name such as "minkowski-svg.so") with every symbol
/// resolved now, and returns the address of its entry symbol. A loaded module is never
/// unloaded. `what` names the module in the problem ("the SVG module"). Throws only
/// std::bad_alloc.
LoadedModule loadModule(const char* file, const char* entrySymbol, const char* what);

/// A module whose entry symbol is a function returning its table of entry points, the
/// table's first member its version.
template <typename Table> struct ModuleTable {
    const Table* table = nullptr; ///< null when loading failed
    std::string problem;          ///< why it failed; empty on success
};

/// loadModule, then the table from the entry function, refused unless of the version given.
template <typename Table>
ModuleTable<Table> loadModuleTable(const char* file, const char* entrySymbol, const char* what, int version) {
    ModuleTable<Table> loaded;
    const LoadedModule found = loadModule(file, entrySymbol, what);
    if (found.entry == nullptr) {
        loaded.problem = found.problem;
        return loaded;
    }
    using Entry = const Table* (*)();
    const Table* table = reinterpret_cast<Entry>(found.entry)();
    if (table == nullptr || table->version != version) {
        loaded.problem = std::string(what) + " is of another version";
        return loaded;
    }
    loaded.table = table;
    return loaded;
}

} // namespace player
