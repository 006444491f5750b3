// SPDX-License-Identifier: GPL-2.0-or-later
// JPEG through libjpeg(-turbo): floating-point inverse DCT, fancy upsampling off.
//
// libjpeg reports errors by calling error_exit, which must not return. Ours longjmps
// back into one of the small guarded steps below; they hold only trivial locals, so
// the jump skips no destructor. The step returns false, and decodeJpeg throws after
// the decompressor has been destroyed by its owner.

#include "checks.h"
#include "formats.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace decoder {
namespace {

// A progressive file may hold any number of scans, and each one walks the whole
// coefficient buffer: a small hostile file could keep the decoder busy for minutes.
constexpr int kMaxScans = 1000;

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void onError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings (corrupt data, premature end of data) never abort the decode, and no
// library text reaches stderr.
void onMessage(j_common_ptr) {}
void onEmitMessage(j_common_ptr, int) {}

void onProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) {
        return;
    }
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > kMaxScans) {
        auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
        std::snprintf(err->message, sizeof err->message, "too many scans");
        std::longjmp(err->jump, 1);
    }
}

/// Owns the decompressor; destroying it is safe after an error at any step.
struct Decompressor {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    jpeg_progress_mgr progress{};
    bool created = false;

    ~Decompressor() {
        if (created) {
            jpeg_destroy_decompress(&cinfo);
        }
    }
};

// The guarded steps. Each sets the jump target, then calls into libjpeg.

bool readHeader(Decompressor* d, const uint8_t* data, unsigned long size) {
    if (setjmp(d->err.jump)) {
        return false;
    }
    jpeg_create_decompress(&d->cinfo);
    d->created = true;
    d->cinfo.progress = &d->progress;
    jpeg_mem_src(&d->cinfo, data, size);
    jpeg_read_header(&d->cinfo, TRUE);
    return true;
}

bool calcOutput(Decompressor* d) {
    if (setjmp(d->err.jump)) {
        return false;
    }
    jpeg_calc_output_dimensions(&d->cinfo);
    return true;
}

// Adobe applications store CMYK inverted (0 = full ink) and mark the file with an
// APP14 "Adobe" segment; without that segment the samples are plain ink amounts.
// Either way red = (1 - C) x (1 - K) in ink terms, and likewise green from M and
// blue from Y, rounded to the nearest byte, so no ink gives exact white.
void cmykRowToBgra(const uint8_t* cmyk, uint8_t* bgra, JDIMENSION width, bool inverted) {
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgra += 4) {
        unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        bgra[0] = static_cast<uint8_t>((y * k + 127) / 255);
        bgra[1] = static_cast<uint8_t>((m * k + 127) / 255);
        bgra[2] = static_cast<uint8_t>((c * k + 127) / 255);
        bgra[3] = 255;
    }
}

void greyRowToBgra(const uint8_t* grey, uint8_t* bgra, JDIMENSION width) {
    for (JDIMENSION x = 0; x < width; ++x, bgra += 4) {
        bgra[0] = bgra[1] = bgra[2] = grey[x];
        bgra[3] = 255;
    }
}

// Decodes every scan line into out's rows. scratch holds one line of grey or CMYK
// samples, or is null when libjpeg writes straight into the rows (BGRA, or grey samples
// for a sink that takes grey rows); then it is asked
// for several lines at once, which spares it a copy through its own buffer when it makes
// two lines at a time. Each row is final once written, and handed on at once.
bool decodeRows(Decompressor* d, RowOutput* out, uint8_t* scratch, bool adobe) {
    if (setjmp(d->err.jump)) {
        return false;
    }
    constexpr JDIMENSION kMaxLines = 16;
    jpeg_start_decompress(&d->cinfo);
    while (d->cinfo.output_scanline < d->cinfo.output_height) {
        const JDIMENSION first = d->cinfo.output_scanline;
        JSAMPROW lines[kMaxLines];
        JDIMENSION wanted = 1;
        if (scratch != nullptr) {
            lines[0] = scratch;
        } else {
            const auto y = static_cast<int32_t>(first);
            wanted = std::min(kMaxLines, static_cast<JDIMENSION>(out->roomFrom(y)));
            uint8_t* const rows = out->row(y);
            for (JDIMENSION i = 0; i < wanted; ++i) {
                lines[i] = rows + i * out->rowBytes();
            }
        }
        if (jpeg_read_scanlines(&d->cinfo, lines, wanted) == 0) {
            // Only a suspending source returns 0 lines; the memory source never does,
            // but a loop that made no progress must not spin.
            std::snprintf(d->err.message, sizeof d->err.message, "no scan line read");
            return false;
        }
        if (scratch != nullptr && d->cinfo.out_color_space == JCS_GRAYSCALE) {
            greyRowToBgra(scratch, out->row(static_cast<int32_t>(first)), d->cinfo.output_width);
        } else if (scratch != nullptr && d->cinfo.out_color_space == JCS_CMYK) {
            cmykRowToBgra(scratch, out->row(static_cast<int32_t>(first)), d->cinfo.output_width, adobe);
        }
        out->rowsDone(static_cast<int32_t>(d->cinfo.output_scanline));
    }
    jpeg_finish_decompress(&d->cinfo);
    return true;
}

// Refuses a file whose entropy-coded data is too short for the blocks its frame header
// declares, before the picture is allocated: 162 bytes must not buy 16384 x 16384
// pixels. Huffman coding spends at least one bit on every 8 x 8 block of a scan (its DC
// code); a sequential file codes every component's blocks, a progressive one at least
// one component's. Arithmetic coding can spend less than a bit, so it has no such bound.
void checkEntropyData(const jpeg_decompress_struct& cinfo) {
    if (cinfo.arith_code) {
        return;
    }
    uint64_t all = 0;
    uint64_t least = UINT64_MAX;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        const uint64_t blocks = uint64_t{component.width_in_blocks} * component.height_in_blocks;
        all += blocks;
        least = std::min(least, blocks);
    }
    const uint64_t bits = cinfo.progressive_mode ? least : all;
    checkDataFor("jpeg", cinfo.output_width, cinfo.output_height, cinfo.src->bytes_in_buffer, (bits + 7) / 8);
}

// Reads the header and chooses the output: BGRA straight from libjpeg for colour, through
// a scratch row for grey and CMYK. Throws on failure.
void startDecompress(Decompressor& d, Bytes bytes, const Limits& limits) {
    d.cinfo.err = jpeg_std_error(&d.err.pub);
    d.err.pub.error_exit = onError;
    d.err.pub.output_message = onMessage;
    d.err.pub.emit_message = onEmitMessage;
    d.progress.progress_monitor = onProgress;

    if (!readHeader(&d, bytes.data(), static_cast<unsigned long>(bytes.size()))) {
        fail("jpeg", d.err.message);
    }
    switch (d.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        d.cinfo.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        d.cinfo.out_color_space = JCS_EXT_BGRA;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        d.cinfo.out_color_space = JCS_CMYK;
        break;
    default:
        fail("jpeg", "colour space not supported", kErrorUnsupported);
    }
    d.cinfo.dct_method = JDCT_FLOAT;
    d.cinfo.do_fancy_upsampling = FALSE;
    if (!calcOutput(&d)) {
        fail("jpeg", d.err.message);
    }
    // The size is held to the limits before libjpeg allocates its buffers.
    checkLimits(d.cinfo.output_width, d.cinfo.output_height, limits);
    checkEntropyData(d.cinfo);
    // libjpeg's own working memory (the whole coefficient buffer of a progressive
    // file) is bounded too; with no backing store, going over it is an error.
    d.cinfo.mem->max_memory_to_use =
        static_cast<long>(std::min<uint64_t>(limits.maxPixels, uint64_t{1} << 36) * 16 + (64 << 20));
}

std::vector<uint8_t> scratchRow(const Decompressor& d) {
    std::vector<uint8_t> scratch;
    if (d.cinfo.out_color_space != JCS_EXT_BGRA) {
        scratch.resize(checkedMul(d.cinfo.output_width, 4, "jpeg"));
    }
    return scratch;
}

} // namespace

void decodeJpeg(Bytes bytes, const Limits& limits, RowOutput& out) {
    Decompressor d;
    startDecompress(d, bytes, limits);
    // A grey picture goes to a sink as grey rows, one byte a pixel, with no scratch row.
    const bool grey = out.streams() && d.cinfo.out_color_space == JCS_GRAYSCALE;
    std::vector<uint8_t> scratch = grey ? std::vector<uint8_t>() : scratchRow(d);
    const bool adobe = d.cinfo.saw_Adobe_marker != 0;
    // A band holds at least the 16 lines libjpeg is asked for at once.
    out.begin(static_cast<int32_t>(d.cinfo.output_width), static_cast<int32_t>(d.cinfo.output_height), grey,
              16);
    if (!decodeRows(&d, &out, scratch.empty() ? nullptr : scratch.data(), adobe)) {
        fail("jpeg", d.err.message);
    }
}

} // namespace decoder
