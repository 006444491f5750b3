/*
 * Tells pictures from point files and turns a picture into a point file. Recognition goes from the
 * cheapest test to the dearest: file type, path, then leading bytes. Conversion gathers the points
 * in memory before the writer is called, and hands back the failures it catches as outcomes.
 */
#include "picture_input.h"

#include <QFile>
#include <QFileInfo>

#include <converter/picture_points.h>
#include <converter/point_file_writer.h>
#include <decoder/decoder.h>
#include <decoder/text_exception.h>

#include <cstdint>
#include <new>
#include <span>

namespace frontend {
namespace {

// Enough of a file's start for every signature the decoder's sniffer looks at.
constexpr qint64 kSniffBytes = 64 * 1024;

std::string nativePath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

} // namespace

bool isPictureFile(const QString& path) {
    // Only regular files are opened: reading a pipe or a device here could block the window.
    if (!QFileInfo(path).isFile()) {
        return false;
    }
    // A path match settles the answer without opening the file. Metafiles need this, as the
    // decoder knows them by path alone.
    if (decoder::formatFromPath(nativePath(path)) != decoder::Format::Unknown) {
        return true;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray head = file.read(kSniffBytes);
    // The span is as long as what was read, so a short or empty file is sniffed within its own
    // bytes.
    return decoder::sniff(std::span(reinterpret_cast<const uint8_t*>(head.constData()),
                                    static_cast<std::size_t>(head.size()))) != decoder::Format::Unknown;
}

PictureConversion convertPicture(const QString& picture, const QString& pointFile) {
    PictureConversion result;
    converter::PointList points;
    try {
        converter::LoadPicturePoints(nativePath(picture), points);
    } catch (const CTextException&) {
        result.outcome = PictureConversion::Outcome::Unreadable;
        return result;
    } catch (const std::bad_alloc&) {
        result.outcome = PictureConversion::Outcome::NoMemory;
        return result;
    }
    // Set before writing, so a NotWritten result still carries the number of points found.
    result.points = points.size();
    if (points.empty()) {
        result.outcome = PictureConversion::Outcome::AllWhite;
        return result;
    }
    try {
        converter::WritePointFile(nativePath(pointFile), points);
    } catch (const converter::PointFileError& error) {
        result.outcome = PictureConversion::Outcome::NotWritten;
        result.reason = QString::fromLocal8Bit(error.reason());
        return result;
    }
    result.outcome = PictureConversion::Outcome::Written;
    return result;
}

} // namespace frontend
