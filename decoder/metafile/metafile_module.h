// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The C entry point of the metafile module, which carries the WMF and EMF players with
// libwmf, libemf2svg and fontconfig. It is loaded on first use (metafile_loader.cpp), so
// that a program that never reads a metafile never loads those libraries: they and what
// they pull in (X11, freetype) cost about 6 ms at every start, a tenth of boxdim's run on
// a 4096 x 4096 picture.
//
// The module is built with the decoder, from the same headers; the version below guards
// against a module left from another build.

#include <decoder/picture.h>

#include <cstddef>
#include <cstdint>

extern "C" {

/// Changes whenever an entry point below or a type it passes changes.
inline constexpr int kMetafileModuleVersion = 1;

enum MinkowskiMetafileKind { kMinkowskiWmf = 0, kMinkowskiEmf = 1 };

struct MinkowskiMetafileModule {
    int version;
    /// Plays the file (kind: a MinkowskiMetafileKind) into *picture. Returns 0 on
    /// success, else the decoder's error code with its message in error (cut to
    /// errorSize - 1 bytes).
    int (*play)(int kind, const uint8_t* bytes, size_t size, const decoder::Limits* limits,
                decoder::Picture* picture, char* error, size_t errorSize);
};

/// The one exported symbol of the module.
const MinkowskiMetafileModule* minkowski_metafile_module();
}
