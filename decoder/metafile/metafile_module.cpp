// SPDX-License-Identifier: GPL-2.0-or-later
#include "metafile_module.h"

#include "players.h"

#include <decoder/text_exception.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

namespace {

// The text is cut to errorSize - 1 bytes and always terminated: with errorSize 4, "damaged"
// becomes "dam". A size of 0 returns early, before errorSize - 1 could wrap round.
void copyMessage(std::string_view message, char* error, size_t errorSize) {
    if (errorSize == 0) {
        return;
    }
    const size_t n = std::min(message.size(), errorSize - 1);
    // The empty view passed at the start of play has a null data pointer, which memcpy must not be
    // given even for zero bytes.
    if (n > 0) {
        std::memcpy(error, message.data(), n);
    }
    error[n] = '\0';
}

int play(int kind, const uint8_t* bytes, size_t size, const decoder::Limits* limits,
         decoder::Picture* picture, char* error, size_t errorSize) {
    copyMessage({}, error, errorSize);
    // Nothing may leave the module as an exception: it is a C interface.
    try {
        // Any kind other than kMinkowskiWmf is played as an EMF. *picture is assigned only once
        // the player has returned, so a throwing player leaves it as it was.
        const std::span<const uint8_t> file(bytes, size);
        *picture = kind == kMinkowskiWmf ? decoder::metafile::playWmf(file, *limits)
                                         : decoder::metafile::playEmf(file, *limits);
        return 0;
    } catch (const CTextException& e) {
        copyMessage(e.message(), error, errorSize);
        // The caller reads 0 as success, so an exception carrying code 0 is returned as bad data.
        return e.code() != 0 ? e.code() : decoder::kErrorBadData;
    } catch (const std::bad_alloc&) {
        copyMessage("out of memory", error, errorSize);
        return decoder::kErrorNoMemory;
    } catch (const std::exception& e) {
        copyMessage(e.what(), error, errorSize);
        return decoder::kErrorBadData;
    } catch (...) {
        copyMessage("unknown failure", error, errorSize);
        return decoder::kErrorBadData;
    }
}

constexpr MinkowskiMetafileModule kModule{kMetafileModuleVersion, play};

} // namespace

extern "C" __attribute__((visibility("default"))) const MinkowskiMetafileModule* minkowski_metafile_module() {
    return &kModule;
}
