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

TEST(FormatTable, PictureExtensionIsTheLastOneInAnyCase) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"photo.png", true},      {"/pics/PHOTO.JpE", true},
        {"scan.tiff", true},      {".bmp", true},
        {"maps.wmf", true},       {"a.tar.gz", false},
        {"points.txt", false},    {"noextension", false},
        {"photo.", false},        {"image.ppm", false},
        {"photo.png.txt", false}, {"/pics.png/list", false}, // the dot is in a folder's name
    };
    for (const auto& [path, want] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(decoder::hasPictureExtension(path), want);
    }
    // Every pattern the dialogs offer names a picture.
    for (const std::string& pattern : split(decoder::pictureFilePatterns(), ' ')) {
        SCOPED_TRACE(pattern);
        EXPECT_TRUE(decoder::hasPictureExtension("name" + pattern.substr(1)));
    }
}
