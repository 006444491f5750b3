// SPDX-License-Identifier: GPL-2.0-or-later
// What the format table gives the places that list formats: the file dialogs' patterns
// and the desktop entry's MIME types, in the table's order.
//
//   ctest --test-dir build -R FormatTable
#include <decoder/decoder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);) {
        parts.push_back(part);
    }
    return parts;
}

} // namespace

TEST(FormatTable, DialogPatternsKeepTheirTextAndOrder) {
    // Both file dialogs show exactly this list.
    EXPECT_EQ(decoder::pictureFilePatterns(), "*.bmp *.dib *.tga *.gif *.tif *.tiff *.pct *.pict *.pic *.jpg "
                                              "*.jpeg *.jpe *.png *.eps *.pcx *.pgm *.wmf *.emf");
}

TEST(FormatTable, MimeTypesAreTheDesktopEntrysInTableOrder) {
    const std::string types = decoder::pictureMimeTypes();
    EXPECT_EQ(types, "image/bmp;image/x-bmp;image/x-tga;image/gif;image/tiff;image/x-pict;image/jpeg;"
                     "image/png;image/x-eps;image/x-pcx;image/vnd.zbrush.pcx;image/x-portable-graymap;"
                     "image/wmf;image/x-wmf;image/emf;image/x-emf;");
    // A desktop entry's list: every type ends in ';', none twice.
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.back(), ';');
    std::vector<std::string> each = split(types, ';');
    std::sort(each.begin(), each.end());
    EXPECT_EQ(std::adjacent_find(each.begin(), each.end()), each.end());
}
