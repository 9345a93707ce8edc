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
    HardLinkToReadOnlyOutsideFile,
    LinkToOutsideFile,
    LinkToOutsideDirectory,
    DanglingLink,
    LinkToDevice,
    Fifo,
};

namespace Occupants {

// Whether this system can make that occupant here; when not, `why` says what it lacks.
bool canPlant(Occupant occupant, const QString &scratch, QString *why);

// Puts the occupant at path; links lead into `outside` (to its file "victim"), and the read-only
// hard link makes that file read-only first.
bool plant(const QString &path, Occupant occupant, const QString &outside);

// Makes what lies at path (a link itself) another user's, as far as the installer can tell: on
// Linux its owner changes (root only), on Windows, whose owners Wine does not keep, the caller
// answers the file layer's owner seam. False, with why, where this cannot be done here.
bool disown(const QString &path, QString *why);

// A plain file or a real directory at path, not a link to one.
bool isRealFile(const QString &path);
bool isRealDirectory(const QString &path);

// What must not change of a file outside the install directory besides its bytes and name, in
// a form to compare: its attributes and times (on Linux its mode, owner and modification time).
QString metadataOf(const QString &path);

// Whether this system can take away one name of a read-only file without touching the file's
// attributes, which its other names share.
bool removesReadOnlyNamesAlone(const QString &scratch);

} // namespace Occupants
