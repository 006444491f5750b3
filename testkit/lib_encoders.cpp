// SPDX-License-Identifier: GPL-2.0-or-later
#include <testkit/lib_encoders.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace testkit {
namespace {

// Encodes small in-memory pictures as JPEG, PNG, TIFF and GIF by driving libjpeg, libpng, libtiff
// and giflib from plain fixture structs. The encoders compare the amount of sample data with the
// stated dimensions before handing over rows, and output goes to memory through a library buffer
// or callbacks. Failures end here as a std::runtime_error, except those libpng reports, which
// abort the process. C callbacks and C++ exceptions are kept apart: libjpeg errors jump back to a
// wrapper that returns false, and the caller throws. The last function edits a finished GIF
// instead of encoding one.
[[noreturn]] void refuse(const std::string& what) {
    throw std::runtime_error("fixture: " + what);
}

// ---- JPEG ----

struct JpegError {
    // Has to stay the first member: libjpeg only knows the address of pub, and jpegErrorExit casts
    // that address back to the whole struct to reach jump.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// libjpeg requires that this handler never returns. The jump lands in compressJpeg, so jump must
// have been set by setjmp before any libjpeg call that can fail.
[[noreturn]] void jpegErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Trivial locals only between setjmp and libjpeg. Returns false on a libjpeg error.
bool compressJpeg(jpeg_compress_struct* cinfo, JpegError* err, const JpegFixture* fixture,
                  unsigned char** out, unsigned long* size) {
    // Set before jpeg_create_compress because that call can fail too. The state needed after a
    // jump lives in the caller and is reached through the parameters.
    if (setjmp(err->jump)) {
        jpeg_destroy_compress(cinfo);
        return false;
    }
    jpeg_create_compress(cinfo);
    jpeg_mem_dest(cinfo, out, size);
    cinfo->image_width = static_cast<JDIMENSION>(fixture->width);
    cinfo->image_height = static_cast<JDIMENSION>(fixture->height);
    cinfo->input_components = fixture->components;
    // The input colour space must be known before jpeg_set_defaults, which derives the stored one
    // from it: RGB input becomes YCbCr, while grey and CMYK stay as they are.
    cinfo->in_color_space = fixture->components == 1   ? JCS_GRAYSCALE
                            : fixture->components == 4 ? JCS_CMYK
                                                       : JCS_RGB;
    jpeg_set_defaults(cinfo);
    switch (fixture->store) {
    case JpegStore::Default:
        break;
    case JpegStore::YCbCr:
        jpeg_set_colorspace(cinfo, JCS_YCbCr);
        break;
    case JpegStore::Rgb:
        jpeg_set_colorspace(cinfo, JCS_RGB);
        break;
    case JpegStore::Cmyk:
        jpeg_set_colorspace(cinfo, JCS_CMYK);
        break;
    case JpegStore::Ycck:
        jpeg_set_colorspace(cinfo, JCS_YCCK);
        break;
    }
    // Comes after the switch because jpeg_set_colorspace resets the marker flags and the component
    // table. Setting this flag or the sampling factors earlier would lose them.
    cinfo->write_Adobe_marker = fixture->adobeMarker ? TRUE : FALSE;
    jpeg_set_quality(cinfo, fixture->quality, TRUE);
    for (int c = 0; c < cinfo->num_components; ++c) {
        // With subsampling, a three-component picture gets factors 2,1,1, so the second and third
        // components are stored at half width and half height. Otherwise the loop forces 1
        // everywhere, overriding the 2x2 that libjpeg picks for YCbCr by default.
        const int factor = fixture->subsample && c == 0 && cinfo->num_components == 3 ? 2 : 1;
        cinfo->comp_info[c].h_samp_factor = factor;
        cinfo->comp_info[c].v_samp_factor = factor;
    }
    if (fixture->progressive) {
        // Builds the scan script from the component count and stored colour space, so it has to
        // follow the colour space choice.
        jpeg_simple_progression(cinfo);
    }
    jpeg_start_compress(cinfo, TRUE);
    const size_t stride = static_cast<size_t>(fixture->width) * static_cast<size_t>(fixture->components);
    // jpeg_write_scanlines advances next_scanline, which both ends this loop and selects the
    // source row.
    while (cinfo->next_scanline < cinfo->image_height) {
        auto* row = const_cast<JSAMPLE*>(fixture->samples.data() + cinfo->next_scanline * stride);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    // Flushes the remaining data and stores the final buffer address and length through out and
    // size; they are not meaningful as a picture before this.
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return true;
}

// ---- PNG ----

void pngError(png_structp, png_const_charp text) {
    // libpng does not allow its error handler to return, and this one ends the process instead of
    // unwinding through C code.
    std::fprintf(stderr, "fixture: libpng: %s\n", text);
    std::abort(); // a fixture libpng refuses is a bug in the test
}

// Discards warnings; with a null handler libpng would print them to stderr.
void pngWarning(png_structp, png_const_charp) {}

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
    // The pointer is the Bytes object that pngBytes registered with png_set_write_fn, so it must
    // outlive the write struct.
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Nothing is buffered on this side. A null callback would select libpng's default flush, which
// treats the registered pointer as a FILE.
void pngFlush(png_structp) {}

// ---- TIFF ----

struct GrowingFile {
    Bytes bytes;
    // May lie beyond the end of bytes after a seek; reads there return 0 and a write there grows
    // the buffer.
    toff_t position = 0;
};

tmsize_t tiffRead(thandle_t handle, void* buffer, tmsize_t size) {
    auto* file = static_cast<GrowingFile*>(handle);
    if (file->position >= file->bytes.size()) {
        return 0;
    }
    // Gives a short count near the end: with 10 bytes and position 6, a request for 8 copies 4.
    const size_t count = std::min<size_t>(static_cast<size_t>(size), file->bytes.size() - file->position);
    std::memcpy(buffer, file->bytes.data() + file->position, count);
    file->position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t tiffWrite(thandle_t handle, void* buffer, tmsize_t size) {
    auto* file = static_cast<GrowingFile*>(handle);
    const size_t end = file->position + static_cast<size_t>(size);
    // Grows only when the write passes the end, so libtiff can go back and patch offsets in place.
    // A gap left by a seek is zero-filled: 8 bytes, position 10 and a write of 4 give 14 bytes,
    // with 8 and 9 zero.
    if (file->bytes.size() < end) {
        file->bytes.resize(end);
    }
    std::memcpy(file->bytes.data() + file->position, buffer, static_cast<size_t>(size));
    file->position = end;
    return size;
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<GrowingFile*>(handle);
    // toff_t is unsigned, so a backward move arrives as a wrapped value and the addition wraps it
    // back to the intended position.
    if (whence == SEEK_CUR) {
        offset += file->position;
    } else if (whence == SEEK_END) {
        offset += file->bytes.size();
    }
    file->position = offset;
    return offset;
}

// Nothing to release: the GrowingFile belongs to tiffPagesBytes, which still reads its bytes after
// TIFFClose.
int tiffClose(thandle_t) {
    return 0;
}
toff_t tiffSize(thandle_t handle) {
    return static_cast<GrowingFile*>(handle)->bytes.size();
}
// Returning 0 says that mapping is unavailable, so libtiff uses the read callback.
int tiffMap(thandle_t, void**, toff_t*) {
    return 0;
}
void tiffUnmap(thandle_t, void*, toff_t) {}

// ---- GIF ----

int gifWrite(GifFileType* gif, const GifByteType* data, int length) {
    // UserData is the Bytes pointer passed to EGifOpen. Returning the full length tells giflib the
    // write succeeded.
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

struct MapDeleter {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// Returns null for an empty list, which giflib takes as no colour table. giflib copies the maps it
// is given, so the caller's pointer can free its own afterwards. Four colours are accepted; three
// are refused.
std::unique_ptr<ColorMapObject, MapDeleter> makeMap(const std::vector<RgbColour>& colours) {
    if (colours.empty()) {
        return nullptr;
    }
    std::vector<GifColorType> entries;
    for (const RgbColour& c : colours) {
        entries.push_back(GifColorType{c[0], c[1], c[2]});
    }
    std::unique_ptr<ColorMapObject, MapDeleter> map(
        GifMakeMapObject(static_cast<int>(entries.size()), entries.data()));
    if (!map) {
        refuse("gif colour table size not a power of 2");
    }
    return map;
}

} // namespace

Bytes jpegBytes(const JpegFixture& fixture) {
    // Guarantees that the row pointers computed in compressJpeg stay inside samples. A 2x2 picture
    // with 3 components needs exactly 12.
    if (fixture.samples.size() != static_cast<size_t>(fixture.width) * fixture.height * fixture.components) {
        refuse("jpeg sample count");
    }
    // Zeroed so that jpeg_destroy_compress finds no memory manager and does nothing if creation
    // itself fails.
    jpeg_compress_struct cinfo{};
    JpegError err{};
    // jpeg_std_error fills in all the default handlers, so error_exit can only be replaced after
    // it.
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegErrorExit;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const bool ok = compressJpeg(&cinfo, &err, &fixture, &out, &size);
    Bytes bytes;
    if (ok) {
        bytes.assign(out, out + size);
    }
    std::free(out);
    if (!ok) {
        refuse("libjpeg refused the picture");
    }
    return bytes;
}

Bytes pngBytes(const PngFixture& fixture) {
    // Samples per pixel, indexed by PNG colour type: 0 grey, 2 RGB, 3 palette, 4 grey with alpha,
    // 6 RGBA. Types 1 and 5 do not exist and hold 0.
    static const int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
    const int channels = kChannels[fixture.colorType];
    // Counts samples, not bytes; the row buffer below doubles it for 16-bit depth.
    const size_t perRow = static_cast<size_t>(fixture.width) * static_cast<size_t>(channels);
    if (fixture.samples.size() != perRow * fixture.height) {
        refuse("png sample count");
    }
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    png_set_IHDR(png, info, fixture.width, fixture.height, fixture.bitDepth, fixture.colorType,
                 fixture.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    for (const RgbColour& c : fixture.palette) {
        palette.push_back(png_color{c[0], c[1], c[2]});
    }
    if (!palette.empty()) {
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    }
    // One alpha value per palette entry, starting at entry 0. A shorter list leaves the remaining
    // entries opaque.
    if (!fixture.paletteAlpha.empty()) {
        png_set_tRNS(png, info, fixture.paletteAlpha.data(), static_cast<int>(fixture.paletteAlpha.size()),
                     nullptr);
    }
    png_write_info(png, info);
    if (fixture.bitDepth < 8) {
        png_set_packing(png); // one sample a byte in, packed in the file
    }
    // Gives 7 for Adam7 and 1 otherwise. The full set of rows is offered on each pass, and libpng
    // picks out the pixels that pass needs.
    const int passes = png_set_interlace_handling(png);
    const size_t bytesPerSample = fixture.bitDepth == 16 ? 2 : 1;
    std::vector<uint8_t> row(perRow * bytesPerSample);
    for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t y = 0; y < fixture.height; ++y) {
            for (size_t i = 0; i < perRow; ++i) {
                const uint16_t v = fixture.samples[y * perRow + i];
                if (bytesPerSample == 2) {
                    // PNG stores 16-bit samples high byte first, whatever the host order: 0x1234
                    // becomes 0x12, 0x34.
                    row[2 * i] = static_cast<uint8_t>(v >> 8);
                    row[2 * i + 1] = static_cast<uint8_t>(v);
                } else {
                    row[i] = static_cast<uint8_t>(v);
                }
            }
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

namespace {

// One page of a TIFF being written: its tags and rows, then the directory that ends it.
bool writeTiffPage(TIFF* tif, const TiffFixture& fixture) {
    // Rows are padded to whole bytes: 10 pixels of one 1-bit sample take (10 + 7) / 8 = 2 bytes.
    const size_t rowBytes =
        (static_cast<size_t>(fixture.width) * fixture.samplesPerPixel * fixture.bitsPerSample + 7) / 8;
    if (fixture.rows.size() != rowBytes * fixture.height) {
        // refuse throws past the TIFFClose in tiffPagesBytes, so the handle is closed here first.
        TIFFClose(tif);
        refuse("tiff row bytes");
    }
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, fixture.width) == 1 &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, fixture.height) == 1 &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, fixture.bitsPerSample) == 1 &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, fixture.samplesPerPixel) == 1 &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, fixture.photometric) == 1 &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, fixture.compression) == 1 &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1;
    if (ok && fixture.alpha) {
        const uint16_t kind = EXTRASAMPLE_UNASSALPHA;
        ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind) == 1;
    }
    // The predictor tag belongs to the compression codec and is only known to libtiff once the
    // compression tag is set. Zero leaves the tag out.
    if (ok && fixture.predictor != 0) {
        ok = TIFFSetField(tif, TIFFTAG_PREDICTOR, fixture.predictor) == 1;
    }
    if (ok && fixture.orientation != 0) {
        ok = TIFFSetField(tif, TIFFTAG_ORIENTATION, fixture.orientation) == 1;
    }
    if (ok && !fixture.colormap.empty()) {
        // The colormap holds all reds, then all greens, then all blues. At 4 bits, n is 16 and 48
        // values are needed.
        const size_t n = size_t{1} << fixture.bitsPerSample;
        if (fixture.colormap.size() != 3 * n) {
            TIFFClose(tif);
            refuse("tiff colormap size");
        }
        std::vector<uint16_t> map = fixture.colormap;
        ok = TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n) == 1;
    }
    if (ok && fixture.tileSize != 0) {
        ok = TIFFSetField(tif, TIFFTAG_TILEWIDTH, fixture.tileSize) == 1 &&
             TIFFSetField(tif, TIFFTAG_TILELENGTH, fixture.tileSize) == 1;
        const size_t pixelBytes = static_cast<size_t>(fixture.samplesPerPixel) * fixture.bitsPerSample / 8;
        // TIFFTileSize depends on the tile, sample and depth tags, so they must be set before
        // this.
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tif)));
        for (uint32_t ty = 0; ok && ty < fixture.height; ty += fixture.tileSize) {
            for (uint32_t tx = 0; ok && tx < fixture.width; tx += fixture.tileSize) {
                // Clears what the previous tile left, so edge tiles are padded with zeros. With
                // width 20 and tile size 16, the tile at tx 16 gets n = 4 pixels a row and the
                // other 12 stay zero.
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t y = 0; y < fixture.tileSize && ty + y < fixture.height; ++y) {
                    const uint32_t n = std::min(fixture.tileSize, fixture.width - tx);
                    std::memcpy(tile.data() + y * fixture.tileSize * pixelBytes,
                                fixture.rows.data() + (ty + y) * rowBytes + tx * pixelBytes, n * pixelBytes);
                }
                ok = TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) >= 0;
            }
        }
    } else if (ok) {
        // Zero rows per strip puts the whole picture in a single strip.
        ok = TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                          fixture.rowsPerStrip != 0 ? fixture.rowsPerStrip : fixture.height) == 1;
        std::vector<uint8_t> row(rowBytes);
        for (uint32_t y = 0; ok && y < fixture.height; ++y) {
            // Copied because libtiff may alter the buffer it is given, swapping bytes or applying
            // the predictor in place.
            std::memcpy(row.data(), fixture.rows.data() + y * rowBytes, rowBytes);
            ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
        }
    }
    return ok;
}

} // namespace

Bytes tiffPagesBytes(const std::vector<TiffFixture>& pages) {
    if (pages.empty()) {
        refuse("tiff without pages");
    }
    GrowingFile file;
    // The first page decides byte order and BigTIFF for the whole file; these settings on later
    // pages are not read.
    const std::string mode =
        std::string(pages.front().bigEndian ? "wb" : "wl") + (pages.front().bigTiff ? "8" : "");
    TIFF* tif = TIFFClientOpen("fixture", mode.c_str(), &file, tiffRead, tiffWrite, tiffSeek, tiffClose,
                               tiffSize, tiffMap, tiffUnmap);
    if (tif == nullptr) {
        refuse("libtiff cannot open");
    }
    bool ok = true;
    for (size_t i = 0; ok && i < pages.size(); ++i) {
        // With several pages, TIFFWriteDirectory ends each one so the next starts with fresh tags.
        // A single page leaves its directory to TIFFClose.
        ok = writeTiffPage(tif, pages[i]) && (pages.size() == 1 || TIFFWriteDirectory(tif) == 1);
    }
    // Must run before file.bytes is returned, since closing can still write pending data and the
    // directory.
    TIFFClose(tif);
    if (!ok) {
        refuse("libtiff refused the picture");
    }
    return file.bytes;
}

Bytes tiffBytes(const TiffFixture& fixture) {
    return tiffPagesBytes({fixture});
}

Bytes gifBytes(const GifFixture& fixture) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gifWrite, &error);
    if (gif == nullptr) {
        refuse("giflib cannot open");
    }
    // Must precede EGifPutScreenDesc, which writes the signature; the graphics control extension
    // used for transparency belongs to GIF89a.
    EGifSetGifVersion(gif, true);
    auto global = makeMap(fixture.global);
    bool ok =
        EGifPutScreenDesc(gif, fixture.width, fixture.height, 8, fixture.background, global.get()) == GIF_OK;
    for (const GifFrame& frame : fixture.frames) {
        if (!ok) {
            break;
        }
        if (frame.indices.size() != static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height)) {
            // Leaves through ok instead of throwing, so the encoder is still closed below.
            ok = false;
            break;
        }
        // A negative index means no transparency and no extension. Otherwise the block holds the
        // transparency flag, a zero delay and the index, and must come before the image descriptor
        // it applies to.
        if (frame.transparentIndex >= 0) {
            const GifByteType control[4] = {1, 0, 0, static_cast<GifByteType>(frame.transparentIndex)};
            ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK;
        }
        auto local = makeMap(frame.local);
        if (!local && gif->Image.ColorMap != nullptr) {
            // giflib's encoder drops the previous image's local table without freeing
            // it when the next image has none.
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
        ok = ok && EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlace,
                                    local.get()) == GIF_OK;
        // The encoder writes lines in the order given: an interlaced image needs them
        // in pass order.
        std::vector<int> order;
        if (frame.interlace) {
            // For height 10 the passes give 0 8, then 4, then 2 6, then 1 3 5 7 9.
            const int start[] = {0, 4, 2, 1};
            const int step[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass) {
                for (int y = start[pass]; y < frame.height; y += step[pass]) {
                    order.push_back(y);
                }
            }
        } else {
            for (int y = 0; y < frame.height; ++y) {
                order.push_back(y);
            }
        }
        for (const int y : order) {
            if (!ok) {
                break;
            }
            auto* line =
                const_cast<GifPixelType*>(frame.indices.data() + static_cast<size_t>(y) * frame.width);
            ok = EGifPutLine(gif, line, frame.width) == GIF_OK;
        }
    }
    // Also runs after a failure, to release the encoder. It writes the trailer too, so an error
    // here counts as a failed picture.
    if (EGifCloseFile(gif, &error) != GIF_OK) {
        ok = false;
    }
    if (!ok) {
        refuse("giflib refused the picture");
    }
    return out;
}

// Works on a copy and leaves the image data alone, so pixel indices at or above the kept size no
// longer have a global entry.
Bytes gifShrinkGlobalTable(const Bytes& gif, int keep) {
    // Logical screen descriptor: bytes 6-12; byte 10 bit 7 = global table present,
    // bits 0-2 = log2(entries) - 1. The table follows at byte 13.
    Bytes out = gif;
    if (out.size() < 13 || (out[10] & 0x80) == 0) {
        refuse("gif without a global table");
    }
    const size_t entries = size_t{2} << (out[10] & 7);
    size_t kept = 0;
    if (keep == 0) {
        // Clears the table flag and the size bits but keeps bits 3-6, so 0xF7 becomes 0x70.
        out[10] = static_cast<uint8_t>(out[10] & 0x78);
    } else {
        int bits = 0;
        // Rounds keep up to a size the header can express, at least 2: keep 3 gives bits = 1 and 4
        // entries.
        while ((size_t{2} << bits) < static_cast<size_t>(keep)) {
            ++bits;
        }
        kept = size_t{2} << bits;
        out[10] = static_cast<uint8_t>((out[10] & 0xf8) | bits);
    }
    // Entries take 3 bytes each. Going from 256 to 16 erases offsets 61 up to 781, which is 720
    // bytes.
    out.erase(out.begin() + 13 + static_cast<std::ptrdiff_t>(3 * kept),
              out.begin() + 13 + static_cast<std::ptrdiff_t>(3 * entries));
    return out;
}

} // namespace testkit
