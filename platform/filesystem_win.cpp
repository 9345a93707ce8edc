#include "filesystem.h"
#include "filesystemhook.h"
#include "systemerror_win.h"
#include "winexport_win.h"
#include "winfile_win.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <io.h>
#include <winternl.h>

#include <optional>
#include <vector>

// Links on Windows are reparse points (symbolic links, junctions, mount points). Every name
// below the base is opened by handle relative to the handle of the level above, with
// FILE_OPEN_REPARSE_POINT, and checked through the handle it gave: no path is looked up twice,
// so nothing can be swapped in between a check and a use. The levels are held without
// FILE_SHARE_DELETE until the call is done, so none can be renamed or removed meanwhile.

namespace {

constexpr quint32 kWindowsAttributeBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM
                                          | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr ULONG kHeldShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ACCESS_MASK kLevelAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr NTSTATUS kObjectNameNotFound = NTSTATUS(0xC0000034L);
constexpr NTSTATUS kObjectNameCollision = NTSTATUS(0xC0000035L);

using NtCreateFileCall = NTSTATUS(NTAPI *)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                           ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using StatusToErrorCall = ULONG(NTAPI *)(NTSTATUS);


struct Opened {
    WinHandle handle;
    NTSTATUS status = 0;

    bool isValid() const { return handle.isValid(); }
};

// Opens or creates one name directly below `parent`, never following a reparse point there.
// The system's last error is set from the status on failure.
Opened openBelow(HANDLE parent, const std::wstring &name, ACCESS_MASK access, ULONG share, ULONG disposition,
                 ULONG options)
{
    // ntdll is in every process before the program's own code runs: looked up, not imported.
    static const auto ntCreateFile = systemExport<NtCreateFileCall>(L"ntdll.dll", "NtCreateFile");
    static const auto statusToError = systemExport<StatusToErrorCall>(L"ntdll.dll", "RtlNtStatusToDosError");
    UNICODE_STRING unicodeName{};
    unicodeName.Buffer = const_cast<PWSTR>(name.c_str());
    unicodeName.Length = USHORT(name.size() * sizeof(wchar_t));
    unicodeName.MaximumLength = unicodeName.Length;
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &unicodeName, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    Opened opened;
    opened.status = ntCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                                 disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
    if (opened.status >= 0)
        opened.handle = WinHandle(handle);
    else
        SetLastError(statusToError(opened.status));
    return opened;
}

std::optional<FILE_ATTRIBUTE_TAG_INFO> attributesOf(HANDLE handle)
{
    FILE_ATTRIBUTE_TAG_INFO information{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &information, sizeof information))
        return std::nullopt;
    return information;
}

bool isRealDirectory(HANDLE handle)
{
    const std::optional<FILE_ATTRIBUTE_TAG_INFO> information = attributesOf(handle);
    return information && (information->FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
           && !(information->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

QString failure(const std::wstring &name)
{
    return QStringLiteral("%1: %2").arg(QString::fromStdWString(name), SystemError::lastErrorText());
}

// The levels of a relative path; empty when one of them could climb, stay in place, name a
// stream or hold a separator of its own.
std::optional<std::vector<std::wstring>> levelsOf(const QString &relativePath)
{
    std::vector<std::wstring> levels;
    for (const QString &level : relativePath.split(QLatin1Char('/'))) {
        if (level.isEmpty() || level == QLatin1String(".") || level == QLatin1String("..")
            || level.contains(QLatin1Char('\\')) || level.contains(QLatin1Char(':')))
            return std::nullopt;
        levels.push_back(level.toStdWString());
    }
    return levels;
}

// The caller chose the base and it is taken as it is; only what lies below it is checked.
WinHandle openBase(const QString &baseDir)
{
    return WinHandle(CreateFileW(QDir::toNativeSeparators(baseDir).toStdWString().c_str(), kLevelAccess, kHeldShare,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// What may be removed at a name to make room.
enum class Removable { LinksOnly, AllButFolders };

// Removes what is at `name` below `parent`: a link itself (never what it leads to), and with
// AllButFolders also a file, read-only or not. Anything else stays, with ERROR_DIRECTORY.
bool removeBelow(HANDLE parent, const std::wstring &name, Removable removable)
{
    const Opened occupant = openBelow(parent, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0);
    if (!occupant.isValid())
        return false;
    const std::optional<FILE_ATTRIBUTE_TAG_INFO> information = attributesOf(occupant.handle.get());
    if (!information)
        return false;
    const bool link = information->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    const bool folder = !link && (information->FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    if (folder || (removable == Removable::LinksOnly && !link)) {
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(occupant.handle.get(), FileBasicInfo, &basic, sizeof basic)
        && (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
        basic.FileAttributes = (basic.FileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY)) | FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(occupant.handle.get(), FileBasicInfo, &basic, sizeof basic);
    }
    // The name goes with the last handle to it, this one.
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(occupant.handle.get(), FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// One level down from `parent`; with `create`, a missing level is made and a link there is
// replaced by a real directory (anything else there fails).
WinHandle enterLevel(HANDLE parent, const std::wstring &name, bool create)
{
    Opened level = openBelow(parent, name, kLevelAccess, kHeldShare, FILE_OPEN, FILE_DIRECTORY_FILE);
    if (level.isValid() && isRealDirectory(level.handle.get()))
        return std::move(level.handle);
    if (!create)
        return WinHandle();
    if (level.isValid() || level.status != kObjectNameNotFound) {
        level.handle.reset();
        if (!removeBelow(parent, name, Removable::LinksOnly))
            return WinHandle();
    }
    level = openBelow(parent, name, kLevelAccess, kHeldShare, FILE_CREATE, FILE_DIRECTORY_FILE);
    // Someone else may make the level between the two calls: it is opened as any level is.
    if (!level.isValid() && level.status == kObjectNameCollision)
        level = openBelow(parent, name, kLevelAccess, kHeldShare, FILE_OPEN, FILE_DIRECTORY_FILE);
    if (level.isValid() && isRealDirectory(level.handle.get()))
        return std::move(level.handle);
    if (level.isValid())
        SetLastError(ERROR_DIRECTORY);
    return WinHandle();
}

// Every level below the base, each entered from the one above and all held until they go.
std::optional<std::vector<WinHandle>> holdLevels(const QString &baseDir, const std::vector<std::wstring> &levels, bool create)
{
    std::vector<WinHandle> held;
    held.push_back(openBase(baseDir));
    if (!held.back().isValid())
        return std::nullopt;
    for (const std::wstring &level : levels) {
        WinHandle entered = enterLevel(held.back().get(), level, create);
        if (!entered.isValid())
            return std::nullopt;
        held.push_back(std::move(entered));
    }
    return held;
}

// The held levels above the last name of a relative path, and that name.
struct Location {
    std::vector<WinHandle> levels;
    std::wstring name;

    HANDLE parent() const { return levels.back().get(); }
};

std::optional<Location> locate(const QString &baseDir, const QString &relativePath, bool create)
{
    std::optional<std::vector<std::wstring>> levels = levelsOf(relativePath);
    if (!levels) {
        SetLastError(ERROR_INVALID_NAME);
        return std::nullopt;
    }
    Location location;
    location.name = levels->back();
    levels->pop_back();
    std::optional<std::vector<WinHandle>> held = holdLevels(baseDir, *levels, create);
    if (!held)
        return std::nullopt;
    location.levels = std::move(*held);
    return location;
}

std::wstring displayName(const QString &baseDir, const QString &relativePath)
{
    return QDir::toNativeSeparators(baseDir + QLatin1Char('/') + relativePath).toStdWString();
}

} // namespace

namespace FileSystem {

bool makeDirectories(const QString &baseDir, const QString &relativeDir, QString *error)
{
    const std::optional<std::vector<std::wstring>> levels = levelsOf(relativeDir);
    if (!levels)
        SetLastError(ERROR_INVALID_NAME);
    if (!levels || !holdLevels(baseDir, *levels, true)) {
        *error = failure(displayName(baseDir, relativeDir));
        return false;
    }
    return true;
}

bool createFreshFile(QFile &file, const QString &baseDir, const QString &relativePath, QString *error)
{
    const std::wstring display = displayName(baseDir, relativePath);
    std::optional<Location> held = locate(baseDir, relativePath, true);
    if (!held) {
        *error = failure(display);
        return false;
    }
    FileSystemHook::levelsHeld(relativePath);
    const auto createNew = [&] {
        return openBelow(held->parent(), held->name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, FILE_CREATE,
                         FILE_NON_DIRECTORY_FILE);
    };
    // Tried first: in a fresh install nothing is there, and the name is looked up once.
    Opened created = createNew();
    if (!created.isValid() && created.status == kObjectNameCollision) {
        if (!removeBelow(held->parent(), held->name, Removable::AllButFolders)) {
            *error = GetLastError() == ERROR_DIRECTORY
                ? QStringLiteral("%1 is a directory").arg(QString::fromStdWString(display))
                : QStringLiteral("%1: cannot remove what is there: %2").arg(QString::fromStdWString(display),
                                                                           SystemError::lastErrorText());
            return false;
        }
        created = createNew();
    }
    if (!created.isValid()) {
        *error = failure(display);
        return false;
    }
    // Unbuffered, so a failing write is reported by the write itself, and times set on the
    // file are not overtaken by a later flush.
    return WinFile::adopt(file, std::move(created.handle), QIODevice::WriteOnly | QIODevice::Unbuffered, error);
}

bool openRegularFile(QFile &file, const QString &baseDir, const QString &relativePath)
{
    std::optional<Location> held = locate(baseDir, relativePath, false);
    if (!held)
        return false;
    Opened opened = openBelow(held->parent(), held->name, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
    if (!opened.isValid() || !WinFile::isRegularFile(opened.handle.get()))
        return false;
    return WinFile::adopt(file, std::move(opened.handle), QIODevice::ReadOnly, nullptr);
}

bool openForAppending(QFile &file, const QString &baseDir, const QString &fileName)
{
    std::optional<Location> held = locate(baseDir, fileName, false);
    if (!held)
        return false;
    constexpr ACCESS_MASK kAppending = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES;
    Opened opened = openBelow(held->parent(), held->name, kAppending, FILE_SHARE_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!opened.isValid() || !WinFile::isRegularFile(opened.handle.get(), &information) || information.nNumberOfLinks != 1) {
        if (opened.isValid() || opened.status != kObjectNameNotFound) {
            opened.handle.reset();
            if (!removeBelow(held->parent(), held->name, Removable::AllButFolders))
                return false;
        }
        opened = openBelow(held->parent(), held->name, kAppending, FILE_SHARE_READ, FILE_CREATE, FILE_NON_DIRECTORY_FILE);
        if (!opened.isValid())
            return false;
    }
    return WinFile::adopt(file, std::move(opened.handle), QIODevice::WriteOnly | QIODevice::Append, nullptr);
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
