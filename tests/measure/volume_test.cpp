// SPDX-License-Identifier: GPL-2.0-or-later
// Volumes: the mask counter's 3-D counts and masses against the engine's counter on the
// voxels as points (column, row, slice), 3-D lacunarity against a direct count, the slice
// order of a stack, the raw layout, and each kind of input with its errors.
// Run by hand: build/tests/measure_volume_test
#include <measure/mask_counter.h>
#include <measure/point_counter.h>
#include <measure/volume.h>
#include <testkit/files.h>
#include <testkit/lib_encoders.h>

#include <decoder/decoder.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using measure::BitMask;
using measure::MaskCounter;
using measure::VolumeError;
using measure::VolumeSource;

// Checks the 3-D side of measure by getting the same result a second, independent way: box counts
// and masses from the point counter, lacunarity from a brute-force sum, decoded voxels from one
// grey formula. The counter tests build their masks in memory, the random ones from fixed seeds.
// The later tests write TIFF and raw fixtures into a temporary directory and then decode or
// measure them. Masks, pages and raw bytes are all filled with x running fastest, then y, then z.
struct RandomVolume {
    BitMask mask;
    std::vector<double> points; // x, y, z of each set voxel
};

// One draw decides both the mask bit and the point, so the two forms describe the same set by
// construction. The seed is a parameter, which lets a failing case be run again on the same
// voxels.
RandomVolume randomVolume(int32_t w, int32_t h, int32_t d, double density, unsigned seed) {
    RandomVolume v{BitMask(w, h, d), {}};
    std::mt19937 random(seed);
    std::bernoulli_distribution on(density);
    for (int32_t z = 0; z < d; ++z) {
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                if (on(random)) {
                    v.mask.set(x, y, z);
                    v.points.insert(v.points.end(), {double(x), double(y), double(z)});
                }
            }
        }
    }
    return v;
}

// Sides where box edges fall between voxels, on them, past the set, and where the snapping
// moves them (around 2048); and grid origins moved along each axis.
TEST(VolumeCounter, EqualsEngineCountsAndMassesOnTheVoxelsAsPoints) {
    const std::vector<double> sides{0.5, 1,  1.5,  2,  3,   4,    5.5,  7,    8,
                                    13,  16, 33.3, 64, 100, 2047, 2048, 2049, 1e9};
    struct Case {
        const char* name;
        int32_t w, h, d;
        double density;
    };
    const Case cases[] = {
        {"dense cube", 20, 20, 20, 0.4}, {"wide rows", 150, 7, 9, 0.05}, {"many slices", 6, 5, 140, 0.08},
        {"sparse", 70, 65, 60, 0.002},   {"one slice", 40, 30, 1, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RandomVolume v = randomVolume(c.w, c.h, c.d, c.density, 11);
        // Three doubles stand for one voxel, hence size / 3 rows of 3 columns.
        const measure::PointTable table(v.points.data(), v.points.size() / 3, 3);
        const measure::PointCounter engine(table);
        // The 3 is passed explicitly because the "one slice" case has depth 1 and must still
        // report three dimensions below.
        const MaskCounter counter(v.mask, 3);
        ASSERT_EQ(counter.points(), static_cast<int64_t>(v.points.size() / 3));
        EXPECT_EQ(counter.dimensions(), 3u);
        // Both scratch objects live outside the loop over sides and are reused from one side to
        // the next, so a count that depended on leftovers from an earlier side would differ from
        // the engine's.
        measure::CountScratch scratch;
        measure::MaskScratch maskScratch;
        std::vector<measure::GridShift> shifts;
        // The offsets are kept as fractions of a side, because the sides run from 0.5 to 1e9 and
        // the same six grid positions are wanted at each of them.
        for (unsigned i = 0; i < 6; ++i) {
            const std::vector<double> f = measure::offsetFractions(i, 3);
            shifts.push_back({f[0], f[1], f[2]});
        }
        for (const double side : sides) {
            SCOPED_TRACE(side);
            std::vector<measure::GridShift> moved;
            for (const measure::GridShift& s : shifts) {
                // Fractions become lengths here: 0.25 at side 8 is a shift of 2 voxels.
                moved.push_back({s.x * side, s.y * side, s.z * side});
            }
            const std::vector<int64_t> many = counter.count(side, moved, maskScratch);
            for (size_t i = 0; i < moved.size(); ++i) {
                // The two counters take the grid's position in different forms: the mask counter a
                // shift, the engine an absolute origin. The shift is subtracted from the least set
                // coordinate, so with minX 3 and a shift of 2 the engine's grid starts at 1, at or
                // below the lowest voxel. Adding it instead would start the grid inside the set.
                const std::vector<double> origin{counter.minX() - moved[i].x, counter.minY() - moved[i].y,
                                                 counter.minZ() - moved[i].z};
                const measure::BoxCount want =
                    engine.count(side, origin, scratch, measure::CountOptions{{}, true});
                // The call for one shift and the call for the whole list are held to the same
                // engine count, so they must also agree with each other.
                EXPECT_EQ(counter.count(side, moved[i]), want.boxes) << "origin " << i;
                EXPECT_EQ(many[i], want.boxes) << "origin " << i;
                // masses(side) takes no shift, so it can be compared with the engine at one origin
                // alone: offset 0, which must be the unmoved grid.
                if (i == 0) {
                    std::vector<int64_t> masses = counter.masses(side);
                    std::vector<int64_t> wantMasses = want.masses;
                    // The order in which a counter lists its boxes is not part of the result.
                    // Sorting both lists compares them as multisets, in which repeated masses
                    // still have to occur equally often.
                    std::sort(masses.begin(), masses.end());
                    std::sort(wantMasses.begin(), wantMasses.end());
                    EXPECT_EQ(masses, wantMasses);
                }
            }
        }
    }
}

// Neither voxel holds all the minima: x 3 and z 1 come from the second, y 2 from the first. Bounds
// taken from the first or last voxel as a whole would therefore be wrong on some axis.
TEST(VolumeCounter, BoundsAreTheSetVoxels) {
    BitMask mask(10, 8, 6);
    mask.set(7, 2, 4);
    mask.set(3, 5, 1);
    const MaskCounter counter(mask);
    EXPECT_EQ(counter.points(), 2);
    EXPECT_EQ(counter.minX(), 3);
    EXPECT_EQ(counter.maxX(), 7);
    EXPECT_EQ(counter.minY(), 2);
    EXPECT_EQ(counter.maxY(), 5);
    EXPECT_EQ(counter.minZ(), 1);
    EXPECT_EQ(counter.maxZ(), 4);
    const BitMask empty(4, 4, 4);
    // A mask with no set voxel has no bounds to lay a grid on; its count is 0 and not an error.
    EXPECT_EQ(MaskCounter(empty).count(2.0), 0);
}

// The direct count slides a cube of side r through every position where it fits, takes the mass m
// in each, and forms lambda as the mean of m squared over the square of the mean of m. At r = 1 a
// mass is 0 or 1, so both sums are equal and lambda is one over the density.
TEST(VolumeLacunarity, EqualsADirectCountOfEveryCube) {
    const RandomVolume v = randomVolume(9, 7, 6, 0.3, 5);
    const std::vector<measure::LacunarityPoint> got = measure::lacunarity(v.mask);
    ASSERT_EQ(got.size(), 3u); // r = 1, 2, 4 (the least side is 6)
    for (const measure::LacunarityPoint& p : got) {
        const int32_t r = p.size;
        double sum = 0, squares = 0, positions = 0;
        // The <= keeps the cube wholly inside while letting it touch the far face. For r = 2 that
        // gives 8 x 6 x 5 = 240 positions, for r = 4 it gives 6 x 4 x 3 = 72.
        for (int32_t z = 0; z + r <= 6; ++z) {
            for (int32_t y = 0; y + r <= 7; ++y) {
                for (int32_t x = 0; x + r <= 9; ++x) {
                    double m = 0;
                    for (int32_t k = 0; k < r; ++k) {
                        for (int32_t j = 0; j < r; ++j) {
                            for (int32_t i = 0; i < r; ++i) {
                                m += v.mask.at(x + i, y + j, z + k) ? 1 : 0;
                            }
                        }
                    }
                    sum += m;
                    squares += m * m;
                    ++positions;
                }
            }
        }
        // The division below needs a mean above zero, so the volume must hold at least one set
        // voxel.
        const double mean = sum / positions;
        // A small tolerance, since the library may add and divide in another order than this loop
        // and round differently.
        EXPECT_NEAR(p.lambda, squares / positions / (mean * mean), 1e-12) << "r " << r;
    }
    // The sizes shared among threads (more threads than sizes too): the same digits.
    const RandomVolume big = randomVolume(70, 40, 33, 0.2, 8);
    const std::vector<measure::LacunarityPoint> one = measure::lacunarity(big.mask, 1);
    for (const unsigned threads : {2u, 3u, 16u}) {
        const std::vector<measure::LacunarityPoint> shared = measure::lacunarity(big.mask, threads);
        ASSERT_EQ(shared.size(), one.size());
        for (size_t i = 0; i < one.size(); ++i) {
            EXPECT_EQ(shared[i].size, one[i].size);
            // Exact equality here, unlike the tolerance above: the number of threads may change
            // neither the order of the sizes nor the last bit of lambda.
            EXPECT_EQ(shared[i].lambda, one[i].lambda) << threads << " threads, r " << one[i].size;
        }
    }
}

// The accepted form is width x height x depth, a colon and the sample type, with u8 read as one
// byte and u16 as two.
TEST(RawLayout, ReadsSizesAndSampleWidth) {
    const std::optional<measure::RawLayout> a = measure::parseRawLayout("640x480x12:u16");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->width, 640);
    EXPECT_EQ(a->height, 480);
    EXPECT_EQ(a->depth, 12);
    EXPECT_EQ(a->sampleBytes, 2);
    EXPECT_EQ(measure::parseRawLayout("1x1x1:u8")->sampleBytes, 1);
    // A refusal is an empty optional, not an exception. The texts lack a part, name another sample
    // type, hold a zero or negative size, use a capital X or carry a trailing space. 16777217 is
    // 2^24 + 1 and is refused although it fits in an int32_t; 99999999999 does not fit.
    for (const char* bad : {"", "10x10:u8", "10x10x10", "10x10x10:u32", "0x10x10:u8", "10x10x10:u8 ",
                            "-1x2x3:u8", "10X10X10:u8", "16777217x1x1:u8", "99999999999x1x1:u8"}) {
        EXPECT_FALSE(measure::parseRawLayout(bad)) << bad;
    }
}

// Gives every test a directory of its own, made before the body runs and removed after it, also
// when an assertion has failed.
class VolumeFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time apart, and the test's name
        // separates the tests within one process.
        m_dir = std::filesystem::temp_directory_path() /
                ("volume_test_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    void write(const std::string& name, const testkit::Bytes& bytes) const {
        // Names may contain a folder, as in "slices/notes.txt", so the parent is made first.
        std::filesystem::create_directories((m_dir / name).parent_path());
        // The string is built from an iterator range, which keeps zero bytes; pixel data is full
        // of them.
        testkit::writeFile(m_dir / name, std::string(bytes.begin(), bytes.end()));
    }

    std::filesystem::path m_dir;
};

// A grey page whose value at (x, y) is grey(x, y).
template <typename Grey>
testkit::TiffFixture greyPage(uint32_t w, uint32_t h, Grey grey, uint16_t compression = 5) {
    testkit::TiffFixture f;
    f.width = w;
    f.height = h;
    // Photometric 1 means in TIFF that 0 is black, so the grey values can be used as they are,
    // without inversion.
    f.photometric = 1;
    f.samplesPerPixel = 1;
    // The default of 5 is LZW in TIFF.
    f.compression = compression;
    // Two rows a strip makes every page here span several strips. A page of 9 rows has five, the
    // last with a single row.
    f.rowsPerStrip = 2;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            f.rows.push_back(static_cast<uint8_t>(grey(x, y)));
        }
    }
    return f;
}

// Voxel (x, y, z) of the fixtures below is dark (0) when (x + 2y + 3z) % 5 == 0, else
// light (200); a few are 100.
uint8_t fixtureGrey(uint32_t x, uint32_t y, uint32_t z) {
    // This test comes first, so a voxel that meets both conditions is 0. The factors 1, 2 and 3
    // differ, and 3z % 5 runs through 0, 3, 1, 4, 2 for the five slices, so swapped axes or slices
    // out of order change the pattern.
    if ((x + 2 * y + 3 * z) % 5 == 0) {
        return 0;
    }
    // Voxel (1, 0, 0) gets past the first test with 1 % 5 and has 0 % 7 == 0 here, so it is 100.
    return (x * y + z) % 7 == 0 ? 100 : 200;
}

// Set means strictly below the limit: 255 takes in all three greys, 150 takes 0 and 100. A failed
// ASSERT leaves this helper alone, and the calling test carries on with its next check.
void expectFixtureVoxels(const BitMask& mask, int limit, uint32_t w, uint32_t h, uint32_t d) {
    ASSERT_TRUE(mask.volume());
    ASSERT_EQ(mask.width(), static_cast<int32_t>(w));
    ASSERT_EQ(mask.height(), static_cast<int32_t>(h));
    ASSERT_EQ(mask.depth(), static_cast<int32_t>(d));
    for (uint32_t z = 0; z < d; ++z) {
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                ASSERT_EQ(mask.at(int32_t(x), int32_t(y), int32_t(z)), fixtureGrey(x, y, z) < limit)
                    << x << "," << y << "," << z;
            }
        }
    }
}

// One set of voxels is written as grey pages, colour pages, numbered slices and raw samples of
// both widths. Every source then goes through the same pixel rules and must give the same mask.
TEST_F(VolumeFiles, EachInputKindGivesTheSameVoxels) {
    constexpr uint32_t w = 70, h = 9, d = 5;
    std::vector<testkit::TiffFixture> pages, colourPages;
    std::vector<uint8_t> raw8, raw16;
    for (uint32_t z = 0; z < d; ++z) {
        pages.push_back(greyPage(w, h, [z](uint32_t x, uint32_t y) { return fixtureGrey(x, y, z); }));
        // The same grey as colour pixels: they reach the mask as 4-byte pixels, not grey bytes.
        testkit::TiffFixture colour = pages.back();
        // Photometric 2 is RGB in TIFF, so each pixel needs three samples; repeating the grey
        // keeps its brightness.
        colour.photometric = 2;
        colour.samplesPerPixel = 3;
        colour.rows.clear();
        for (const uint8_t g : pages.back().rows) {
            colour.rows.insert(colour.rows.end(), {g, g, g});
        }
        colourPages.push_back(colour);
        // Slices numbered 8..12 with and without leading zeros: the number orders them.
        write("slices/slice_" + std::string(z < 2 ? "0" : "") + std::to_string(z + 8) + ".tif",
              testkit::tiffBytes(pages.back()));
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t g = fixtureGrey(x, y, z);
                raw8.push_back(g);
                // Times 257 repeats the byte: 200 (0xC8) becomes 51400 (0xC8C8). Dividing by 257
                // or dropping the low byte both lead back to 200, so the 8-bit thresholds apply to
                // this file too.
                const unsigned v = g * 257u;
                raw16.push_back(static_cast<uint8_t>(v & 255));
                raw16.push_back(static_cast<uint8_t>(v >> 8));
            }
        }
    }
    write("pages.tif", testkit::tiffPagesBytes(pages));
    write("colour.tif", testkit::tiffPagesBytes(colourPages));
    // A file that is not a slice sits among the slices. The source built from the whole folder has
    // to pass over it, as the depth expected is still 5.
    write("slices/notes.txt", {'n'});
    write("volume.u8", raw8);
    write("volume.u16", raw16);
    const measure::RawLayout layout8{int32_t(w), int32_t(h), int32_t(d), 1};
    const measure::RawLayout layout16{int32_t(w), int32_t(h), int32_t(d), 2};
    // orderSlices runs while this list is built and looks for files by pattern and folder, so the
    // slices must be on disk by now.
    const std::vector<VolumeSource> sources{
        {VolumeSource::Kind::Pages, {path("pages.tif")}, {}},
        {VolumeSource::Kind::Pages, {path("colour.tif")}, {}},
        {VolumeSource::Kind::Stack, measure::orderSlices({path("slices/slice_*.tif")}), {}},
        {VolumeSource::Kind::Stack, measure::orderSlices({path("slices")}), {}},
        {VolumeSource::Kind::Raw, {path("volume.u8")}, layout8},
        {VolumeSource::Kind::Raw, {path("volume.u16")}, layout16},
    };
    for (const VolumeSource& source : sources) {
        SCOPED_TRACE(source.name());
        // Not white: everything below 255; a threshold; Otsu over the whole volume, which
        // splits 0 and 100 from 200; inverted, the light voxels.
        measure::PixelChoice notWhite;
        // The limit of 2^30 is far above the 70 x 9 x 5 = 3150 voxels, so size never decides here.
        expectFixtureVoxels(measure::decodeVolume(source, {}, notWhite, 1u << 30, 4), 255, w, h, d);
        measure::PixelChoice threshold{measure::PixelRule::Threshold, 150, false};
        expectFixtureVoxels(measure::decodeVolume(source, {}, threshold, 1u << 30, 4), 150, w, h, d);
        measure::PixelChoice otsu{measure::PixelRule::Otsu, 0, false};
        // decodeVolume writes the threshold it found back into the choice, which went in as 0.
        // That is why each source gets a fresh choice, and why the next check can use
        // otsu.threshold as its limit: below 101 lie 0 and 100.
        const BitMask byOtsu = measure::decodeVolume(source, {}, otsu, 1u << 30, 4);
        // The same threshold from every kind: the histogram of every voxel.
        EXPECT_EQ(otsu.threshold, 101);
        expectFixtureVoxels(byOtsu, otsu.threshold, w, h, d);
        measure::PixelChoice inverted{measure::PixelRule::Threshold, 150, true};
        const BitMask light = measure::decodeVolume(source, {}, inverted, 1u << 30, 4);
        EXPECT_EQ(light.at(1, 0, 0), fixtureGrey(1, 0, 0) >= 150);
        EXPECT_EQ(light.at(0, 0, 0), false);
    }
    EXPECT_EQ(sources[2].paths.front(), path("slices/slice_08.tif"));
    EXPECT_EQ(sources[2].paths.back(), path("slices/slice_12.tif"));
}

// Each case must fail with a VolumeError whose text contains the given fragment, so the wording
// around the fragment may change freely.
TEST_F(VolumeFiles, BadVolumesFailWithAClearMessage) {
    const auto page = [](uint32_t w, uint32_t h) {
        return greyPage(w, h, [](uint32_t, uint32_t) { return 0; });
    };
    // Two pages agree and the third is a row shorter; the message counts pages from one, hence
    // "page 3".
    write("uneven.tif", testkit::tiffPagesBytes({page(8, 8), page(8, 8), page(8, 7)}));
    // A prefix groups the files of one case, and its wildcard picks out that group alone: a_ has
    // no 3, b_ changes width, c_ has 1 and 01 as the same number, d_ has a second slice that is no
    // TIFF.
    write("a_1.tif", testkit::tiffBytes(page(8, 8)));
    write("a_2.tif", testkit::tiffBytes(page(8, 8)));
    write("a_4.tif", testkit::tiffBytes(page(8, 8)));
    write("b_1.tif", testkit::tiffBytes(page(8, 8)));
    write("b_2.tif", testkit::tiffBytes(page(9, 8)));
    write("c_1.tif", testkit::tiffBytes(page(8, 8)));
    write("c_01.tif", testkit::tiffBytes(page(8, 8)));
    write("nonumber.tif", testkit::tiffBytes(page(8, 8)));
    write("d_1.tif", testkit::tiffBytes(page(8, 8)));
    write("d_2.tif", {'n', 'o', 't'});
    // 999 bytes serve two cases: one short of 10 x 10 x 10, and exactly 9 x 111 x 1.
    write("short.raw", testkit::Bytes(999, 0));
    // Three pages, the last one's directory cut off: two pages are not the volume.
    testkit::Bytes cut = testkit::tiffPagesBytes({page(8, 8), page(8, 8), page(8, 8)});
    cut.resize(cut.size() - 30);
    write("cut.tif", cut);
    struct Case {
        const char* name;
        // The source is built by a function, not stored ready-made, because orderSlices may throw
        // while building it. Called inside the try below, its errors are checked in the same way
        // as those of decodeVolume.
        std::function<VolumeSource()> source;
        const char* message;
    };
    const std::vector<Case> cases{
        {"pages of different sizes",
         [&] {
             return VolumeSource{VolumeSource::Kind::Pages, {path("uneven.tif")}, {}};
         },
         "page 3 is 8 x 7"},
        {"slices of different sizes",
         [&] {
             return VolumeSource{VolumeSource::Kind::Stack, measure::orderSlices({path("b_*.tif")}), {}};
         },
         "b_2.tif is 9 x 8"},
        {"a missing slice",
         [&] {
             return VolumeSource{VolumeSource::Kind::Stack, measure::orderSlices({path("a_*")}), {}};
         },
         "slice 3 is missing"},
        {"two slices of one number",
         [&] {
             return VolumeSource{VolumeSource::Kind::Stack, measure::orderSlices({path("c_*")}), {}};
         },
         "the same slice number 1"},
        {"a slice without a number",
         [&] {
             return VolumeSource{VolumeSource::Kind::Stack, measure::orderSlices({path("nonumber.tif")}), {}};
         },
         "must hold its number"},
        {"no slice matches",
         [&] {
             return VolumeSource{VolumeSource::Kind::Stack, measure::orderSlices({path("z_*.tif")}), {}};
         },
         "no file matches"},
        {"a slice that does not decode",
         [&] {
             return VolumeSource{VolumeSource::Kind::Stack, measure::orderSlices({path("d_*")}), {}};
         },
         "d_2.tif: cannot decode the slice"},
        {"a raw file of the wrong size",
         [&] {
             // 1000 voxels are also over the limit of 500 passed below, yet the message wanted is
             // about the file's length, so that check has to come before the limit.
             return VolumeSource{VolumeSource::Kind::Raw, {path("short.raw")}, {10, 10, 10, 1}};
         },
         "999 bytes, but 10x10x10:u8 takes 1000"},
        {"a raw file that is missing",
         [&] {
             return VolumeSource{VolumeSource::Kind::Raw, {path("none.raw")}, {10, 10, 10, 1}};
         },
         "no such file"},
        {"over the voxel limit",
         [&] {
             // The layout matches the file's 999 bytes exactly, which leaves the limit of 500 as
             // the one reason to refuse it.
             return VolumeSource{VolumeSource::Kind::Raw, {path("short.raw")}, {9, 111, 1, 1}};
         },
         "over the size limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            measure::PixelChoice choice;
            (void)measure::decodeVolume(c.source(), {}, choice, 500, 4);
            // Reached if nothing was thrown. Without it a volume that decodes without complaint
            // would pass as a success.
            ADD_FAILURE() << "no error";
        } catch (const VolumeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // A multi-page TIFF whose last page cannot be read fails as a picture, and so does the
    // file measured by name, rather than measuring the pages before it.
    try {
        measure::PixelChoice choice;
        (void)measure::decodeVolume(VolumeSource{VolumeSource::Kind::Pages, {path("cut.tif")}, {}}, {},
                                    choice, 500);
        ADD_FAILURE() << "no error";
    } catch (const CTextException& e) {
        // This error comes as a CTextException, which carries its text in message(), so the loop's
        // handler for VolumeError would not do here.
        EXPECT_NE(e.message().find("cannot read page 3"), std::string::npos) << e.message();
    }
    // measureFile does not throw for this file: the failure comes back in ok and error.
    const measure::Measurement cutFile = measure::measureFile(path("cut.tif"), {});
    EXPECT_FALSE(cutFile.ok);
    EXPECT_NE(cutFile.error.find("cannot read page 3"), std::string::npos) << cutFile.error;
    // measureVolume turns them into a failed measurement with nothing measured.
    const measure::Measurement m = measure::measureVolume(
        VolumeSource{VolumeSource::Kind::Pages, {path("uneven.tif")}, {}}, measure::MeasureOptions{});
    EXPECT_FALSE(m.ok);
    EXPECT_TRUE(m.passes.empty());
    EXPECT_NE(m.error.find("every slice of a volume must have one size"), std::string::npos) << m.error;
}

TEST_F(VolumeFiles, AMultiPageTiffIsMeasuredAsAVolume) {
    // A 2 x 2 x 2 cube of dark voxels in an 8 x 8 x 8 volume: every side of 2 or more one box.
    std::vector<testkit::TiffFixture> pages;
    for (uint32_t z = 0; z < 8; ++z) {
        // Dark at x 0 and 1, y 0 and 1, z 3 and 4: 2 x 2 x 2 = 8 voxels. The cube deliberately
        // starts at an odd slice, which matters for the second pass below.
        pages.push_back(greyPage(
            8, 8, [z](uint32_t x, uint32_t y) { return x < 2 && y < 2 && z >= 3 && z < 5 ? 0 : 255; }));
    }
    write("cube.tif", testkit::tiffPagesBytes(pages));
    // Page 3 is the first slice that cuts the cube, so as a single picture it has 2 x 2 = 4 dark
    // pixels.
    write("one.tif", testkit::tiffBytes(pages[3]));
    // The same as BigTIFF (64-bit offsets), as stacks past 4 GB are written; either byte order.
    for (testkit::TiffFixture& p : pages) {
        // The flags are set on the same pages and add up: the files written next are BigTIFF, and
        // those after the second loop are BigTIFF in the other byte order. Moving a write past a
        // loop changes what it tests.
        p.bigTiff = true;
    }
    write("big.tif", testkit::tiffPagesBytes(pages));
    write("big-one.tif", testkit::tiffBytes(pages[3]));
    for (testkit::TiffFixture& p : pages) {
        p.bigEndian = true;
    }
    write("big-mm.tif", testkit::tiffPagesBytes(pages));
    for (const char* name : {"cube.tif", "big.tif", "big-mm.tif"}) {
        SCOPED_TRACE(name);
        const measure::Measurement m = measure::measureFile(path(name), {});
        ASSERT_TRUE(m.ok) << m.error;
        // Three columns stand for x, y and z: several pages in one file make it a volume without
        // any option being given.
        EXPECT_EQ(m.columns, 3u);
        EXPECT_EQ(m.depth, 8);
        EXPECT_EQ(m.points, 8);
        ASSERT_GE(m.passes.size(), 2u);
        EXPECT_EQ(m.passes[0].boxes, 8);
        // One box holds the cube because the grid starts at the lowest set voxel, z = 3. A grid of
        // side 2 laid from slice 0 would cut between slices 3 and 4 and count 2.
        EXPECT_EQ(m.passes[1].boxes, 1);
    }
    for (const char* name : {"one.tif", "big-one.tif"}) {
        SCOPED_TRACE(name);
        const measure::Measurement flat = measure::measureFile(path(name), {});
        ASSERT_TRUE(flat.ok) << flat.error;
        // A file with a single page stays a flat picture of two columns, in classic TIFF and
        // BigTIFF alike.
        EXPECT_EQ(flat.columns, 2u);
        EXPECT_EQ(flat.points, 4);
    }
}

} // namespace
