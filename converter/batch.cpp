#include <converter/batch.h>

#include <converter/point_file_writer.h>

#include <decoder/decoder.h>
#include <decoder/text_exception.h>
#include <platform/atomic_file.h>
#include <platform/memory_size.h>

#include <exception>
#include <new>
#include <optional>

namespace converter {

namespace {

bool isWhite(const uint8_t* pixel) {
    return pixel[0] == 255 && pixel[1] == 255 && pixel[2] == 255;
}

// Writes the points of a picture's rows to the point file as the decoder finishes them,
// so that batch mode never holds a list of points: its memory is the picture and the
// writer's buffer. Rows the decoder does not report are written when it returns.
class RowWriter final : public decoder::RowListener {
  public:
    explicit RowWriter(PointFileStream& stream) : m_stream(stream) {}

    void started(const decoder::Picture& picture) noexcept override {
        m_pixels = picture.pixels.data();
        m_width = picture.width;
        m_height = picture.height;
    }

    void rowsDone(int32_t rows) noexcept override {
        if (m_error) {
            return;
        }
        // The listener may not throw: a failed write is kept and reported after the decode.
        try {
            writeRows(m_pixels, m_width, m_done, rows);
        } catch (...) {
            m_error = std::current_exception();
        }
        m_done = rows;
    }

    void abandoned() noexcept override { m_pixels = nullptr; }

    /// After a successful decode: writes the rows not written yet and returns the number
    /// of points in all. Throws PointFileError when a write failed.
    size_t finish(const decoder::Picture& picture) {
        if (m_error) {
            std::rethrow_exception(m_error);
        }
        const bool followed = m_pixels != nullptr && m_pixels == picture.pixels.data() &&
                              m_width == picture.width && m_height == picture.height;
        writeRows(picture.pixels.data(), picture.width, followed ? m_done : 0, picture.height);
        return m_points;
    }

  private:
    void writeRows(const uint8_t* pixels, int32_t width, int32_t first, int32_t end) {
        const size_t rowBytes = static_cast<size_t>(width) * 4;
        for (int32_t y = first; y < end; ++y) {
            const uint8_t* row = pixels + static_cast<size_t>(y) * rowBytes;
            for (int32_t x = 0; x < width; ++x) {
                if (!isWhite(row + 4 * static_cast<size_t>(x))) {
                    m_stream.put(PixelPoint{x, y});
                    ++m_points;
                }
            }
        }
    }

    PointFileStream& m_stream;
    const uint8_t* m_pixels = nullptr;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_done = 0;
    size_t m_points = 0;
    std::exception_ptr m_error;
};

void reportPicture(const std::string& picturePath, const CTextException& error, std::ostream& err) {
    // The dialog's one message, then why: a script or a person at a terminal can act on
    // "No such file or directory" where the message alone hides it.
    err << picturePath << ": Unrecognized file format (" << error.message() << ")\n";
}

void reportPointFile(const PointFileError& error, std::ostream& err) {
    err << "Cannot save the point file " << error.path() << ": " << error.reason() << '\n';
}

const char* const kAllWhite = ": every pixel is white, so there are no points to save\n";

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
        err << picturePath << ": not enough memory for the points of this picture\n";
        return 1;
    }
    if (points.empty()) {
        err << picturePath << kAllWhite;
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
        err << "Cannot save the point file " << pointFilePath << ": it is the picture " << picturePath
            << " itself\n";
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
    // No point list: the picture is the load's only large memory.
    decoder::Limits limits;
    limits.memoryBudget = platform::physicalMemoryBytes();
    try {
        RowWriter writer(*stream);
        const decoder::Picture picture = decoder::decodeFile(picturePath, limits, &writer);
        // As in the dialog, a picture without points gives no point file.
        if (writer.finish(picture) == 0) {
            err << picturePath << kAllWhite;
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
        err << picturePath << ": not enough memory for this picture\n";
        return 1;
    }
    return 0;
}

} // namespace converter
