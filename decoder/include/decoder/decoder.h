// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Entry points of the picture decoder. Every whole-picture entry point returns a whole
// picture or throws CTextException, and nothing else: std::bad_alloc and std::length_error
// come out as CTextException (kErrorNoMemory), and no partial picture is ever returned. The
// row entry points hand every row to the sink or throw the same way (text_exception.h says
// what else each call may throw). Both are one path: a whole picture is the rows decoded
// into the picture itself.

#include <decoder/picture.h>
#include <decoder/text_exception.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace decoder {

/// The picture formats, in the order of format_table.inc (Bmp, Tga, Gif, Tiff, Pict, Jpeg,
/// Png, Eps, Pcx, Pgm, Wmf, Emf), after Unknown.
enum class Format {
    Unknown,
#define PICTURE_FORMAT(name, patterns, mimeTypes, pathMark, decoder) name,
#define SIGNATURE(name, offset, bytes, rule)
#include <decoder/format_table.inc>
#undef PICTURE_FORMAT
#undef SIGNATURE
};

/// The file dialogs' patterns of every format in table order, separated by spaces:
/// "*.bmp *.dib *.tga ... *.emf". Throws nothing but std::bad_alloc.
std::string pictureFilePatterns();

/// True when the path's extension (after its last '.', past its last '/'), in any case, is
/// one of the file dialogs' patterns: the name says picture, whatever the bytes. Throws
/// nothing but std::bad_alloc.
bool hasPictureExtension(std::string_view path);

/// The MIME types of every format in table order, each ending in ';', as a desktop
/// entry's MimeType line lists them. Throws nothing but std::bad_alloc.
std::string pictureMimeTypes();

/// The first stage of recognition: Wmf when the upper-cased path holds ".WMF",
/// else Emf when it holds ".EMF", else Unknown. The content is not looked at.
Format formatFromPath(std::string_view path);

/// The second stage: the first line of the signature table that matches, else Unknown.
/// Input too short for a line fails that line. Never returns Wmf or Emf.
Format sniff(std::span<const uint8_t> bytes);

/// Decodes the picture file at path (path rule first, then the bytes). Throws
/// CTextException; the file's size is held to limits.maxInputBytes before it is read,
/// the picture's to the other limits before it is allocated.
Picture decodeFile(const std::string& path, const Limits& limits = {});

/// As above, and tells listener of the rows as they become final (see RowListener).
/// The JPEG, PNG, TIFF and uncompressed BMP decoders report their rows as they go; the
/// others report nothing, and so does any decoder for a file it must finish first
/// (an interlaced PNG, a TIFF stored bottom-up). listener may be null.
Picture decodeFile(const std::string& path, const Limits& limits, RowListener* listener);

/// Decodes bytes already in memory by the byte rule alone (no path rule). Throws
/// CTextException; every limit applies as for decodeFile.
Picture decodeBytes(std::span<const uint8_t> bytes, const Limits& limits = {});
/// As above, telling listener of the rows as decodeFile does.
Picture decodeBytes(std::span<const uint8_t> bytes, const Limits& limits, RowListener* listener);

/// Decodes bytes as the given format, without sniffing: for metafiles, which only
/// their path names, and for callers that already know the format. Throws
/// CTextException (kErrorUnknownFormat for Format::Unknown); every limit applies.
Picture decodeBytes(std::span<const uint8_t> bytes, Format format, const Limits& limits,
                    RowListener* listener = nullptr);

/// Decodes the file at path as decodeFile does (the same rules, limits and failures), but
/// hands the rows to sink instead of returning a picture. PNG without interlacing, JPEG and
/// TIFF stored top-down in several strips or tiles are decoded a band of rows at a time,
/// so that the whole picture is never in memory; every other picture is decoded whole
/// first and then handed over.
void decodeFileRows(const std::string& path, const Limits& limits, RowSink& sink);

/// As decodeFileRows, on bytes already in memory, by the byte rule alone.
void decodeBytesRows(std::span<const uint8_t> bytes, const Limits& limits, RowSink& sink);

/// One page's size, in pixels.
struct PageSize {
    int32_t width = 0;
    int32_t height = 0;
};

/// The pages of a picture of several (the slices of a stack). For a TIFF sizes() is called
/// first, once, with every page's size in order (what a page's RowSink::begin will be told);
/// then page(index) before each page's rows gives the sink of that page's rows. A picture of
/// another format is one page, whose size its sink's begin tells. page() may be
/// called from several threads at once, each page's sink used by one thread.
class PageSink {
  public:
    virtual void sizes(std::span<const PageSize> pages) = 0;
    virtual RowSink& page(uint32_t index) = 0;

  protected:
    ~PageSink() = default;
};

/// The pages of the picture file at path: a TIFF's images, 1 for every other picture.
/// Throws CTextException as decodeFile does.
uint32_t countFilePages(const std::string& path, const Limits& limits = {});

/// Decodes every page of the picture file at path, each handed to the sink that sink.page
/// gives as decodeFileRows hands a picture (each page held to the limits as a picture is),
/// on up to threads threads; a picture of one page is that page. Throws CTextException
/// (the first failing page's), and what the sinks throw.
void decodeFilePages(const std::string& path, const Limits& limits, PageSink& sink, unsigned threads = 1);

} // namespace decoder
