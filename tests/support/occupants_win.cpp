#include "occupants.h"

#include <QDir>
#include <QFile>

#include <windows.h>

namespace {

std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

bool writeFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("earlier") == 7;
}

bool link(const QString &path, const QString &target, DWORD flags = 0)
{
    return CreateSymbolicLinkW(native(path).c_str(), native(target).c_str(),
                               flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
}

DWORD attributesOf(const QString &path)
{
    return GetFileAttributesW(native(path).c_str());
}

// Wine 8 makes symbolic links that it does not report as reparse points, so a link made there
// is no link at all to the code under test.
bool makesReparsePoints(const QString &scratch)
{
    const QString target = scratch + QStringLiteral("/probe-target");
    const QString probe = scratch + QStringLiteral("/probe-link");
    writeFile(target);
    if (!link(probe, target))
        return false;
    const DWORD attributes = attributesOf(probe);
    DeleteFileW(native(probe).c_str());
    DeleteFileW(native(target).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

} // namespace

namespace Occupants {

bool canPlant(Occupant occupant, const QString &scratch, QString *why)
{
    switch (occupant) {
    case Occupant::Fifo:
    case Occupant::LinkToDevice:
        *why = QStringLiteral("Windows has no FIFO or device node in a folder");
        return false;
    case Occupant::LinkToOutsideFile:
    case Occupant::LinkToOutsideDirectory:
    case Occupant::DanglingLink:
        if (makesReparsePoints(scratch))
            return true;
        *why = QStringLiteral("this system makes no links that it reports as reparse points (Wine 8)");
        return false;
    default:
        return true;
    }
}

bool plant(const QString &path, Occupant occupant, const QString &outside)
{
    switch (occupant) {
    case Occupant::Nothing:
        return true;
    case Occupant::RegularFile:
        return writeFile(path);
    case Occupant::ReadOnlyFile:
        return writeFile(path) && SetFileAttributesW(native(path).c_str(), FILE_ATTRIBUTE_READONLY);
    case Occupant::Directory:
        return QDir().mkpath(path + QStringLiteral("/inner"));
    case Occupant::HardLinkToOutsideFile:
        return CreateHardLinkW(native(path).c_str(), native(outside + QStringLiteral("/victim")).c_str(), nullptr) != 0;
    case Occupant::LinkToOutsideFile:
        return link(path, outside + QStringLiteral("/victim"));
    case Occupant::LinkToOutsideDirectory:
        return link(path, outside, SYMBOLIC_LINK_FLAG_DIRECTORY);
    case Occupant::DanglingLink:
        return link(path, outside + QStringLiteral("/missing"));
    case Occupant::LinkToDevice:
    case Occupant::Fifo:
        return false;
    }
    return false;
}

bool isRealFile(const QString &path)
{
    const DWORD attributes = attributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES
           && !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

bool isRealDirectory(const QString &path)
{
    const DWORD attributes = attributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
           && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

} // namespace Occupants
