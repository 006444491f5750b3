// SPDX-License-Identifier: GPL-2.0-or-later
// The EMF player's SVG rasteriser on its own: what it draws, what it refuses, and that
// it reads no files and prints nothing.
//
//   ctest --test-dir build -R SvgRaster --output-on-failure
//   build/tests/decoder_svg_raster_test

#include <metafile_player/svg_raster.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A 1 x 1 black 24-bit BMP.
const Bytes kBlackBmp = {'B', 'M', 58, 0, 0, 0, 0, 0, 0,  0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0,
                         0,   0,   1,  0, 0, 0, 1, 0, 24, 0, 0,  0, 0, 0, 4,  0, 0, 0, 0, 0,
                         0,   0,   0,  0, 0, 0, 0, 0, 0,  0, 0,  0, 0, 0, 0,  0, 0, 0};
// Embedded in the document as a data URI, while the bytes of kBlackBmp go to disk for the
// references that must not be followed.
const char* kBlackBmpBase64 =
    "Qk06AAAAAAAAADYAAAAoAAAAAQAAAAEAAAABABgAAAAAAAQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";

// The buffer starts as opaque white, so whatever is not drawn stays 255. The document and the view
// are both 8 x 8; size changes only the output's resolution. An error is recorded as a test
// failure, but the pixels are still returned.
std::vector<uint8_t> rasterise(const std::string& body, int size = 8) {
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
        "width=\"8\" height=\"8\">" +
        body + "</svg>";
    std::vector<uint8_t> pixels(static_cast<size_t>(size) * size * 4, 255);
    const std::string error = player::rasteriseSvg(svg, {0, 0, 8, 8}, pixels.data(), size, size);
    EXPECT_EQ(error, "");
    return pixels;
}

// Alpha is compared too, so a pixel that became transparent also counts as drawn.
bool allWhite(const std::vector<uint8_t>& pixels) {
    for (uint8_t v : pixels) {
        if (v != 255) {
            return false;
        }
    }
    return true;
}

TEST(SvgRaster, DrawsEmbeddedImagesButReadsNoFiles) {
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "metafile_test_black.bmp";
    {
        // The inner scope closes the stream before anything is rasterised. With the bytes still
        // unwritten, the white results below would prove nothing.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(kBlackBmp.data()),
                  static_cast<std::streamsize>(kBlackBmp.size()));
    }
    const std::string place = "x=\"0\" y=\"0\" width=\"8\" height=\"8\" ";
    // The control case: black must appear here, or the white results below could just mean that
    // BMP images are never drawn.
    EXPECT_FALSE(allWhite(
        rasterise("<image " + place + "xlink:href=\"data:image/bmp;base64," + kBlackBmpBase64 + "\"/>")))
        << "an embedded image is drawn";
    // A bare path, a file URL and the href without a prefix must all be ignored, and without an
    // error, since rasterise expects an empty one.
    EXPECT_TRUE(allWhite(rasterise("<image " + place + "xlink:href=\"" + file.string() + "\"/>")));
    EXPECT_TRUE(allWhite(rasterise("<image " + place + "xlink:href=\"file://" + file.string() + "\"/>")));
    EXPECT_TRUE(allWhite(rasterise("<image " + place + "href=\"" + file.string() + "\"/>")));
    std::filesystem::remove(file);
}

TEST(SvgRaster, FlawedDocumentsLeaveStderrQuiet) {
    // Qt sends its messages elsewhere when stderr is a pipe (as under ctest); make it write
    // them to stderr, where a warning would show up.
    setenv("QT_FORCE_STDERR_LOGGING", "1", 1);
    testing::internal::CaptureStderr();
    // X is not a path command, so the parser stops there, after the line to 8 8 has been read.
    const std::vector<uint8_t> pixels =
        rasterise("<path d=\"M 0 0 L 8 8 X 5 5\" stroke=\"black\" stroke-width=\"2\"/>");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(allWhite(pixels)) << "the valid part of the path is still drawn";
}

TEST(SvgRaster, RefusesMalformedSvgAndEmptyViews) {
    std::vector<uint8_t> pixels(4 * 4 * 4, 255);
    EXPECT_NE(player::rasteriseSvg("<svg><rect", {0, 0, 4, 4}, pixels.data(), 4, 4), "");
    EXPECT_NE(player::rasteriseSvg("not xml at all", {0, 0, 4, 4}, pixels.data(), 4, 4), "");
    // This document is well formed; the view's zero width is what gets refused.
    EXPECT_NE(player::rasteriseSvg("<svg xmlns=\"http://www.w3.org/2000/svg\"/>", {0, 0, 0, 4}, pixels.data(),
                                   4, 4),
              "");
    // The three calls share one buffer, so this catches a failed call that painted anything.
    EXPECT_TRUE(allWhite(pixels));
}

} // namespace
