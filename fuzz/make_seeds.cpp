// SPDX-License-Identifier: GPL-2.0-or-later
// Writes the fuzz targets' seed inputs, made by the testkit: small valid files of every
// format a target reads, plus cut and odd variants of them.
//
//   fuzz_seeds DIR     writes DIR/<corpus>/seed-*, one folder per target's corpus
//
// scripts/fuzz.sh runs it before fuzzing and hands its folders to each target beside the
// committed corpus, so a target never starts from its crash inputs alone, and the merge
// keeps whichever seeds still add coverage.
#include <testkit/bytes.h>
#include <testkit/fractals.h>
#include <testkit/las.h>
#include <testkit/lib_encoders.h>
#include <testkit/metafiles.h>
#include <testkit/raw_builders.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using testkit::Bytes;

// One file to be written: a name and its whole contents. The builders below return lists of these,
// withCuts lengthens some of the lists, and writeFolder turns each name into the path "seed-" plus
// name. Names must therefore differ within one corpus folder, or two seeds share a path.
struct Seed {
    std::string name;
    Bytes bytes;
};

// Repeatable sample values below modulo, so a run always builds the same pictures. With modulo 256
// they start 11, 48, 85; with modulo 2 they alternate 1, 0. The modulo must be between 1 and
// 65536: zero would divide by zero, and above 65536 the cast could drop high bits.
std::vector<uint16_t> ramp(size_t count, unsigned modulo) {
    std::vector<uint16_t> v(count);
    for (size_t i = 0; i < count; ++i) {
        v[i] = static_cast<uint16_t>((i * 37 + 11) % modulo);
    }
    return v;
}

// The byte version of ramp: 7, 60, 113, 166, 219, then 272 wraps to 16. As 53 is odd, 256
// different values pass before the sequence repeats.
std::vector<uint8_t> ramp8(size_t count) {
    std::vector<uint8_t> v(count);
    for (size_t i = 0; i < count; ++i) {
        v[i] = static_cast<uint8_t>((i * 53 + 7) % 256);
    }
    return v;
}

std::vector<Seed> pngSeeds() {
    std::vector<Seed> s;
    // The fixture is taken by value and encoded at once, so a caller may change its own copy
    // afterwards and add it again as a second seed.
    auto add = [&](const std::string& name, testkit::PngFixture f) {
        s.push_back({name, testkit::pngBytes(f)});
    };
    testkit::PngFixture rgb;
    rgb.width = 7;
    rgb.height = 5;
    rgb.colorType = 2;
    rgb.bitDepth = 8;
    rgb.samples = ramp(7 * 5 * 3, 256);
    add("png-rgb8.png", rgb);
    // Size and samples stay as they were, so this seed differs from the one before only in its
    // interlacing.
    rgb.interlace = true;
    add("png-rgb8-interlaced.png", rgb);
    testkit::PngFixture grey;
    grey.width = 9;
    grey.height = 4;
    grey.colorType = 0;
    grey.bitDepth = 1;
    // One sample per pixel, not packed. A width of 9 at one bit per pixel does not fill whole
    // bytes, so each packed PNG row ends in a partly used byte.
    grey.samples = ramp(9 * 4, 2);
    add("png-grey1.png", grey);
    testkit::PngFixture rgba;
    rgba.width = 3;
    rgba.height = 3;
    rgba.colorType = 6;
    rgba.bitDepth = 16;
    rgba.samples = ramp(3 * 3 * 4, 65536);
    add("png-rgba16.png", rgba);
    testkit::PngFixture palette;
    palette.width = 6;
    palette.height = 3;
    palette.colorType = 3;
    palette.bitDepth = 4;
    // The modulo is the number of palette entries below; a larger one would make indices that
    // point past the palette.
    palette.samples = ramp(6 * 3, 4);
    palette.palette = {{0, 0, 0}, {255, 255, 255}, {200, 10, 10}, {10, 200, 10}};
    // Two alpha values for four colours: entry 0 is opaque and entry 1 fully transparent. PNG
    // allows the shorter list and treats the remaining entries as opaque.
    palette.paletteAlpha = {255, 0};
    add("png-palette4-trns.png", palette);
    return s;
}

// The PNG seeds followed by JPEG, TIFF and GIF ones. Fixture objects are reused from one seed to
// the next, so a field set for one seed holds for the later ones until it is set again; inserting
// or reordering seeds can change those after them.
std::vector<Seed> libSeeds() {
    std::vector<Seed> s = pngSeeds();
    testkit::JpegFixture jpeg;
    jpeg.width = 9;
    jpeg.height = 7;
    jpeg.components = 3;
    jpeg.samples = ramp8(9 * 7 * 3);
    s.push_back({"jpeg-colour.jpg", testkit::jpegBytes(jpeg)});
    jpeg.progressive = true;
    jpeg.subsample = true;
    s.push_back({"jpeg-progressive-subsampled.jpg", testkit::jpegBytes(jpeg)});
    testkit::JpegFixture grey;
    grey.width = 8;
    grey.height = 8;
    grey.components = 1;
    grey.samples = ramp8(64);
    s.push_back({"jpeg-grey.jpg", testkit::jpegBytes(grey)});

    testkit::TiffFixture tiff;
    tiff.width = 5;
    tiff.height = 4;
    tiff.rows = ramp8(5 * 4 * 3);
    // The same pixels under four TIFF compression codes: 1 is none, 5 LZW, 8 Deflate and 32773
    // PackBits.
    for (const auto& [name, compression] :
         std::vector<std::pair<std::string, uint16_t>>{{"tiff-rgb.tif", 1},
                                                       {"tiff-rgb-lzw.tif", 5},
                                                       {"tiff-rgb-deflate.tif", 8},
                                                       {"tiff-rgb-packbits.tif", 32773}}) {
        tiff.compression = compression;
        s.push_back({name, testkit::tiffBytes(tiff)});
    }
    // The loop leaves the code at 32773, so Deflate has to be set again. One row per strip splits
    // the four rows into four strips, and predictor 2 stores horizontal differences.
    tiff.compression = 8;
    tiff.rowsPerStrip = 1;
    tiff.predictor = 2;
    s.push_back({"tiff-rgb-deflate-strips-predictor.tif", testkit::tiffBytes(tiff)});
    testkit::TiffFixture tiled;
    tiled.width = 20;
    tiled.height = 18;
    tiled.photometric = 1;
    tiled.samplesPerPixel = 1;
    // Tiles of 16 on a 20 by 18 picture make a grid of two by two, where the right tiles hold only
    // 4 picture columns and the lower ones only 2 picture rows.
    tiled.tileSize = 16;
    tiled.rows = ramp8(20 * 18);
    s.push_back({"tiff-grey-tiled.tif", testkit::tiffBytes(tiled)});
    tiled.bigTiff = true;
    s.push_back({"bigtiff-grey-tiled.tif", testkit::tiffBytes(tiled)});
    testkit::TiffFixture bilevel;
    bilevel.width = 16;
    bilevel.height = 3;
    bilevel.photometric = 0;
    bilevel.bitsPerSample = 1;
    bilevel.samplesPerPixel = 1;
    bilevel.compression = 4;
    // At one bit per pixel, 16 pixels take 2 bytes, so three rows need 6 bytes.
    bilevel.rows = ramp8(2 * 3);
    s.push_back({"tiff-bilevel-g4.tif", testkit::tiffBytes(bilevel)});

    testkit::GifFixture gif;
    gif.width = 6;
    gif.height = 5;
    gif.global = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}};
    testkit::GifFrame frame;
    frame.width = 6;
    frame.height = 5;
    // 30 indices for 6 by 5 pixels, each below 4 to stay inside the global palette of four
    // colours.
    for (uint16_t v : ramp(30, 4)) {
        frame.indices.push_back(static_cast<uint8_t>(v));
    }
    gif.frames = {frame};
    s.push_back({"gif-one-image.gif", testkit::gifBytes(gif)});
    frame.interlace = true;
    frame.transparentIndex = 1;
    // The list holds a copy of the frame, so the changes just made reach the picture only by
    // assigning it again.
    gif.frames = {frame};
    s.push_back({"gif-interlaced-transparent.gif", testkit::gifBytes(gif)});
    // A screen larger than its two small images, drawn away from its corner.
    testkit::GifFixture screen;
    screen.width = 40;
    screen.height = 30;
    screen.background = 2;
    screen.global = gif.global;
    testkit::GifFrame small;
    small.left = 5;
    small.top = 7;
    small.width = 2;
    small.height = 2;
    small.indices = {0, 1, 3, 0};
    screen.frames = {small, small};
    // Both images start as copies of the same one, at column 5; only the second moves, to column
    // 20. Both cover rows 7 and 8, and most of the 40 by 30 screen is covered by neither.
    screen.frames[1].left = 20;
    s.push_back({"gif-screen-two-images.gif", testkit::gifBytes(screen)});
    return s;
}

std::vector<Seed> pictureSeeds() {
    std::vector<Seed> s;
    for (const testkit::Fixture& f : testkit::validFixtures()) {
        s.push_back({f.name, f.bytes});
    }
    // The list returned by libSeeds lives until the loop ends and nothing else uses it, so its
    // seeds can be moved out instead of copied.
    for (Seed& seed : libSeeds()) {
        s.push_back(std::move(seed));
    }
    return s;
}

// Each seed, and each cut to half its length and to all but its last byte.
std::vector<Seed> withCuts(std::vector<Seed> seeds) {
    // The count is taken before anything is added, so the loop stops at the original seeds and no
    // cut is cut again.
    const size_t count = seeds.size();
    for (size_t i = 0; i < count; ++i) {
        const Bytes b = seeds[i].bytes; // a copy: the pushes below move the vector
        // Seeds under 8 bytes get no cuts. One of 9 bytes gives cuts of 4 and 8 bytes, as the half
        // rounds down.
        if (b.size() >= 8) {
            seeds.push_back({"cut-half-" + seeds[i].name, Bytes(b.begin(), b.begin() + b.size() / 2)});
            seeds.push_back({"cut-last-" + seeds[i].name, Bytes(b.begin(), b.end() - 1)});
        }
    }
    return seeds;
}

// Pictures for fuzz_boxdim, whose last byte also chooses the pixel rule: each picture as it is,
// and fractals (black on white BMPs that keep working with a byte added) under every rule.
std::vector<Seed> boxdimSeeds() {
    std::vector<Seed> s = pictureSeeds();
    const std::vector<std::pair<std::string, testkit::Raster>> rasters{
        {"sierpinski-27", testkit::sierpinskiTriangle(27)},
        {"carpet-27", testkit::sierpinskiCarpet(27)},
        {"koch-28", testkit::kochCurve(28)},
        {"square-9", testkit::filledSquare(9)},
        {"slant-30", testkit::slantLine(30)}};
    for (const auto& [name, raster] : rasters) {
        const Bytes bmp = testkit::rasterBmp(raster);
        // 0: not white, 1: inverted, 2 + 8k: threshold 1 + 8k, 4: Otsu; the top bit: two threads.
        for (const auto& [rule, last] : std::vector<std::pair<std::string, uint8_t>>{
                 {"not-white", 0}, {"inverted", 1}, {"threshold-129", 0x82}, {"otsu", 4}}) {
            // A fresh copy for each rule, so exactly one byte is added. In the list above, 0x82 is
            // 130 = 2 + 8 * 16, which gives threshold 1 + 8 * 16 = 129; its top bit is also set.
            Bytes b = bmp;
            b.push_back(last);
            s.push_back({name + "-" + rule + ".bmp", b});
        }
    }
    return s;
}

std::vector<Seed> metafileSeeds() {
    std::vector<Seed> s;
    auto emf = [&](const std::string& name, const Bytes& b) {
        // fuzz_metafile takes the first byte as the choice of player and passes on the rest, so
        // 'E' selects EMF. The cuts made at the end remove bytes from the back only and keep this
        // one.
        Bytes file{'E'};
        file.insert(file.end(), b.begin(), b.end());
        s.push_back({name + ".emf", file});
    };
    emf("E-frame", testkit::emfBytes({0, 0, 2540, 1270}, {0, 0, 48, 24}));
    emf("E-frame-offset", testkit::emfBytes({635, 635, 635 + 2540, 635 + 1270}, {24, 24, 72, 48}));
    emf("E-text", testkit::emfBytes({0, 0, 2540, 1270}, {0, 0, 48, 24}, {testkit::EmfText{60, 30, "WW"}}));
    emf("E-text-font",
        testkit::emfBytes({0, 0, 2540, 1270}, {0, 0, 10, 10}, {testkit::EmfText{5, 40, "Ab", 12, -20}}));
    return withCuts(s);
}

std::vector<Seed> pointSeeds() {
    // Each text concentrates on one trait of point files, such as separators, line ends, comments
    // or uneven rows. They are written without cuts.
    const std::vector<std::pair<std::string, std::string>> texts{
        {"plane.txt", "0 0\n1 0\n0 1\n1 1\n0.5 0.25\n"},
        {"three-d-tabs.txt", "1\t2\t3\n4\t5\t6\n-7\t8.5\t9e2\n"},
        {"exponents.txt", "1e-300 2E+300\n-0.0 +5\n.5 5.\n"},
        {"comments-blank.txt", "# header\n\n1 2\n   \n3 4 # trailing\n"},
        {"crlf-commas.txt", "1,2\r\n3,4\r\n5,6\r\n"},
        {"nan-inf.txt", "nan 1\ninf 2\n-inf 3\n1 2\n"},
        {"no-final-newline.txt", "1 2\n3 4"},
        {"long-decimals.txt", "0.12345678901234567890 1.00000000000000000001\n3.999999999999999999 4\n"},
        {"hex-and-junk.txt", "0x10 1\n1 2 abc\n3 4\n"},
        {"ragged.txt", "1 2 3\n4 5\n6\n7 8 9\n"},
    };
    std::vector<Seed> s;
    for (const auto& [name, text] : texts) {
        s.push_back({name, Bytes(text.begin(), text.end())});
    }
    return s;
}

// Grey pictures of 16 bits (PNG grey and grey with alpha, interlaced or not; TIFF both byte
// orders and both photometrics, in strips) and grey maps above maxval 255, for fuzz_deep_grey.
std::vector<Seed> deepGreySeeds() {
    std::vector<Seed> s;
    testkit::PngFixture png;
    png.width = 7;
    png.height = 5;
    png.colorType = 0;
    png.bitDepth = 16;
    // 35 samples reach at most 34 * 37 + 11 = 1269, so they pass 255 and use both bytes.
    png.samples = ramp(7 * 5, 1871);
    s.push_back({"png-grey16.png", testkit::pngBytes(png)});
    png.interlace = true;
    s.push_back({"png-grey16-interlaced.png", testkit::pngBytes(png)});
    png.interlace = false;
    png.colorType = 4;
    // Colour type 4 has a grey and an alpha sample for each pixel, hence twice the count.
    png.samples = ramp(7 * 5 * 2, 937);
    s.push_back({"png-grey-alpha16.png", testkit::pngBytes(png)});
    testkit::TiffFixture tiff;
    tiff.width = 6;
    tiff.height = 5;
    tiff.photometric = 1;
    tiff.bitsPerSample = 16;
    tiff.samplesPerPixel = 1;
    tiff.rowsPerStrip = 2;
    // The rows are held as bytes, so each sample goes in as two, low byte first: 307 (0x133)
    // becomes 0x33, 0x01.
    for (const uint16_t v : ramp(6 * 5, 2203)) {
        tiff.rows.push_back(static_cast<uint8_t>(v & 0xff));
        tiff.rows.push_back(static_cast<uint8_t>(v >> 8));
    }
    s.push_back({"tiff-grey16.tif", testkit::tiffBytes(tiff)});
    // Deflate, big-endian order and photometric 0 stay set for the two tiled seeds below as well.
    tiff.compression = 8;
    tiff.bigEndian = true;
    tiff.photometric = 0;
    s.push_back({"tiff-grey16-deflate-be-white.tif", testkit::tiffBytes(tiff)});
    tiff.width = 20;
    tiff.height = 18;
    tiff.tileSize = 16;
    // The loop below appends, so without this the 60 bytes of the 6 by 5 picture would stay in
    // front of the new ones.
    tiff.rows.clear();
    for (const uint16_t v : ramp(20 * 18, 3301)) {
        tiff.rows.push_back(static_cast<uint8_t>(v & 0xff));
        tiff.rows.push_back(static_cast<uint8_t>(v >> 8));
    }
    s.push_back({"tiff-grey16-tiles.tif", testkit::tiffBytes(tiff)});
    tiff.orientation = 4; // bottom-up
    tiff.bigTiff = true;
    s.push_back({"bigtiff-grey16-tiles-bottom-up.tif", testkit::tiffBytes(tiff)});
    // A maxval above 255 makes each P5 sample two bytes, high byte first. The largest value is 11
    // * 83 = 913, below the maxval of 1000, and is written as 0x03, 0x91.
    std::string pgm = "P5\n4 3\n# deep\n1000\n";
    for (int i = 0; i < 12; ++i) {
        const int v = i * 83;
        pgm += static_cast<char>(v >> 8);
        pgm += static_cast<char>(v & 0xff);
    }
    // Copying by iterators keeps the zero bytes, which the first sample already contains.
    s.push_back({"pgm-1000.pgm", Bytes(pgm.begin(), pgm.end())});
    const std::string plain = "P2\n3 2\n65535\n0 65535 300\n12 40000 7\n";
    s.push_back({"pgm-plain-65535.pgm", Bytes(plain.begin(), plain.end())});
    return withCuts(s);
}

// LAS files of every version and a few record formats, with extra bytes and variable-length
// records, and their cut variants.
std::vector<Seed> lasSeeds() {
    std::vector<Seed> s;
    // Pairs of minor version and record format; together they make the file name, so a pair must
    // not be repeated.
    const std::pair<int, int> kinds[] = {{0, 0}, {2, 1}, {2, 3}, {3, 5}, {4, 6}, {4, 10}};
    for (const auto& [minor, format] : kinds) {
        testkit::LasFixture f;
        f.versionMinor = minor;
        f.format = format;
        // Gives 0, 1 or 2 extra bytes per record: format 5 gets 2, formats 1 and 10 get 1, and the
        // others here none.
        f.extraBytes = static_cast<size_t>(format % 3);
        f.vlrBytes = minor == 2 ? 54 : 0;
        f.offset = {1000.0, -20.0, 0.5};
        for (int32_t i = 0; i < 6; ++i) {
            f.points.push_back({i * 1000, -i * 37, i * i});
        }
        s.push_back({"v1" + std::to_string(minor) + "-format" + std::to_string(format) + ".las",
                     testkit::lasBytes(f)});
    }
    return withCuts(s);
}

bool writeFolder(const std::filesystem::path& root, const std::string& corpus,
                 const std::vector<Seed>& seeds) {
    const std::filesystem::path dir = root / corpus;
    // With an error code the call reports failure instead of throwing, and a folder that already
    // exists is not an error.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    bool ok = !ec;
    for (const Seed& seed : seeds) {
        // The write stands left of &&, so a failure does not stop the remaining seeds from being
        // tried, yet ok stays false.
        ok = testkit::writeFile((dir / ("seed-" + seed.name)).string(), seed.bytes) && ok;
    }
    // Counts the seeds handed in, including those that could not be written.
    std::printf("%s: %zu seeds\n", dir.c_str(), seeds.size());
    return ok;
}

} // namespace

// Returns 2 for wrong arguments, 1 if a folder or seed could not be written, and 0 otherwise. As
// in writeFolder, each call stands left of && so that one failure does not skip the later corpora.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    const std::filesystem::path root(argv[1]);
    const std::vector<Seed> pictures = pictureSeeds();
    bool ok = writeFolder(root, "decoder", withCuts(pictures));
    // The limits target also plays metafiles, known by their header (the tools: by the name).
    std::vector<Seed> limits = pictures;
    // No leading 'E' here, unlike metafileSeeds: the bytes must begin with the EMF header for the
    // format to be recognised.
    limits.push_back({"emf-frame.emf", testkit::emfBytes({0, 0, 2540, 1270}, {0, 0, 48, 24})});
    limits.push_back(
        {"emf-text.emf", testkit::emfBytes({0, 0, 2540, 1270}, {0, 0, 48, 24}, {testkit::EmfText{}})});
    ok = writeFolder(root, "decoder_limits", withCuts(std::move(limits))) && ok;
    ok = writeFolder(root, "png", withCuts(pngSeeds())) && ok;
    // deepGreySeeds, metafileSeeds and lasSeeds already return their cuts, so wrapping them in
    // withCuts here would cut the cuts again.
    ok = writeFolder(root, "deep_grey", deepGreySeeds()) && ok;
    ok = writeFolder(root, "boxdim", boxdimSeeds()) && ok;
    ok = writeFolder(root, "metafile", metafileSeeds()) && ok;
    ok = writeFolder(root, "point_reader", pointSeeds()) && ok;
    ok = writeFolder(root, "las_reader", lasSeeds()) && ok;
    if (!ok) {
        std::fprintf(stderr, "fuzz_seeds: cannot write every seed under %s\n", root.c_str());
        return 1;
    }
    return 0;
}
