// SPDX-License-Identifier: GPL-2.0-or-later
// Format recognition: the path rule, then the signature table in its order.
//
//   ctest --test-dir build -R 'Sniff|PathRule|DecodeFile'
#include "test_util.h"
#include <testkit/raw_builders.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace fixtures;
using namespace testkit;
using decoder::Format;

namespace {

// Bytes not listed are 0xEE, so a case cannot pass on zeros it never asked for. The writes are
// unchecked: each position must be below size.
Bytes withBytes(size_t size, std::initializer_list<std::pair<size_t, uint8_t>> set) {
    Bytes b(size, 0xEE);
    for (const auto& [at, value] : set) {
        b[at] = value;
    }
    return b;
}

// A header that passes the TGA heuristic: byte 1 map type, 2 image type, 7 entry bits, 16 depth.
Bytes tgaLike(size_t size = 18) {
    // Built at 18 bytes and resized afterwards, because position 16 is written and a buffer made
    // with 16 bytes would be written past its end. Growing adds zeros, not 0xEE.
    Bytes b = withBytes(18, {{1, 0}, {2, 2}, {7, 0}, {16, 24}});
    b.resize(size);
    return b;
}

// Position 522 is PICT's free 512-byte header plus the 2-byte size and 8-byte frame, so at522
// lands where the first opcodes are read. The size must be at least 522 plus the bytes given,
// since the copy does not grow the buffer.
Bytes pictLike(size_t size, std::initializer_list<uint8_t> at522) {
    Bytes b(size, 0);
    std::copy(at522.begin(), at522.end(), b.begin() + 522);
    return b;
}

// The preview's offset sits at byte 20 and its length at byte 24, so the fields end at byte 28.
// bigMagic reverses only the signature; both numbers stay little-endian. Neither is checked
// against size, which lets tests point the preview outside the file.
Bytes epsLike(uint32_t offset, uint32_t length, size_t size = 32, bool bigMagic = false) {
    Bytes b;
    const Bytes magic = bigMagic ? Bytes{0xC6, 0xD3, 0xD0, 0xC5} : Bytes{0xC5, 0xD0, 0xD3, 0xC6};
    b.insert(b.end(), magic.begin(), magic.end());
    b.resize(20, 0);
    put32le(b, offset);
    put32le(b, length);
    b.resize(size, 0); // may cut into the length
    return b;
}

struct SniffCase {
    const char* name;
    Bytes bytes;
    Format want;
};

} // namespace

TEST(Sniff, FollowsTheTableInOrder) {
    // Bytes 0 and 2 now match the plain pcx case below, while bytes 1, 7 and 16 still satisfy the
    // TGA heuristic. The answer therefore depends on TGA being tried before PCX.
    Bytes pcxAndTga = tgaLike();
    pcxAndTga[0] = 0x0A;
    pcxAndTga[2] = 0x01; // image type 1 is also allowed for TGA
    // The JPEG signature goes into PICT's free header, so it leaves the opcodes at 522 alone and
    // both formats match.
    Bytes jpegPict = pictLike(541, {0x00, 0x11, 0x02, 0xFF});
    jpegPict[0] = 0xFF;
    jpegPict[1] = 0xD8;
    jpegPict[2] = 0xFF;
    Bytes bmpTga = tgaLike();
    bmpTga[0] = 'B';
    bmpTga[1] = 'M';

    // Several rows stand at the edge of a length check. The 540-byte PICT has the same opcodes as
    // the accepted 541-byte one, so more than 540 bytes are needed. A 16-byte TGA ends at index
    // 15, just before the depth. An EPS of 27 bytes lacks the last byte of its length field, which
    // must be refused rather than read past the end.
    const std::vector<SniffCase> cases = {
        {"bmp", {'B', 'M'}, Format::Bmp},
        {"bmp wins over tga", bmpTga, Format::Bmp},
        {"tga", tgaLike(), Format::Tga},
        {"tga wins over pcx", pcxAndTga, Format::Tga},
        {"tga image type 4 is not tga", withBytes(18, {{1, 0}, {2, 4}, {7, 0}, {16, 24}}), Format::Unknown},
        {"tga depth 12 is not tga", withBytes(18, {{1, 0}, {2, 2}, {7, 0}, {16, 12}}), Format::Unknown},
        {"tga too short for byte 16", tgaLike(16), Format::Unknown},
        {"gif", {'G', 'I', 'F', '8', '9', 'a'}, Format::Gif},
        {"tiff little-endian", {0x49, 0x49, 0x2A, 0x00}, Format::Tiff},
        {"tiff big-endian", {0x4D, 0x4D, 0x00, 0x2A}, Format::Tiff},
        {"bigtiff little-endian", {0x49, 0x49, 0x2B, 0x00}, Format::Tiff},
        {"bigtiff big-endian", {0x4D, 0x4D, 0x00, 0x2B}, Format::Tiff},
        {"pict v2", pictLike(541, {0x00, 0x11, 0x02, 0xFF}), Format::Pict},
        {"pict v1 after a nop", pictLike(541, {0x00, 0x11, 0x01, 0x77}), Format::Pict},
        {"pict v1", pictLike(541, {0x11, 0x01, 0x01, 0x00}), Format::Pict},
        {"pict of exactly 540 bytes", pictLike(540, {0x00, 0x11, 0x02, 0xFF}), Format::Unknown},
        {"pict wins over jpeg", jpegPict, Format::Pict},
        {"jpeg", {0xFF, 0xD8, 0xFF, 0xE0}, Format::Jpeg},
        {"png", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A}, Format::Png},
        {"eps", epsLike(32, 8), Format::Eps},
        {"eps other byte order", epsLike(32, 8, 32, true), Format::Eps},
        {"eps without preview offset", epsLike(0, 8), Format::Unknown},
        {"eps without preview length", epsLike(32, 0), Format::Unknown},
        {"eps too short for the length", epsLike(32, 8, 27), Format::Unknown},
        {"pcx", {0x0A, 0x05, 0x01, 0x08}, Format::Pcx},
        {"pcx too short", {0x0A, 0x05}, Format::Unknown},
        {"pgm plain", {'P', '2', '\n'}, Format::Pgm},
        {"pgm raw", {'P', '5', '\n'}, Format::Pgm},
        {"ppm is not pgm", {'P', '6', '\n'}, Format::Unknown},
        {"empty", {}, Format::Unknown},
        {"one byte of bmp", {'B'}, Format::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decoder::sniff(c.bytes), c.want);
    }
}

// The dot belongs to the pattern, so a file called plain wmf does not match. The whole path is
// searched, folders included, and .wmf wins even where .emf stands further left.
TEST(PathRule, MatchesWmfThenEmfAnywhereInAnyCase) {
    const std::vector<std::pair<std::string, Format>> cases = {
        {"/pics/a.wmf", Format::Wmf},
        {"/pics/A.EmF", Format::Emf},
        {"/pics/maps.wmf/photo.png", Format::Wmf},
        {"/x.emf/y.WMF", Format::Wmf}, // .WMF is tested first
        {"/pics/photo.png", Format::Unknown},
        {"/pics/wmf", Format::Unknown},
    };
    for (const auto& [path, want] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(decoder::formatFromPath(path), want);
    }
}

class DecodeFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running side by side apart; with a shared name, one
        // TearDown would delete files another is still reading.
        m_dir = std::filesystem::temp_directory_path() / ("decoder-sniff-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // The name may contain folders, which are created as needed; the path rule tests rely on that.
    // The stream is closed when the function returns, so the bytes are written out before the
    // caller decodes the path.
    std::string write(const std::string& name, const Bytes& bytes) {
        const auto path = m_dir / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    // Gives 0 when the decode succeeds, so a test expecting an error code also fails if a picture
    // comes back. Exceptions other than CTextException pass through and fail the test.
    static int codeOf(const std::string& path, const decoder::Limits& limits = {}) {
        try {
            (void)decoder::decodeFile(path, limits);
        } catch (const CTextException& e) {
            return e.code();
        }
        return 0;
    }

    std::filesystem::path m_dir;
};

TEST_F(DecodeFile, BmpNamedJpgDecodesAsBmp) {
    // The corners differ and 0x010203 has three different channels, so flipped rows, mirrored
    // columns or swapped red and blue would all show up.
    const auto path =
        write("photo.jpg", bmpBytes(3, 2, 24, {0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0x010203}));
    const decoder::Picture p = decoder::decodeFile(path);
    EXPECT_EQ(rgbPixels(p), (std::vector<uint32_t>{0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0x010203}));
}

TEST_F(DecodeFile, PathRuleComesBeforeTheBytes) {
    // Bitmap bytes under a folder named like a metafile go to the metafile player, which refuses them.
    const Bytes bmp = bmpBytes(1, 1, 24, {0});
    EXPECT_THROW((void)decoder::decodeFile(write("maps.wmf/photo.png", bmp)), CTextException);
    // Here the pattern is in upper case and in the middle of a folder name, with more text after
    // it.
    EXPECT_THROW((void)decoder::decodeFile(write("Old.EMF.d/photo.bmp", bmp)), CTextException);
    const Bytes pngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_THROW((void)decoder::decodeFile(write("maps.wmf/photo.png", pngSignature)), CTextException);
}

TEST_F(DecodeFile, ReportsFilesThatCannotBeRead) {
    EXPECT_EQ(codeOf((m_dir / "missing.bmp").string()), decoder::kErrorFileOpen);
    EXPECT_EQ(codeOf(m_dir.string()), decoder::kErrorFileOpen); // a folder
    // An empty file can be opened, so it gets past the open error and fails only because no
    // signature matches.
    EXPECT_EQ(codeOf(write("empty.bmp", {})), decoder::kErrorUnknownFormat);
    EXPECT_EQ(codeOf(write("text.txt", {'h', 'e', 'l', 'l', 'o'})), decoder::kErrorUnknownFormat);
    decoder::Limits small;
    // A BMP's file header takes 14 bytes and its info header at least 12, so even the smallest
    // bitmap is over 16.
    small.maxInputBytes = 16;
    EXPECT_EQ(codeOf(write("big.bmp", bmpBytes(2, 2, 24, {0, 0, 0, 0})), small), decoder::kErrorTooLarge);
}

TEST_F(DecodeFile, LargeFileDecodesAsItsBytes) {
    // Over a megabyte, so the file is mapped rather than copied.
    const int side = 620;
    // A row is 620 * 3 = 1860 bytes, a multiple of four and so without padding; 620 rows make
    // 1,153,200 bytes, above the 1,048,576 asserted below.
    std::vector<uint32_t> rgb(static_cast<size_t>(side) * side, 0xFFFFFF);
    for (size_t i = 0; i < rgb.size(); i += 7) {
        // The multiplication scatters the colours, so a row or block read from the wrong place is
        // unlikely to match. The mask keeps 24 bits, as the file stores no more.
        rgb[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
    }
    const Bytes whole = bmpBytes(side, side, 24, rgb);
    ASSERT_GT(whole.size(), size_t{1} << 20);
    const decoder::Picture p = decoder::decodeFile(write("large.bmp", whole));
    EXPECT_EQ(rgbPixels(p), rgb);

    // Cut short: the same error as from the bytes in memory, and no read past the end.
    const Bytes cut(whole.begin(), whole.end() - side * 3 * 2);
    // The cut removes 620 * 3 * 2 = 3720 bytes, exactly two rows, and leaves the headers whole.
    // bytesCode stays 0 if nothing is thrown, so the check for non-zero proves that the decode in
    // memory failed.
    int bytesCode = 0;
    try {
        (void)decoder::decodeBytes(cut);
    } catch (const CTextException& e) {
        bytesCode = e.code();
    }
    EXPECT_NE(bytesCode, 0);
    EXPECT_EQ(codeOf(write("cut.bmp", cut)), bytesCode);
}

// In a 64-byte file, 32 + 33 = 65 is one byte too far. 32 + 0xFFFFFFF0 comes to 16 in 32-bit
// arithmetic, which would look like a valid end, so the range check must not add in 32 bits.
TEST(DecodeBytes, EpsDecodesThePreviewInsideTheFile) {
    // Offsets past the file fail before anything is decoded.
    const std::vector<std::pair<const char*, Bytes>> outside = {
        {"offset past the end", epsLike(4000, 8, 64)},
        {"length past the end", epsLike(32, 33, 64)},
        {"length wraps", epsLike(32, 0xFFFFFFF0u, 64)},
    };
    for (const auto& [name, bytes] : outside) {
        SCOPED_TRACE(name);
        try {
            (void)decode(bytes);
            ADD_FAILURE() << "decoded";
        } catch (const CTextException& e) {
            EXPECT_EQ(std::string(e.what()), "eps: tiff preview outside the file");
        }
    }
    // A preview inside the file goes to the TIFF decoder, which refuses these bytes.
    Bytes eps = epsLike(32, 16, 48);
    // 32 + 16 = 48 ends exactly at the end of the file, so the range is accepted. The preview is
    // all zeros and has no TIFF signature.
    try {
        (void)decode(eps);
        ADD_FAILURE() << "decoded";
    } catch (const CTextException& e) {
        // rfind with position 0 tests for a prefix. The range error starts with eps, so this tells
        // a refusal by the TIFF decoder from one by the range check.
        EXPECT_EQ(std::string(e.what()).rfind("tiff", 0), 0u) << "have " << e.what();
    }
}

TEST(DecodeBytes, UnknownBytesAndOversizedInputFail) {
    EXPECT_EQ(failureCode({'x', 'y', 'z'}), decoder::kErrorUnknownFormat);
    decoder::Limits small;
    small.maxInputBytes = 8;
    // The bitmap itself is valid, so only the limit can make it fail.
    EXPECT_EQ(failureCode(bmpBytes(1, 1, 24, {0}), small), decoder::kErrorTooLarge);
}

TEST(DecodeBytes, NamedFormatSkipsTheSnifferAndUnknownFails) {
    // PICT's free 512-byte header may start like a bitmap: the table routes the file to
    // BMP, the named format to PICT.
    const auto all = validFixtures();
    const auto pict =
        std::find_if(all.begin(), all.end(), [](const Fixture& f) { return f.name == "pict_v2_bits.pict"; });
    // An assertion rather than an expectation, because the iterator is dereferenced next.
    ASSERT_NE(pict, all.end());
    Bytes b = pict->bytes;
    b[0] = 'B';
    b[1] = 'M';
    ASSERT_EQ(decoder::sniff(b), Format::Bmp);
    // The two changed bytes lie in the free header, so the pixels must equal those of the
    // untouched fixture.
    EXPECT_EQ(rgbPixels(decodeAs(Format::Pict, b)), rgbPixels(decode(pict->bytes)));
    // The sniffer would call these bytes BMP, yet a named Unknown still fails: the direct entry
    // does not fall back to sniffing.
    EXPECT_EQ(directFailureCode(Format::Unknown, b), decoder::kErrorUnknownFormat);
}

TEST(DecodeBytes, EveryFormatHoldsToTheInputLimit) {
    // One rule for every decoder: input one byte over the limit is refused before it is
    // read, whichever format the bytes are.
    for (const Fixture& f : validFixtures()) {
        SCOPED_TRACE(f.name);
        decoder::Limits limits;
        limits.maxInputBytes = f.bytes.size() - 1;
        EXPECT_EQ(failureCode(f.bytes, limits), decoder::kErrorTooLarge);
        const Format format = decoder::sniff(f.bytes);
        // Naming the format bypasses the sniffing entry, so this shows that the limit holds on the
        // direct way in as well.
        EXPECT_EQ(directFailureCode(format, f.bytes, limits), decoder::kErrorTooLarge);
        limits.maxInputBytes = f.bytes.size();
        // Input of exactly the limit must decode, which makes the limit inclusive.
        EXPECT_EQ(failureCode(f.bytes, limits), 0);
    }
}
