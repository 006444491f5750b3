/*
 * Encodes small JPEG, PNG, TIFF and GIF pictures in memory by driving libjpeg, libpng, libtiff and
 * giflib from a spec, and offers helpers that put a decoder through its failure cases. An encoder
 * hands the library a place to write, either callbacks over a ByteVector or libjpeg's own malloc
 * buffer, sets the picture's properties before the pixels, and returns the finished bytes. A spec
 * that doesn't add up, or a refusal by libjpeg, libtiff or giflib, ends in refuse() and so in a
 * std::runtime_error, while a libpng error ends the process. The decoding helpers take the decoder
 * as a function pointer, and captureStderr redirects descriptor 2 for the whole process while its
 * body runs.
 */
#include "lib_encoders.h"

#include "text_exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace fixtures {
namespace {

// Throws, so whatever a C library still holds open has to be released before calling it.
[[noreturn]] void refuse(const std::string& what) {
    throw std::runtime_error("fixture: " + what);
}

// ---- JPEG ----

struct JpegError {
    // Must stay the first member: libjpeg keeps a pointer to pub, and jpegErrorExit casts that
    // pointer back to the whole JpegError.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// libjpeg requires error_exit not to return, and its default one exits the process. This one jumps
// back to the setjmp in compressJpeg, dropping the message.
[[noreturn]] void jpegErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Trivial locals only between setjmp and libjpeg. Returns false on a libjpeg error.
bool compressJpeg(jpeg_compress_struct* cinfo, JpegError* err, const JpegSpec* spec, unsigned char** out,
                  unsigned long* size) {
    // setjmp gives 0 on the first pass and 1 when jpegErrorExit jumps here. It precedes
    // jpeg_create_compress because that call can fail too; the caller zeroed cinfo, so destroying
    // it that early finds nothing to free.
    if (setjmp(err->jump)) {
        jpeg_destroy_compress(cinfo);
        return false;
    }
    jpeg_create_compress(cinfo);
    // The caller passes a null buffer and size 0, so libjpeg allocates with malloc and grows the
    // buffer as needed. The caller has to free it, after a failure as well.
    jpeg_mem_dest(cinfo, out, size);
    cinfo->image_width = static_cast<JDIMENSION>(spec->width);
    cinfo->image_height = static_cast<JDIMENSION>(spec->height);
    cinfo->input_components = spec->components;
    cinfo->in_color_space = spec->components == 1   ? JCS_GRAYSCALE
                            : spec->components == 4 ? JCS_CMYK
                                                    : JCS_RGB;
    // Reads in_color_space to choose the stored colour space (RGB input is stored as YCbCr), and
    // resets the other parameters, so the overrides below must follow it.
    jpeg_set_defaults(cinfo);
    switch (spec->store) {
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
    // jpeg_set_colorspace sets this flag itself, so the spec's choice has to be written after the
    // switch to win.
    cinfo->write_Adobe_marker = spec->adobeMarker ? TRUE : FALSE;
    jpeg_set_quality(cinfo, spec->quality, TRUE);
    for (int c = 0; c < cinfo->num_components; ++c) {
        // Factor 2 on component 0 alone stores the other two at half width and half height
        // (4:2:0). In the other cases all factors are 1, which also undoes the 2x2 luma sampling
        // that jpeg_set_defaults gives YCbCr.
        const int factor = spec->subsample && c == 0 && cinfo->num_components == 3 ? 2 : 1;
        cinfo->comp_info[c].h_samp_factor = factor;
        cinfo->comp_info[c].v_samp_factor = factor;
    }
    if (spec->progressive) {
        // Builds the scan script from the component count and stored colour space, so both must be
        // final by now.
        jpeg_simple_progression(cinfo);
    }
    jpeg_start_compress(cinfo, TRUE);
    const size_t stride = static_cast<size_t>(spec->width) * static_cast<size_t>(spec->components);
    // jpeg_write_scanlines advances next_scanline, which is both the loop counter and the row
    // index into the samples.
    while (cinfo->next_scanline < cinfo->image_height) {
        auto* row = const_cast<JSAMPLE*>(spec->samples.data() + cinfo->next_scanline * stride);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return true;
}

// ---- PNG ----

void pngError(png_structp, png_const_charp text) {
    std::fprintf(stderr, "fixture: libpng: %s\n", text);
    std::abort(); // a fixture libpng refuses is a bug in the test
}

void pngWarning(png_structp, png_const_charp) {}

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<ByteVector*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// A do-nothing function rather than null: given null, libpng would use its default flush, which
// treats the io pointer as a FILE*.
void pngFlush(png_structp) {}

// ---- TIFF ----

struct GrowingFile {
    ByteVector bytes;
    // May lie past the end of bytes; a later write there fills the gap with zeros.
    toff_t position = 0;
};

tmsize_t tiffRead(thandle_t handle, void* buffer, tmsize_t size) {
    auto* file = static_cast<GrowingFile*>(handle);
    // Tested before the subtraction below, which is unsigned and would wrap if position were past
    // the end.
    if (file->position >= file->bytes.size()) {
        return 0;
    }
    const size_t count = std::min<size_t>(static_cast<size_t>(size), file->bytes.size() - file->position);
    std::memcpy(buffer, file->bytes.data() + file->position, count);
    file->position += count;
    return static_cast<tmsize_t>(count);
}

// Overwrites in place where bytes exist and grows the file only past its end. libtiff relies on
// this to go back and patch offsets: 4 bytes written at position 4 of a 100-byte file end at 8, so
// the size stays 100.
tmsize_t tiffWrite(thandle_t handle, void* buffer, tmsize_t size) {
    auto* file = static_cast<GrowingFile*>(handle);
    const size_t end = file->position + static_cast<size_t>(size);
    if (file->bytes.size() < end) {
        file->bytes.resize(end);
    }
    std::memcpy(file->bytes.data() + file->position, buffer, static_cast<size_t>(size));
    file->position = end;
    return size;
}

// With SEEK_SET the offset is already absolute. toff_t is unsigned, so a negative relative offset
// works by wrapping around in the addition.
toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<GrowingFile*>(handle);
    if (whence == SEEK_CUR) {
        offset += file->position;
    } else if (whence == SEEK_END) {
        offset += file->bytes.size();
    }
    file->position = offset;
    return offset;
}

// Nothing to release: the GrowingFile is a local of tiffBytes, which reads its bytes after the
// close.
int tiffClose(thandle_t) {
    return 0;
}
toff_t tiffSize(thandle_t handle) {
    return static_cast<GrowingFile*>(handle)->bytes.size();
}
// 0 means the file can't be mapped, so libtiff goes through tiffRead instead.
int tiffMap(thandle_t, void**, toff_t*) {
    return 0;
}
void tiffUnmap(thandle_t, void*, toff_t) {}

// ---- GIF ----

int gifWrite(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<ByteVector*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

struct MapDeleter {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// An empty list gives null, meaning no table. GifMakeMapObject copies the entries and accepts only
// powers of 2 from 2 up: 4 colours pass, 3 are refused. giflib copies the map again when it is put
// into a file, so the caller's pointer can free its own.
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

ByteVector jpegBytes(const JpegSpec& spec) {
    if (spec.samples.size() != static_cast<size_t>(spec.width) * spec.height * spec.components) {
        refuse("jpeg sample count");
    }
    jpeg_compress_struct cinfo{};
    JpegError err{};
    // Fills pub with the default handlers, so error_exit has to be replaced after this call.
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegErrorExit;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const bool ok = compressJpeg(&cinfo, &err, &spec, &out, &size);
    ByteVector bytes;
    if (ok) {
        bytes.assign(out, out + size);
    }
    // The bytes are copied by now, and refuse() below would skip a later free. A null pointer is
    // fine here if libjpeg failed before allocating.
    std::free(out);
    if (!ok) {
        refuse("libjpeg refused the picture");
    }
    return bytes;
}

ByteVector pngBytes(const PngSpec& spec) {
    // Samples per pixel, indexed by PNG colour type: grey 1, RGB 3, palette 1, grey with alpha 2,
    // RGBA 4. Types 1 and 5 don't exist in PNG and hold 0. The index is unchecked, so colorType
    // must be 0 to 6.
    static const int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
    const int channels = kChannels[spec.colorType];
    const size_t perRow = static_cast<size_t>(spec.width) * static_cast<size_t>(channels);
    if (spec.samples.size() != perRow * spec.height) {
        refuse("png sample count");
    }
    ByteVector out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
                 spec.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    for (const RgbColour& c : spec.palette) {
        palette.push_back(png_color{c[0], c[1], c[2]});
    }
    if (!palette.empty()) {
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    }
    // The alpha list belongs to the palette entries in order; entries beyond its end are opaque.
    // Like the palette, it must be set before png_write_info, which writes these chunks.
    if (!spec.paletteAlpha.empty()) {
        png_set_tRNS(png, info, spec.paletteAlpha.data(), static_cast<int>(spec.paletteAlpha.size()),
                     nullptr);
    }
    png_write_info(png, info);
    if (spec.bitDepth < 8) {
        png_set_packing(png); // one sample a byte in, packed in the file
    }
    // Gives 7 for Adam7 and 1 otherwise. The full rows are passed again in each pass, and libpng
    // picks out the pixels that pass needs.
    const int passes = png_set_interlace_handling(png);
    const size_t bytesPerSample = spec.bitDepth == 16 ? 2 : 1;
    std::vector<uint8_t> row(perRow * bytesPerSample);
    for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t y = 0; y < spec.height; ++y) {
            for (size_t i = 0; i < perRow; ++i) {
                const uint16_t v = spec.samples[y * perRow + i];
                // PNG stores 16-bit samples high byte first: 0x1234 becomes 0x12, 0x34. At lower
                // depths just the low byte of the sample is used.
                if (bytesPerSample == 2) {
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

ByteVector tiffBytes(const TiffSpec& spec) {
    // Rows are packed and padded to a whole byte: 10 pixels of one 1-bit sample take (10 + 7) / 8
    // = 2 bytes.
    const size_t rowBytes =
        (static_cast<size_t>(spec.width) * spec.samplesPerPixel * spec.bitsPerSample + 7) / 8;
    if (spec.rows.size() != rowBytes * spec.height) {
        refuse("tiff row bytes");
    }
    GrowingFile file;
    TIFF* tif = TIFFClientOpen("fixture", spec.bigEndian ? "wb" : "wl", &file, tiffRead, tiffWrite, tiffSeek,
                               tiffClose, tiffSize, tiffMap, tiffUnmap);
    if (tif == nullptr) {
        refuse("libtiff cannot open");
    }
    // The chain stops at the first refused tag. The order matters further down: the colour map's
    // length depends on the bits per sample, and the predictor depends on the compression.
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, spec.width) == 1 &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, spec.height) == 1 &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, spec.bitsPerSample) == 1 &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spec.samplesPerPixel) == 1 &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, spec.photometric) == 1 &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, spec.compression) == 1 &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1;
    // Marks one of the samples as unassociated alpha, so samplesPerPixel must already count it.
    if (ok && spec.alpha) {
        const uint16_t kind = EXTRASAMPLE_UNASSALPHA;
        ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind) == 1;
    }
    // libtiff knows this tag only once a codec that supports it has been chosen; with another
    // compression the call fails and the picture is refused.
    if (ok && spec.predictor != 0) {
        ok = TIFFSetField(tif, TIFFTAG_PREDICTOR, spec.predictor) == 1;
    }
    if (ok && spec.orientation != 0) {
        ok = TIFFSetField(tif, TIFFTAG_ORIENTATION, spec.orientation) == 1;
    }
    if (ok && !spec.colormap.empty()) {
        // The map holds all reds, then all greens, then all blues, with one entry per possible
        // sample value: 4 bits give n = 16 and 48 values.
        const size_t n = size_t{1} << spec.bitsPerSample;
        if (spec.colormap.size() != 3 * n) {
            TIFFClose(tif);
            refuse("tiff colormap size");
        }
        std::vector<uint16_t> map = spec.colormap;
        ok = TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n) == 1;
    }
    if (ok && spec.tileSize != 0) {
        ok = TIFFSetField(tif, TIFFTAG_TILEWIDTH, spec.tileSize) == 1 &&
             TIFFSetField(tif, TIFFTAG_TILELENGTH, spec.tileSize) == 1;
        // Exact only for pixels of whole bytes: 3 samples of 16 bits give 6.
        const size_t pixelBytes = static_cast<size_t>(spec.samplesPerPixel) * spec.bitsPerSample / 8;
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tif)));
        for (uint32_t ty = 0; ok && ty < spec.height; ty += spec.tileSize) {
            for (uint32_t tx = 0; ok && tx < spec.width; tx += spec.tileSize) {
                // Edge tiles are stored at full size, so the part outside the picture stays zero.
                // With width 40 and tileSize 16, the tile at tx = 32 gets n = 8 pixels a row and 8
                // of padding.
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t y = 0; y < spec.tileSize && ty + y < spec.height; ++y) {
                    const uint32_t n = std::min(spec.tileSize, spec.width - tx);
                    std::memcpy(tile.data() + y * spec.tileSize * pixelBytes,
                                spec.rows.data() + (ty + y) * rowBytes + tx * pixelBytes, n * pixelBytes);
                }
                ok = TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) >= 0;
            }
        }
    } else if (ok) {
        // 0 rows per strip means the whole picture in one strip.
        ok = TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                          spec.rowsPerStrip != 0 ? spec.rowsPerStrip : spec.height) == 1;
        std::vector<uint8_t> row(rowBytes);
        for (uint32_t y = 0; ok && y < spec.height; ++y) {
            // libtiff may change the line it is given, when swapping bytes or applying the
            // predictor, so it gets a scratch copy.
            std::memcpy(row.data(), spec.rows.data() + y * rowBytes, rowBytes);
            ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
        }
    }
    // Closing writes out pending data and the directory, so file.bytes is complete only after
    // this. It also precedes refuse(), which would skip it.
    TIFFClose(tif);
    if (!ok) {
        refuse("libtiff refused the picture");
    }
    return file.bytes;
}

ByteVector gifBytes(const GifSpec& spec) {
    ByteVector out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gifWrite, &error);
    if (gif == nullptr) {
        refuse("giflib cannot open");
    }
    // Selects GIF89a, which the transparency extension belongs to. It must come before the screen
    // descriptor, whose call writes the version into the header.
    EGifSetGifVersion(gif, true);
    auto global = makeMap(spec.global);
    bool ok = EGifPutScreenDesc(gif, spec.width, spec.height, 8, spec.background, global.get()) == GIF_OK;
    for (const GifFrame& frame : spec.frames) {
        if (!ok) {
            break;
        }
        if (frame.indices.size() != static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height)) {
            // Recorded rather than thrown, so that the encoder is still closed below.
            ok = false;
            break;
        }
        if (frame.transparentIndex >= 0) {
            // Graphic control block: flag bit 0 says a transparent index is given, the delay is 0,
            // and the index comes last. It applies to the next image, so it goes before the image
            // descriptor.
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
        // For height 10 the passes give 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
        if (frame.interlace) {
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
    // Runs after a failure too, because closing also releases the encoder. Its own failure counts,
    // since it writes the trailer.
    if (EGifCloseFile(gif, &error) != GIF_OK) {
        ok = false;
    }
    if (!ok) {
        refuse("giflib refused the picture");
    }
    return out;
}

// Cuts the global table to keep entries, rounded up to a size GIF can express, or removes it for
// 0. The pixel data is untouched, so its indices may then point past the table. keep must not
// exceed the present number of entries, or the erased range would run backwards.
ByteVector gifShrinkGlobalTable(const ByteVector& gif, int keep) {
    // Logical screen descriptor: bytes 6-12; byte 10 bit 7 = global table present,
    // bits 0-2 = log2(entries) - 1. The table follows at byte 13.
    ByteVector out = gif;
    if (out.size() < 13 || (out[10] & 0x80) == 0) {
        refuse("gif without a global table");
    }
    const size_t entries = size_t{2} << (out[10] & 7);
    size_t kept = 0;
    if (keep == 0) {
        // Clears the present flag and the size bits, and leaves the colour resolution and sort
        // bits between them.
        out[10] = static_cast<uint8_t>(out[10] & 0x78);
    } else {
        int bits = 0;
        // Finds the smallest table that holds keep entries: 5 gives bits = 2 and kept = 8, while 1
        // gives the minimum of 2.
        while ((size_t{2} << bits) < static_cast<size_t>(keep)) {
            ++bits;
        }
        kept = size_t{2} << bits;
        out[10] = static_cast<uint8_t>((out[10] & 0xf8) | bits);
    }
    // An entry is 3 bytes. Going from 8 entries to 2 erases bytes 19 to 36, and what followed the
    // table moves up.
    out.erase(out.begin() + 13 + static_cast<std::ptrdiff_t>(3 * kept),
              out.begin() + 13 + static_cast<std::ptrdiff_t>(3 * entries));
    return out;
}

// Copies the pixel's four bytes in stored order. x and y aren't checked here.
std::array<uint8_t, 4> pixelAt(const decoder::Picture& picture, int x, int y) {
    const uint8_t* p = picture.row(y) + static_cast<size_t>(x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Decodes all the proper prefixes, the empty one included but not the full file. A prefix may fail
// with CTextException or give a picture of the stated size; the first other outcome is described
// in the result, and an empty string means success.
std::string truncationSweep(const ByteVector& bytes,
                            decoder::Picture (*decode)(decoder::Bytes, const decoder::Limits&), int32_t width,
                            int32_t height) {
    for (size_t length = 0; length < bytes.size(); ++length) {
        // A copy of exactly this length, so a read past the end is an ASan error.
        const ByteVector prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        try {
            const decoder::Picture picture = decode(prefix, decoder::Limits{});
            if (picture.width != width || picture.height != height ||
                picture.pixels.size() != static_cast<size_t>(width) * height * 4) {
                return "prefix " + std::to_string(length) + ": have " + std::to_string(picture.width) + "x" +
                       std::to_string(picture.height) + ", want " + std::to_string(width) + "x" +
                       std::to_string(height);
            }
        } catch (const CTextException&) {
        } catch (const std::exception& e) {
            return "prefix " + std::to_string(length) + ": threw " + e.what();
        }
    }
    return {};
}

// Returns what body writes to stderr. Redirecting the descriptor rather than the stream also
// catches C libraries and direct writes. If body throws, stderr is restored, the text is dropped
// and the exception passes on.
std::string captureStderr(const std::function<void()>& body) {
    // Sends text buffered earlier to the real stderr, so it can't end up in the capture.
    std::fflush(stderr);
    char path[] = "/tmp/stderr-XXXXXX";
    const int file = mkstemp(path);
    if (file < 0) {
        refuse("cannot make a temporary file");
    }
    const int saved = dup(2);
    dup2(file, 2);
    try {
        body();
    } catch (...) {
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        close(file);
        unlink(path);
        throw;
    }
    // Must come before stderr is restored, or text still buffered would miss the file.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    // dup2 made descriptor 2 share this file's offset, which now stands after the last write, so
    // reading has to start over from 0.
    lseek(file, 0, SEEK_SET);
    char buffer[512];
    ssize_t n = 0;
    while ((n = read(file, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(file);
    unlink(path);
    return text;
}

void expectLimitsOfA40x30Picture(const ByteVector& bytes,
                                 decoder::Picture (*decode)(decoder::Bytes, const decoder::Limits&)) {
    using decoder::Limits;
    struct Row {
        const char* name;
        Limits limits;
    };
    // In each row one limit is one below what a 40 x 30 picture needs (1199 against 40 * 30 =
    // 1200) and the others leave room, so a refusal points to that limit. bytes must not be empty,
    // or size() - 1 would wrap.
    const std::vector<Row> rows = {
        {"width", Limits{39, 1000, 1u << 20, 1u << 20}},
        {"height", Limits{1000, 29, 1u << 20, 1u << 20}},
        {"pixels", Limits{1000, 1000, 1199, 1u << 20}},
        {"input bytes", Limits{1000, 1000, 1u << 20, bytes.size() - 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            (void)decode(bytes, row.limits);
            ADD_FAILURE() << "have a picture, want CTextException";
        } catch (const CTextException& e) {
            EXPECT_EQ(e.code(), decoder::kErrorTooLarge) << e.message();
        }
    }
    // Limits equal to the picture's own figures must pass, which shows that the bounds are
    // inclusive.
    EXPECT_NO_THROW((void)decode(bytes, Limits{40, 30, 1200, bytes.size()}));
}

} // namespace fixtures
