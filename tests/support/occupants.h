#pragma once

#include <QString>

// What a hostile or unlucky earlier occupant can leave at a name in an install directory, made
// the way the system at hand makes it.
enum class Occupant {
    Nothing,
    RegularFile,
    ReadOnlyFile,
    Directory,
    HardLinkToOutsideFile,
    LinkToOutsideFile,
    LinkToOutsideDirectory,
    DanglingLink,
    LinkToDevice,
    Fifo,
};

namespace Occupants {

// Whether this system can make that occupant here; when not, `why` says what it lacks.
bool canPlant(Occupant occupant, const QString &scratch, QString *why);

// Puts the occupant at path; links lead into `outside` (to its file "victim").
bool plant(const QString &path, Occupant occupant, const QString &outside);

// A plain file or a real directory at path, not a link to one.
bool isRealFile(const QString &path);
bool isRealDirectory(const QString &path);

} // namespace Occupants
