// SPDX-License-Identifier: GPL-2.0-or-later
#include <converter/batch.h>

#include <converter/point_file_writer.h>

#include <decoder/decoder.h>
#include <decoder/text_exception.h>
#include <measure/pixel_rules.h>
#include <platform/atomic_file.h>
#include <platform/memory_size.h>

#include <exception>
#include <new>
#include <optional>

namespace converter {

namespace {

// Writes the points of a picture's rows to the point file as the decoder hands them over,
// so that batch mode holds neither a list of points nor, where the format streams, the
// picture: its memory is the decoder's band and the writer's buffer.
class RowWriter final : public decoder::RowSink {
  public:
    explicit RowWriter(PointFileStream& stream) : m_stream(stream) {}

    void begin(int32_t, int32_t) override {}

    void rows(int32_t first, int32_t count, const uint8_t* pixels, size_t rowBytes) override {
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t* row = pixels + static_cast<size_t>(i) * rowBytes;
            for (size_t x = 0; 4 * x < rowBytes; ++x) {
                if (!measure::isWhite(row + 4 * x)) {
                    put(static_cast<int32_t>(x), first + i);
                }
            }
        }
    }

    void greyRows(int32_t first, int32_t count, const uint8_t* grey, size_t rowBytes) override {
        // Blue, green and red all have the grey value.
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t* row = grey + static_cast<size_t>(i) * rowBytes;
            for (size_t x = 0; x < rowBytes; ++x) {
                if (!measure::isWhiteGrey(row[x])) {
                    put(static_cast<int32_t>(x), first + i);
                }
            }
        }
    }

    size_t points() const { return m_points; }

  private:
    void put(int32_t x, int32_t y) {
        m_stream.put(PixelPoint{x, y});
        ++m_points;
    }

    PointFileStream& m_stream;
    size_t m_points = 0;
};

void reportPicture(const std::string& picturePath, const CTextException& error, std::ostream& err) {
    // The dialog's one message, then why: a script or a person at a terminal can act on
    // "No such file or directory" where the message alone hides it.
    // Running out of memory reads the same whether the picture was decoded whole or in bands.
    const std::string reason = error.code() == decoder::kErrorNoMemory ? kNotEnoughMemory : error.message();
    err << picturePath << kUnrecognizedFormat << reason << ")\n";
}

void reportPointFile(const PointFileError& error, std::ostream& err) {
    err << kCannotSavePointFile << error.path() << ": " << error.reason() << '\n';
}

// A device or a pipe (such as /dev/stdout) cannot take back a cut-off file: the points
// are collected first and written only when the picture has been read whole.
int runCollected(const std::string& picturePath, const std::string& pointFilePath, std::ostream& err) {
    PointList points;
    try {
        LoadPicturePoints(picturePath, points);
    } catch (const CTextException& error) {
        reportPicture(picturePath, error, err);
        return 1;
    } catch (const std::bad_alloc&) {
        err << picturePath << ": " << kNotEnoughMemory << " for the points of this picture\n";
        return 1;
    }
    if (points.empty()) {
        err << picturePath << kAllWhite << '\n';
        return 1;
    }
    try {
        WritePointFile(pointFilePath, points);
    } catch (const PointFileError& error) {
        reportPointFile(error, err);
        return 1;
    }
    return 0;
}

} // namespace

int RunBatch(const std::string& picturePath, const std::string& pointFilePath, std::ostream& err) {
    // The point file would take the picture's place, and the picture be lost.
    if (platform::sameFile(picturePath, pointFilePath)) {
        err << kCannotSavePointFile << pointFilePath << ": it is the picture " << picturePath << " itself\n";
        return 1;
    }
    if (!PointFileStream::streamable(pointFilePath)) {
        return runCollected(picturePath, pointFilePath, err);
    }
    // The temporary file is made first and removed again on any failure, so the target
    // is either the complete new file or left as it was.
    std::optional<PointFileStream> stream;
    try {
        stream.emplace(pointFilePath);
    } catch (const PointFileError& error) {
        reportPointFile(error, err);
        return 1;
    }
    // No point list, and no picture where the format streams its rows: a format decoded
    // whole is the load's only large memory.
    decoder::Limits limits;
    limits.memoryBudget = platform::physicalMemoryBytes();
    try {
        RowWriter writer(*stream);
        decoder::decodeFileRows(picturePath, limits, writer);
        // As in the dialog, a picture without points gives no point file.
        if (writer.points() == 0) {
            err << picturePath << kAllWhite << '\n';
            return 1;
        }
        stream->commit();
    } catch (const CTextException& error) {
        reportPicture(picturePath, error, err);
        return 1;
    } catch (const PointFileError& error) {
        reportPointFile(error, err);
        return 1;
    } catch (const std::bad_alloc&) {
        err << picturePath << ": " << kNotEnoughMemory << " for this picture\n";
        return 1;
    }
    return 0;
}

} // namespace converter
