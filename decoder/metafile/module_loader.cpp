// SPDX-License-Identifier: GPL-2.0-or-later
#include <metafile_player/module_loader.h>

#include <array>
#include <dlfcn.h>
#include <unistd.h>

#ifndef MODULES_FROM_BIN
#error "MODULES_FROM_BIN must give the modules' folder relative to the programs' folder"
#endif
#ifndef MODULES_INSTALLED_DIR
#error "MODULES_INSTALLED_DIR must give the installed modules' folder"
#endif

namespace player {
namespace {

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The places to look, most specific first: relative to the object this code is linked
// into (a program, a test, the Python module, another module), then the installed folder.
std::array<std::string, 3> candidates(const std::string& file) {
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
    return {self + "/" MODULES_FROM_BIN "/" + file, self + "/" + file, MODULES_INSTALLED_DIR "/" + file};
}

} // namespace

LoadedModule loadModule(const char* file, const char* entrySymbol, const char* what) {
    LoadedModule loaded;
    std::string tried;
    for (const std::string& path : candidates(file)) {
        // Never unloaded: Qt does not expect to leave a process before it ends, and the
        // players' libraries keep state of their own.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            tried += tried.empty() ? path : ", " + path;
            continue;
        }
        loaded.entry = ::dlsym(handle, entrySymbol);
        if (loaded.entry == nullptr) {
            loaded.problem = std::string(what) + " " + path + " has no entry point";
        }
        return loaded;
    }
    loaded.problem = std::string(what) + " is missing (looked for " + tried + ")";
    return loaded;
}

} // namespace player
