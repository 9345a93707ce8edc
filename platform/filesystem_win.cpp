#include "filesystem.h"
#include "systemerror_win.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

// Links on Windows are reparse points (symbolic links, junctions, mount points). Nothing here
// opens a name without FILE_FLAG_OPEN_REPARSE_POINT, and files are made with CREATE_NEW, which
// fails on anything already at the name, a dangling link included.

namespace {

constexpr quint32 kWindowsAttributeBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM
                                          | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

std::wstring nativeName(const QString &baseDir, const QString &relative)
{
    return QDir::toNativeSeparators(relative.isEmpty() ? baseDir : baseDir + QLatin1Char('/') + relative)
        .toStdWString();
}

DWORD attributesOf(const std::wstring &name)
{
    return GetFileAttributesW(name.c_str());
}

bool isReparsePoint(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Removes a link itself, never what it leads to: a directory link goes with RemoveDirectory.
bool removeName(const std::wstring &name, DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(name.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return RemoveDirectoryW(name.c_str()) != 0;
    return DeleteFileW(name.c_str()) != 0;
}

// One level: a real directory there already, or made now, with a link at the name replaced.
bool makeLevel(const std::wstring &name, QString *error)
{
    DWORD attributes = attributesOf(name);
    if (isReparsePoint(attributes)) {
        if (!removeName(name, attributes)) {
            *error = QStringLiteral("%1: cannot remove the link: %2").arg(QString::fromStdWString(name), SystemError::lastErrorText());
            return false;
        }
        attributes = INVALID_FILE_ATTRIBUTES;
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (CreateDirectoryW(name.c_str(), nullptr))
            return true;
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            *error = QStringLiteral("%1: %2").arg(QString::fromStdWString(name), SystemError::lastErrorText());
            return false;
        }
        attributes = attributesOf(name);
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
        && !isReparsePoint(attributes))
        return true;
    *error = QStringLiteral("%1 is not a directory").arg(QString::fromStdWString(name));
    return false;
}

bool makeLevels(const QString &baseDir, const QString &relativeDir, QString *error)
{
    const QStringList levels = relativeDir.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    for (const QString &level : levels) {
        path += (path.isEmpty() ? QString() : QStringLiteral("/")) + level;
        if (!makeLevel(nativeName(baseDir, path), error))
            return false;
    }
    return true;
}

QString parentOf(const QString &relativePath)
{
    const int separator = relativePath.lastIndexOf(QLatin1Char('/'));
    return separator < 0 ? QString() : relativePath.left(separator);
}

bool isRegularFile(HANDLE handle, BY_HANDLE_FILE_INFORMATION *information = nullptr)
{
    BY_HANDLE_FILE_INFORMATION own{};
    if (!information)
        information = &own;
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, information)
           && (information->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// Hands an open handle to `file`, which then owns it.
bool adopt(QFile &file, HANDLE handle, QIODevice::OpenMode mode, QString *error)
{
    const int flags = (mode & QIODevice::WriteOnly) ? ((mode & QIODevice::ReadOnly) ? _O_RDWR : _O_WRONLY) : _O_RDONLY;
    const int descriptor = _open_osfhandle(intptr_t(handle), flags | ((mode & QIODevice::Append) ? _O_APPEND : 0));
    if (descriptor < 0) {
        CloseHandle(handle);
        if (error)
            *error = QStringLiteral("cannot hand the file over");
        return false;
    }
    if (!file.open(descriptor, mode, QFileDevice::AutoCloseHandle)) {
        if (error)
            *error = file.errorString();
        _close(descriptor);
        return false;
    }
    return true;
}

HANDLE createNew(const std::wstring &name, DWORD access)
{
    return CreateFileW(name.c_str(), access, FILE_SHARE_READ, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

} // namespace

namespace FileSystem {

bool makeDirectories(const QString &baseDir, const QString &relativeDir, QString *error)
{
    return makeLevels(baseDir, relativeDir, error);
}

bool createFreshFile(QFile &file, const QString &baseDir, const QString &relativePath, QString *error)
{
    if (!makeLevels(baseDir, parentOf(relativePath), error))
        return false;
    const std::wstring name = nativeName(baseDir, relativePath);
    const DWORD attributes = attributesOf(name);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !isReparsePoint(attributes)) {
            *error = QStringLiteral("%1 is a directory").arg(QString::fromStdWString(name));
            return false;
        }
        if (!removeName(name, attributes)) {
            *error = QStringLiteral("%1: cannot remove what is there: %2").arg(QString::fromStdWString(name), SystemError::lastErrorText());
            return false;
        }
    }
    const HANDLE handle = createNew(name, GENERIC_READ | GENERIC_WRITE);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = QStringLiteral("%1: %2").arg(QString::fromStdWString(name), SystemError::lastErrorText());
        return false;
    }
    // Unbuffered, so a failing write is reported by the write itself, and times set on the
    // file are not overtaken by a later flush.
    return adopt(file, handle, QIODevice::WriteOnly | QIODevice::Unbuffered, error);
}

bool openRegularFile(QFile &file, const QString &baseDir, const QString &relativePath)
{
    // Every level above must be a real directory too.
    const QStringList levels = parentOf(relativePath).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    for (const QString &level : levels) {
        path += (path.isEmpty() ? QString() : QStringLiteral("/")) + level;
        const DWORD attributes = attributesOf(nativeName(baseDir, path));
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) || isReparsePoint(attributes))
            return false;
    }
    const std::wstring name = nativeName(baseDir, relativePath);
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    if (!isRegularFile(handle)) {
        CloseHandle(handle);
        return false;
    }
    return adopt(file, handle, QIODevice::ReadOnly, nullptr);
}

bool openForAppending(QFile &file, const QString &baseDir, const QString &fileName)
{
    const std::wstring name = nativeName(baseDir, fileName);
    const HANDLE existing = CreateFileW(name.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION information{};
        if (isRegularFile(existing, &information) && information.nNumberOfLinks == 1)
            return adopt(file, existing, QIODevice::WriteOnly | QIODevice::Append, nullptr);
        CloseHandle(existing);
    }
    const DWORD attributes = attributesOf(name);
    if (attributes != INVALID_FILE_ATTRIBUTES
        && (((attributes & FILE_ATTRIBUTE_DIRECTORY) && !isReparsePoint(attributes)) || !removeName(name, attributes)))
        return false;
    const HANDLE created = createNew(name, FILE_APPEND_DATA | SYNCHRONIZE);
    if (created == INVALID_HANDLE_VALUE)
        return false;
    return adopt(file, created, QIODevice::WriteOnly | QIODevice::Append, nullptr);
}

bool setAttributes(QFile &file, quint32 attributes)
{
    const HANDLE handle = HANDLE(_get_osfhandle(file.handle()));
    if (handle == INVALID_HANDLE_VALUE || !file.flush())
        return false;
    FILE_BASIC_INFO information{};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &information, sizeof information))
        return false;
    // Zero keeps a time as it is: the times the caller set stay.
    information.CreationTime.QuadPart = 0;
    information.LastAccessTime.QuadPart = 0;
    information.LastWriteTime.QuadPart = 0;
    information.ChangeTime.QuadPart = 0;
    // FILE_ATTRIBUTE_NORMAL stands for none.
    const DWORD wanted = attributes & kWindowsAttributeBits;
    information.FileAttributes = wanted ? wanted : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(handle, FileBasicInfo, &information, sizeof information) != 0;
}

} // namespace FileSystem
