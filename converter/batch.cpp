#include <converter/batch.h>

#include <converter/point_file_writer.h>

#include <decoder/text_exception.h>

#include <new>

namespace converter {

int RunBatch(const std::string& picturePath, const std::string& pointFilePath, std::ostream& err) {
    PointList points;
    try {
        LoadPicturePoints(picturePath, points);
    } catch (const CTextException& error) {
        // The dialog's one message, then why: a script or a person at a terminal can act
        // on "No such file or directory" where the message alone hides it.
        err << picturePath << ": Unrecognized file format (" << error.message() << ")\n";
        return 1;
    } catch (const std::bad_alloc&) {
        err << picturePath << ": not enough memory for the points of this picture\n";
        return 1;
    }
    // As in the dialog, a picture without points gives no point file.
    if (points.empty()) {
        err << picturePath << ": every pixel is white, so there are no points to save\n";
        return 1;
    }
    try {
        WritePointFile(pointFilePath, points);
    } catch (const PointFileError& error) {
        err << "Cannot save the point file " << error.path() << ": " << error.reason() << '\n';
        return 1;
    }
    return 0;
}

} // namespace converter
