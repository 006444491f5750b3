// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Enhanced metafiles built record by record: a black rectangle and, if asked, text.

#include <testkit/bytes.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

struct EmfRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

/// One EXTTEXTOUTW record: ASCII text drawn at (x, y), each character advanced by
/// advance pixels. A fontHeight other than 0 creates and selects a font "Sans" of that
/// height (a LOGFONTW height: negative for the character height) before the text;
/// with 0 the text is drawn in the player's default font.
struct EmfText {
    int32_t x = 60;
    int32_t y = 30;
    std::string text = "WW";
    uint32_t advance = 10;
    int32_t fontHeight = 0;
};

/// An EMF on a 96 dpi reference device (960 pixels = 254 mm) with frame in 0.01 mm,
/// filling the device rectangle rectangle black with no outline, then drawing texts.
Bytes emfBytes(EmfRect frame, EmfRect rectangle, const std::vector<EmfText>& texts = {});

} // namespace testkit
