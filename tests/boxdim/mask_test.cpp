// SPDX-License-Identifier: GPL-2.0-or-later
// The bit mask, its pixel rules and its box counts against the engine's counter on the
// same pixels as points. Run by hand: build/tests/boxdim_mask_test
#include <boxdim/mask.h>
#include <boxdim/report.h>
#include <measure/measurement.h>

#include <decoder/picture.h>
#include <engine/box_count.h>

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using boxdim::BitMask;
using boxdim::MaskCounter;

struct SparseMask {
    BitMask mask;
    std::vector<engine::PixelCoord> pixels;
};

SparseMask randomMask(int32_t width, int32_t height, double density, unsigned seed) {
    SparseMask m{BitMask(width, height), {}};
    std::mt19937 random(seed);
    std::bernoulli_distribution on(density);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            if (on(random)) {
                m.mask.set(x, y);
                m.pixels.push_back({x, y});
            }
        }
    }
    return m;
}

std::vector<int64_t> engineCounts(const std::vector<engine::PixelCoord>& pixels,
                                  const std::vector<double>& sides) {
    const engine::BoxCounter counter{std::span<const engine::PixelCoord>(pixels)};
    std::vector<int64_t> counts;
    for (const engine::SideCount& c : engine::countBoxes(counter, sides, counter.minimum())) {
        counts.push_back(c.boxes);
    }
    return counts;
}

// Sides around and past 2048 are where the engine's snapping moves box edges (a pixel at
// 2047 from the origin lands in box 1 at side 2048), and sides that are not powers of two
// put box edges between pixels.
TEST(MaskCounter, EqualsEngineCountsOnTheSamePixels) {
    const std::vector<double> sides{1, 2, 3, 0.5, 0.7, 1.5, 4, 7, 8, 16, 32, 64, 100.25, 128, 256, 512, 1000,
                                    1024, 1023.9, 2047, 2048, 2049, 3000, 4096, 6143.5, 8192, 16384, 1e9,
                                    // Quotients past 2^63, where every pixel keeps a box of its
                                    // own, and past the largest double, where they all share one;
                                    // between, quotients whose 1024-fold is past it.
                                    1e-12, 1e-20, 3e-300, 1e-305, 2e-306, 5e-307, 1e-310, 4.9e-324};
    struct Case {
        const char* name;
        int32_t width, height;
        double density;
    };
    const Case cases[] = {
        {"dense small", 70, 50, 0.5}, {"wide sparse", 9000, 6, 0.01},        {"tall sparse", 5, 9000, 0.01},
        {"one pixel", 3, 3, 0.0},     {"square sparse", 4500, 4500, 0.0005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SparseMask m = randomMask(c.width, c.height, c.density, 7);
        if (m.pixels.empty()) {
            m.mask.set(2, 1);
            m.pixels.push_back({2, 1});
        }
        const MaskCounter counter(m.mask);
        EXPECT_EQ(counter.points(), static_cast<int64_t>(m.pixels.size()));
        const std::vector<int64_t> want = engineCounts(m.pixels, sides);
        for (size_t i = 0; i < sides.size(); ++i) {
            EXPECT_EQ(counter.count(sides[i]), want[i]) << "side " << sides[i];
        }
    }
}

TEST(MaskCounter, EmptyMaskHasNoPointsAndNoBoxes) {
    const BitMask mask(100, 10);
    const MaskCounter counter(mask);
    EXPECT_EQ(counter.points(), 0);
    EXPECT_EQ(counter.count(1), 0);
}

decoder::Picture pictureOf(const std::vector<std::array<uint8_t, 3>>& rgb) {
    decoder::Picture p = decoder::Picture::allocate(static_cast<int64_t>(rgb.size()), 1, {});
    for (size_t x = 0; x < rgb.size(); ++x) {
        uint8_t* q = p.row(0) + 4 * x;
        q[0] = rgb[x][2];
        q[1] = rgb[x][1];
        q[2] = rgb[x][0];
    }
    return p;
}

TEST(PixelRules, ChooseThePixelsTheyName) {
    // Grey values: white 255, black 0, (100, 100, 100) 100, pure red round(76.245) = 76,
    // (254, 255, 255) round(254.299) = 254.
    const decoder::Picture picture =
        pictureOf({{255, 255, 255}, {0, 0, 0}, {100, 100, 100}, {255, 0, 0}, {254, 255, 255}});
    struct Case {
        const char* name;
        boxdim::PixelChoice choice;
        std::vector<bool> counted;
    };
    using boxdim::PixelRule;
    const Case cases[] = {
        {"not white", {PixelRule::NotWhite, 0, false}, {false, true, true, true, true}},
        {"not black", {PixelRule::NotWhite, 0, true}, {true, false, true, true, true}},
        {"grey < 100", {PixelRule::Threshold, 100, false}, {false, true, false, true, false}},
        {"grey < 101", {PixelRule::Threshold, 101, false}, {false, true, true, true, false}},
        {"grey >= 100", {PixelRule::Threshold, 100, true}, {true, false, true, false, true}},
        {"grey < 256", {PixelRule::Threshold, 256, false}, {true, true, true, true, true}},
        {"grey < 1", {PixelRule::Threshold, 1, false}, {false, true, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitMask mask(picture.width, 1);
        boxdim::fillMask(mask, picture, c.choice, 0, 1);
        for (int32_t x = 0; x < picture.width; ++x) {
            EXPECT_EQ(mask.at(x, 0), c.counted[static_cast<size_t>(x)]) << "pixel " << x;
        }
    }
}

// Rows wide enough for the packing that takes many pixels at a time, and a tail after
// them: every pixel must be judged by its colour bytes alone, whatever its alpha.
TEST(PixelRules, WideRowsAgreeWithThePixelByPixelRule) {
    constexpr int32_t kWidth = 64 * 2 + 37;
    decoder::Picture picture;
    picture.width = kWidth;
    picture.height = 2;
    picture.pixels.resize(picture.rowBytes() * 2);
    const uint8_t values[] = {0, 1, 254, 255};
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        // A pattern that is not periodic in 4 bytes, so every channel meets every value.
        picture.pixels[i] = values[(i * 7 + i / 5) % 4];
    }
    for (int32_t x = 0; x < kWidth; x += 9) { // some pure white and pure black pixels too
        std::fill_n(picture.row(x % 2) + 4 * x, 3, uint8_t{255});
        std::fill_n(picture.row((x + 1) % 2) + 4 * x, 3, uint8_t{0});
    }
    for (const bool invert : {false, true}) {
        SCOPED_TRACE(invert ? "not black" : "not white");
        BitMask mask(kWidth, 2);
        boxdim::fillMask(mask, picture, {boxdim::PixelRule::NotWhite, 0, invert}, 0, 2);
        for (int32_t y = 0; y < 2; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                const uint8_t* q = picture.row(y) + 4 * x;
                const bool counted = invert ? (q[0] | q[1] | q[2]) != 0 : (q[0] & q[1] & q[2]) != 255;
                ASSERT_EQ(mask.at(x, y), counted) << "pixel " << x << ", " << y;
            }
        }
    }
}

// Grey rows (one byte a pixel, as the decoder hands over grey pictures) must give the bits
// of the same rows widened to blue, green, red and alpha, under every rule.
TEST(PixelRules, GreyRowsAgreeWithTheirWideForm) {
    constexpr int32_t kWidth = 64 * 3 + 21;
    std::vector<uint8_t> grey(kWidth * 2);
    for (size_t i = 0; i < grey.size(); ++i) {
        grey[i] = static_cast<uint8_t>(i % 7 == 0 ? 255 : i % 11 == 0 ? 0 : (i * 37) % 256);
    }
    decoder::Picture wide;
    wide.width = kWidth;
    wide.height = 2;
    wide.pixels.resize(wide.rowBytes() * 2);
    for (size_t i = 0; i < grey.size(); ++i) {
        std::fill_n(wide.pixels.data() + 4 * i, 3, grey[i]);
        wide.pixels[4 * i + 3] = 255;
    }
    using boxdim::PixelRule;
    for (const bool invert : {false, true}) {
        for (const boxdim::PixelChoice& choice : {boxdim::PixelChoice{PixelRule::NotWhite, 0, invert},
                                                  boxdim::PixelChoice{PixelRule::Threshold, 1, invert},
                                                  boxdim::PixelChoice{PixelRule::Threshold, 100, invert},
                                                  boxdim::PixelChoice{PixelRule::Threshold, 255, invert},
                                                  boxdim::PixelChoice{PixelRule::Threshold, 256, invert}}) {
            SCOPED_TRACE(boxdim::describeRule(choice));
            BitMask fromGrey(kWidth, 2);
            BitMask fromWide(kWidth, 2);
            boxdim::fillMaskGreyBand(fromGrey, grey.data(), kWidth, choice, 0, 2);
            boxdim::fillMask(fromWide, wide, choice, 0, 2);
            for (int32_t y = 0; y < 2; ++y) {
                for (int32_t x = 0; x < kWidth; ++x) {
                    ASSERT_EQ(fromGrey.at(x, y), fromWide.at(x, y)) << "pixel " << x << ", " << y;
                }
            }
        }
    }
}

TEST(PixelRules, GreyValueRoundsHalvesUp) {
    EXPECT_EQ(boxdim::greyValue(255, 0, 0), 76);  // 76.245
    EXPECT_EQ(boxdim::greyValue(0, 255, 0), 150); // 149.685
    EXPECT_EQ(boxdim::greyValue(0, 0, 255), 29);  // 29.07
    EXPECT_EQ(boxdim::greyValue(255, 255, 255), 255);
    EXPECT_EQ(boxdim::greyValue(0, 0, 5), 1); // 0.57
    // 0.114 * 250 = 28.5 exactly: halves round up, whatever the binary rounding of 0.114.
    EXPECT_EQ(boxdim::greyValue(0, 0, 250), 29);
}

TEST(Otsu, SplitsTwoClustersBetweenThem) {
    std::array<uint64_t, 256> histogram{};
    histogram[20] = 100;
    histogram[30] = 50;
    histogram[200] = 300;
    histogram[220] = 10;
    const int t = boxdim::otsuThreshold(histogram);
    EXPECT_GT(t, 30);
    EXPECT_LE(t, 200);
    std::array<uint64_t, 256> single{};
    single[77] = 5;
    EXPECT_EQ(boxdim::otsuThreshold(single), 78);
}

TEST(Series, FactorAndEndRule) {
    measure::MeasureOptions options;
    options.eps = 1;
    options.factor = 3;
    std::vector<double> seen;
    const auto passes = measure::countSeries(options, [&](double side) {
        seen.push_back(side);
        return side < 20 ? int64_t{10} : int64_t{1};
    });
    EXPECT_EQ(seen, (std::vector<double>{1, 3, 9, 27}));
    ASSERT_EQ(passes.size(), 4u);
    EXPECT_EQ(passes.back().boxes, 1);
}

TEST(Numbers, ShortestTextReadsBackToTheSameDouble) {
    std::mt19937_64 random(3);
    for (int i = 0; i < 1000; ++i) {
        const uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) {
            continue;
        }
        const std::string text = boxdim::shortestNumber(value);
        double back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(back, value) << text;
    }
    EXPECT_EQ(boxdim::shortestNumber(0.1), "0.1");
    EXPECT_EQ(boxdim::shortestNumber(1024), "1024");
}

} // namespace
