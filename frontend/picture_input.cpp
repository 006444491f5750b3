// SPDX-License-Identifier: GPL-2.0-or-later
#include "picture_input.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <converter/batch.h>
#include <decoder/decoder.h>
#include <frontend/engine_path.h>

#include <algorithm>
#include <cstdint>
#include <span>

namespace frontend {
namespace {

// Enough of a file's start for every signature the decoder's sniffer looks at.
constexpr qint64 kSniffBytes = 64 * 1024;

std::string nativePath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The point file's lines, read a block at a time: the file may hold millions of points.
std::size_t countLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    std::size_t lines = 0;
    QByteArray block;
    constexpr qint64 kBlock = 1 << 20;
    for (;;) {
        block = file.read(kBlock);
        if (block.isEmpty()) {
            return lines;
        }
        lines += static_cast<std::size_t>(std::count(block.cbegin(), block.cend(), '\n'));
    }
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

QString locateConverter(const QString& applicationDir) {
    const std::filesystem::path converter =
        frontend::locateConverter(nativePath(applicationDir), qgetenv("PATH").toStdString());
    return QFile::decodeName(QByteArray::fromStdString(converter.string()));
}

QStringList converterArguments(const QString& picture, const QString& pointFile) {
    return {QFileInfo(picture).absoluteFilePath(), QFileInfo(pointFile).absoluteFilePath()};
}

PictureConversion conversionOutcome(int exitCode, bool crashed, const QByteArray& errors,
                                    const QString& picture, const QString& pointFile) {
    using Outcome = PictureConversion::Outcome;
    PictureConversion result;
    if (!crashed && exitCode == 0) {
        result.outcome = Outcome::Written;
        result.points = countLines(pointFile);
        return result;
    }
    if (crashed) {
        return result;
    }
    // Batch mode names the picture and the point file as it was given them.
    const QStringList arguments = converterArguments(picture, pointFile);
    const QByteArray pictureName = QFile::encodeName(arguments.at(0));
    const QByteArray savePrefix =
        QByteArray(converter::kCannotSavePointFile) + QFile::encodeName(arguments.at(1)) + ": ";
    const QByteArray noMemory =
        pictureName + converter::kUnrecognizedFormat + converter::kNotEnoughMemory + ')';
    const QByteArray shortOfMemory = pictureName + ": " + converter::kNotEnoughMemory + ' ';
    const QByteArray allWhite = pictureName + converter::kAllWhite;
    for (const QByteArray& line : errors.split('\n')) {
        if (line.startsWith(savePrefix)) {
            result.outcome = Outcome::NotWritten;
            result.reason = QString::fromLocal8Bit(line.mid(savePrefix.size()));
            return result;
        }
        if (line == noMemory || line.startsWith(shortOfMemory)) {
            result.outcome = Outcome::NoMemory;
            return result;
        }
        if (line == allWhite) {
            result.outcome = Outcome::AllWhite;
            return result;
        }
    }
    return result; // Unreadable: "Unrecognized file format", or anything else
}

} // namespace frontend
