// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Pictures chosen in dimform: recognised by the decoder's rules, turned into a point file
// by the converter's batch mode (`dotgrab PICTURE POINTFILE`) in a process of its own.
//
// The form never decodes a picture itself. Its plot window links Qt Charts (GPL-3+), the
// metafile players link libemf2svg (GPL-2 only), and no process may hold both: the plot
// window decodes raster pictures only, and a metafile's points are always dotgrab's.

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace frontend {

/// True when path names a regular file that the decoder recognises as a picture: by
/// its path (".WMF", ".EMF") or by its first bytes. Anything else is a point file.
/// Reads at most 64 KiB; a file that cannot be read is not a picture.
bool isPictureFile(const QString& path);

/// How a picture's conversion ended.
struct PictureConversion {
    enum class Outcome { Written, Unreadable, AllWhite, NoMemory, NotWritten, NoConverter };
    Outcome outcome = Outcome::Unreadable;
    std::size_t points = 0; ///< for Written: the point file's lines
    QString reason;         ///< for NotWritten: the system's reason; for NoConverter: why
};

/// The converter dimform runs: frontend::locateConverter (frontend/engine_path.h) over
/// `applicationDir` and the PATH; empty when there is none.
QString locateConverter(const QString& applicationDir);

/// The arguments of `dotgrab PICTURE POINTFILE` for a picture: both names absolute, so
/// that neither can be read as an option.
QStringList converterArguments(const QString& picture, const QString& pointFile);

/// What a finished converter run says: its exit status, whether a signal ended it, its
/// error stream and the two names it was given. On success the point file's lines are
/// counted (one a point). A run ended by a signal, or by a failure batch mode does not
/// name, reads as an unreadable picture.
PictureConversion conversionOutcome(int exitCode, bool crashed, const QByteArray& errors,
                                    const QString& picture, const QString& pointFile);

} // namespace frontend
