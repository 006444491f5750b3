// SPDX-License-Identifier: GPL-2.0-or-later
// A process that holds Qt Charts (GPL-3+) never loads the metafile module, whose EMF player
// links libemf2svg (GPL-2 only): the decoder refuses the metafile instead. This program
// links Qt Charts, as dimform does through its plot window.
#include <decoder/decoder.h>
#include <decoder/text_exception.h>
#include <testkit/metafiles.h>

#include <QLineSeries>

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <string>

namespace {

bool mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(library) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST(MetafileBesideQtCharts, IsRefusedAndNoPlayerIsLoaded) {
    // Qt Charts is really in the process (a symbol of it is used, so the linker keeps it).
    ASSERT_NE(QLineSeries::staticMetaObject.className(), nullptr);
    ASSERT_TRUE(mapped("/libQt6Charts.so"));

    const testkit::Bytes emf = testkit::emfBytes({0, 0, 3000, 2000}, {200, 200, 900, 700});
    // Refused every time, not only first, and a WMF too: both players are in the module.
    for (const decoder::Format format : {decoder::Format::Emf, decoder::Format::Emf, decoder::Format::Wmf}) {
        try {
            decoder::decodeBytes(emf, format, {});
            FAIL() << "a metafile was decoded in a process with Qt Charts";
        } catch (const CTextException& error) {
            EXPECT_EQ(error.code(), decoder::kErrorUnsupported);
            EXPECT_NE(std::string(error.message()).find("Qt Charts"), std::string::npos) << error.message();
        }
    }
    EXPECT_FALSE(mapped("minkowski-metafile.so"));
    EXPECT_FALSE(mapped("libemf2svg"));
    EXPECT_FALSE(mapped("libuemf"));
}
