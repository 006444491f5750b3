// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The WMF and EMF players. They live in the metafile module (metafile_module.cpp), with
// the libraries they need; the decoder reaches them through metafile_loader.cpp.

#include <decoder/picture.h>

#include <cstdint>
#include <span>

namespace decoder::metafile {

/// Each plays the whole file onto a white canvas of its own size, or throws
/// CTextException, as the other decoders do.
Picture playWmf(std::span<const uint8_t> bytes, const Limits& limits);
Picture playEmf(std::span<const uint8_t> bytes, const Limits& limits);

} // namespace decoder::metafile
