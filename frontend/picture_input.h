#pragma once
// Pictures chosen in dimform: recognised by the decoder's rules, turned into a point
// file by the converter's rule (every pixel that is not pure white).

#include <QString>

#include <cstddef>

namespace frontend {

/// True when path names a regular file that the decoder recognises as a picture: by
/// its path (".WMF", ".EMF") or by its first bytes. Anything else is a point file.
/// Reads at most 64 KiB; a file that cannot be read is not a picture.
bool isPictureFile(const QString& path);

/// How a picture's conversion ended.
struct PictureConversion {
    enum class Outcome { Written, Unreadable, AllWhite, NoMemory, NotWritten };
    Outcome outcome = Outcome::Unreadable;
    std::size_t points = 0;
    QString reason; ///< for NotWritten: the system's reason
};

/// Decodes the picture and writes its points to pointFile (converter::LoadPicturePoints
/// and converter::WritePointFile). Throws nothing; safe to call off the GUI thread.
PictureConversion convertPicture(const QString& picture, const QString& pointFile);

} // namespace frontend
