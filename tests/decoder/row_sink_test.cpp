// SPDX-License-Identifier: GPL-2.0-or-later
// The row entry points: every row exactly once, from the top, the same pixels as the
// whole-picture decode; PNG, JPEG and TIFF in strips in bands, never the whole picture at once; failures
// and a sink's own exception come out of the entry point.
//
//   ctest --test-dir build -R RowSink
#include <decoder/decoder.h>
#include <testkit/lib_encoders.h>
#include <testkit/raw_builders.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using decoder::Picture;
using testkit::Bytes;

namespace {

// Keeps every row it is handed, and notes anything out of order.
class Collector final : public decoder::RowSink {
  public:
    void begin(int32_t w, int32_t h) override {
        ++begins;
        width = w;
        height = h;
    }
    void rows(int32_t first, int32_t count, const uint8_t* pixels, size_t rowBytes) override {
        if (begins != 1 || first != done || count <= 0 || first + count > height ||
            rowBytes != static_cast<size_t>(width) * 4) {
            ++faults;
            return;
        }
        ++calls;
        largestBand = std::max(largestBand, static_cast<size_t>(count) * rowBytes);
        kept.insert(kept.end(), pixels, pixels + static_cast<size_t>(count) * rowBytes);
        done += count;
        if (throwAfter > 0 && done >= throwAfter) {
            throw std::runtime_error("sink says stop");
        }
    }
    int begins = 0;
    int calls = 0;
    int faults = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t done = 0;
    int32_t throwAfter = 0;
    size_t largestBand = 0;
    std::vector<uint8_t> kept;
};

std::vector<uint8_t> gradient(size_t count, unsigned step) {
    std::vector<uint8_t> v(count);
    for (size_t i = 0; i < count; ++i) {
        v[i] = static_cast<uint8_t>((i * step + i / 977) % 251);
    }
    return v;
}

// Wide enough that a band of about 1 MiB holds a few hundred rows, tall enough for a
// few bands and a last one that is not full.
constexpr int kWide = 2000;
constexpr int kTall = 700;

Bytes widePng(bool interlace) {
    testkit::PngFixture f;
    f.width = kWide;
    f.height = kTall;
    const std::vector<uint8_t> samples = gradient(size_t{kWide} * kTall * 3, 7);
    f.samples.assign(samples.begin(), samples.end());
    f.interlace = interlace;
    return testkit::pngBytes(f);
}

Bytes wideJpeg(int components) {
    testkit::JpegFixture f;
    f.width = kWide;
    f.height = kTall;
    f.components = components;
    if (components == 4) {
        f.store = testkit::JpegStore::Cmyk;
    }
    f.samples = gradient(size_t{kWide} * kTall * static_cast<size_t>(components), 5);
    f.quality = 90;
    return testkit::jpegBytes(f);
}

Bytes wideTiff(uint32_t rowsPerStrip, uint16_t orientation) {
    testkit::TiffFixture f;
    f.width = kWide;
    f.height = kTall;
    f.rows = gradient(size_t{kWide} * kTall * 3, 3);
    f.rowsPerStrip = rowsPerStrip;
    f.orientation = orientation;
    f.compression = 5;
    return testkit::tiffBytes(f);
}

// Grey of bits bits a sample (photometric 0 white is zero, 1 black is zero), deflate.
Bytes wideGreyTiff(uint16_t bits, uint16_t photometric, uint32_t rowsPerStrip, uint16_t orientation) {
    testkit::TiffFixture f;
    f.width = kWide;
    f.height = kTall;
    f.photometric = photometric;
    f.bitsPerSample = bits;
    f.samplesPerPixel = 1;
    f.rows = gradient(static_cast<size_t>((kWide * bits + 7) / 8) * kTall, 11);
    f.rowsPerStrip = rowsPerStrip;
    f.orientation = orientation;
    f.compression = 8;
    return testkit::tiffBytes(f);
}

struct SinkCase {
    std::string name;
    Bytes bytes;
    bool inBands; // handed over a band at a time, never as a whole
};

void PrintTo(const SinkCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<SinkCase> sinkCases() {
    std::vector<SinkCase> cases;
    for (const testkit::Fixture& f : testkit::validFixtures()) {
        cases.push_back({f.name, f.bytes, false});
    }
    cases.push_back({"png rgb in bands", widePng(false), true});
    cases.push_back({"png interlaced, whole", widePng(true), false});
    cases.push_back({"jpeg colour in bands", wideJpeg(3), true});
    cases.push_back({"jpeg grey in bands", wideJpeg(1), true});
    cases.push_back({"jpeg cmyk in bands", wideJpeg(4), true});
    cases.push_back({"tiff strips of 10 rows in bands", wideTiff(10, 1), true});
    // One strip and bottom-up are read as scanlines where the layout is plain.
    cases.push_back({"tiff one strip in bands", wideTiff(kTall, 1), true});
    cases.push_back({"tiff stored bottom-up in bands", wideTiff(10, 4), true});
    for (const uint16_t bits : {1, 2, 4, 8}) {
        for (const uint16_t photometric : {0, 1}) {
            const std::string name =
                "tiff grey " + std::to_string(bits) + " bits, photometric " + std::to_string(photometric);
            cases.push_back({name + ", one strip", wideGreyTiff(bits, photometric, 0, 1), true});
            cases.push_back({name + ", bottom-up", wideGreyTiff(bits, photometric, 64, 4), true});
        }
    }
    // Mirrored, and tiled: the RGBA reader's, whole.
    cases.push_back({"tiff grey mirrored, whole", wideGreyTiff(8, 1, 0, 2), false});
    return cases;
}

class RowSinkTest : public testing::TestWithParam<SinkCase> {};

TEST_P(RowSinkTest, HandsOverEveryRowOnceWithThePixelsOfTheWholeDecode) {
    const SinkCase& c = GetParam();
    const Picture whole = decoder::decodeBytes(c.bytes);
    Collector sink;
    decoder::decodeBytesRows(c.bytes, {}, sink);
    EXPECT_EQ(sink.begins, 1);
    EXPECT_EQ(sink.faults, 0) << "rows out of order, out of range or before begin";
    EXPECT_EQ(sink.width, whole.width);
    EXPECT_EQ(sink.height, whole.height);
    EXPECT_EQ(sink.done, whole.height);
    EXPECT_TRUE(sink.kept == whole.pixels) << "the rows differ from the whole picture";
    if (c.inBands) {
        EXPECT_GT(sink.calls, 2);
        EXPECT_LE(sink.largestBand, size_t{1} << 21) << "a band far over the decoder's own size";
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RowSinkTest, testing::ValuesIn(sinkCases()));

// (A cut JPEG is not a failure: libjpeg fills the missing rows, as in the whole decode.)
TEST(RowSink, ACutPngFailsAfterItsFirstBands) {
    Bytes bytes = widePng(false);
    bytes.resize(bytes.size() / 2);
    Collector sink;
    EXPECT_THROW(decoder::decodeBytesRows(bytes, {}, sink), CTextException);
    EXPECT_EQ(sink.faults, 0);
    EXPECT_GT(sink.done, 0);
    EXPECT_LT(sink.done, kTall);
}

TEST(RowSink, ASinksOwnExceptionStopsTheDecode) {
    for (const Bytes& bytes : {widePng(false), wideJpeg(3), widePng(true)}) {
        Collector sink;
        sink.throwAfter = 1;
        EXPECT_THROW(decoder::decodeBytesRows(bytes, {}, sink), std::runtime_error);
        EXPECT_LT(sink.done, kTall + 1);
    }
}

TEST(RowSink, LimitsHoldBeforeAnyRow) {
    decoder::Limits limits;
    limits.maxPixels = uint64_t{kWide} * kTall - 1;
    for (const Bytes& bytes : {widePng(false), wideJpeg(3)}) {
        Collector sink;
        try {
            decoder::decodeBytesRows(bytes, limits, sink);
            ADD_FAILURE() << "a picture over the limit was decoded";
        } catch (const CTextException& e) {
            EXPECT_EQ(e.code(), decoder::kErrorTooLarge);
        }
        EXPECT_EQ(sink.begins, 0);
    }
}

} // namespace
