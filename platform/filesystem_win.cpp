#include "filesystem.h"
#include "filesystemhook.h"
#include "filesystemnames.h"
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
// FILE_SHARE_DELETE until the call is done, so none can be renamed or removed meanwhile. An
// empty held level can still be made a junction where it stands, since setting a reparse point
// needs only FILE_WRITE_ATTRIBUTES, which no share mode withholds; such a junction is never
// followed, as every name is opened with FILE_OPEN_REPARSE_POINT.
// The information classes used here, and which file systems answer them, are listed in
// docs/windows-file-systems.md; where a volume lacks one, the code below says what stands in.

namespace {

constexpr quint32 kWindowsAttributeBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM
                                          | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
// What FileBasicInfo may set on an existing file or folder.
constexpr DWORD kSettableAttributeBits = kWindowsAttributeBits | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE;
constexpr ULONG kHeldShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ACCESS_MASK kLevelAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr NTSTATUS kObjectNameInvalid = NTSTATUS(0xC0000033L);
constexpr NTSTATUS kObjectNameNotFound = NTSTATUS(0xC0000034L);
constexpr NTSTATUS kObjectNameCollision = NTSTATUS(0xC0000035L);
constexpr NTSTATUS kNotADirectory = NTSTATUS(0xC0000103L);
// A counted string's length is a USHORT of bytes.
constexpr size_t kLongestCountedName = 0x7FFF;

// FileDispositionInfoEx and its flags, which the headers declare only for builds that require
// Windows 10 1809; this program runs on earlier systems too, which refuse the class.
// https://learn.microsoft.com/windows-hardware/drivers/ddi/ntddk/ns-ntddk-_file_disposition_information_ex
constexpr auto kDispositionInfoEx = FILE_INFO_BY_HANDLE_CLASS(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;
struct DispositionInfoEx {
    DWORD Flags;
};

using NtCreateFileCall = NTSTATUS(NTAPI *)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                           ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using StatusToErrorCall = ULONG(NTAPI *)(NTSTATUS);


struct Opened {
    WinHandle handle;
    NTSTATUS status = 0;

    bool isValid() const { return handle.isValid(); }
};

// Opens or creates one name directly below `parent`, never following a reparse point there.
// The system's last error is set from the status on failure. An empty name, which would open
// the parent itself, and one longer than a counted string holds, which would be cut short, are
// refused as invalid names.
Opened openBelow(HANDLE parent, const std::wstring &name, ACCESS_MASK access, ULONG share, ULONG disposition,
                 ULONG options)
{
    // ntdll is in every process before the program's own code runs: looked up, not imported.
    static const auto ntCreateFile = systemExport<NtCreateFileCall>(L"ntdll.dll", "NtCreateFile");
    static const auto statusToError = systemExport<StatusToErrorCall>(L"ntdll.dll", "RtlNtStatusToDosError");
    Opened opened;
    if (name.empty() || name.size() > kLongestCountedName) {
        opened.status = kObjectNameInvalid;
        SetLastError(statusToError(opened.status));
        return opened;
    }
    UNICODE_STRING unicodeName{};
    unicodeName.Buffer = const_cast<PWSTR>(name.c_str());
    unicodeName.Length = USHORT(name.size() * sizeof(wchar_t));
    unicodeName.MaximumLength = unicodeName.Length;
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &unicodeName, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    opened.status = ntCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                                 disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
    if (opened.status >= 0)
        opened.handle = WinHandle(handle);
    else
        SetLastError(statusToError(opened.status));
    return opened;
}

QString systemFailure(const QString &shown)
{
    return QStringLiteral("%1: %2").arg(shown, SystemError::lastErrorText());
}

QString attributeFailure(const QString &shown)
{
    return QStringLiteral("cannot read the attributes of %1: %2").arg(shown, SystemError::lastErrorText());
}

enum class Kind { Folder, Link, File };

// What an open handle is. FileBasicInfo carries FILE_ATTRIBUTE_REPARSE_POINT and every file
// system answers it; FileAttributeTagInfo, which adds the reparse tag (never needed here),
// fails on FAT32 and exFAT with ERROR_INVALID_PARAMETER.
std::optional<Kind> kindOf(HANDLE handle)
{
    FILE_BASIC_INFO basic{};
    if (!WinFile::queryInformation(handle, FileBasicInfo, &basic, sizeof basic))
        return std::nullopt;
    if (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return Kind::Link;
    return (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Folder : Kind::File;
}

// Sets or clears READONLY through the handle; the other attributes stay, and so do the times,
// which zero leaves as they are.
bool setReadOnly(HANDLE handle, DWORD attributes, bool readOnly)
{
    FILE_BASIC_INFO basic{};
    const DWORD others = attributes & kSettableAttributeBits & ~DWORD(FILE_ATTRIBUTE_READONLY);
    basic.FileAttributes = readOnly ? (others | FILE_ATTRIBUTE_READONLY) : (others ? others : FILE_ATTRIBUTE_NORMAL);
    return WinFile::setInformation(handle, FileBasicInfo, &basic, sizeof basic);
}

// Deletes the name an occupant was opened by and leaves the file itself as it was: attributes
// belong to the file, and another name of it may lie outside the install directory.
bool deleteName(HANDLE occupant, const QString &shown, QString *error)
{
    // The name goes at once, even while another program holds the file, and READONLY is not
    // touched: NTFS answers this from Windows 10 1809.
    DispositionInfoEx posix{kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly};
    if (WinFile::setInformation(occupant, kDispositionInfoEx, &posix, sizeof posix))
        return true;
    // Earlier systems and other volumes (FAT32, exFAT, most shares) refuse the class or a flag.
    // There a read-only name goes only with the bit cleared, which is done where the file has no
    // other name (FAT has no hard links), and undone when the name stays.
    FILE_BASIC_INFO basic{};
    if (!WinFile::queryInformation(occupant, FileBasicInfo, &basic, sizeof basic)) {
        *error = attributeFailure(shown);
        return false;
    }
    const bool readOnly = basic.FileAttributes & FILE_ATTRIBUTE_READONLY;
    if (readOnly) {
        FILE_STANDARD_INFO standard{};
        if (!WinFile::queryInformation(occupant, FileStandardInfo, &standard, sizeof standard)) {
            *error = QStringLiteral("cannot count the names of %1: %2").arg(shown, SystemError::lastErrorText());
            return false;
        }
        if (standard.NumberOfLinks != 1) {
            *error = QStringLiteral("%1 is read-only and has another name, so it is left as it is").arg(shown);
            return false;
        }
        if (!setReadOnly(occupant, basic.FileAttributes, false)) {
            *error = QStringLiteral("%1: cannot clear the read-only attribute: %2").arg(shown, SystemError::lastErrorText());
            return false;
        }
    }
    // The name goes with the last handle to it.
    FILE_DISPOSITION_INFO classic{};
    classic.DeleteFile = TRUE;
    if (WinFile::setInformation(occupant, FileDispositionInfo, &classic, sizeof classic))
        return true;
    *error = QStringLiteral("%1: cannot remove what is there: %2").arg(shown, SystemError::lastErrorText());
    if (readOnly && !setReadOnly(occupant, basic.FileAttributes, true))
        *error += QStringLiteral("; the read-only attribute could not be set back: %1").arg(SystemError::lastErrorText());
    return false;
}

// What may be removed at a name to make room.
enum class Removable { LinksOnly, AllButFolders };

// Removes what is at `name` below `parent`: a link itself (never what it leads to), and with
// AllButFolders also a file, read-only or not. Anything else stays, and `error` says what it is.
bool removeBelow(HANDLE parent, const std::wstring &name, const QString &shown, Removable removable, QString *error)
{
    const Opened occupant = openBelow(parent, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0);
    if (!occupant.isValid()) {
        *error = systemFailure(shown);
        return false;
    }
    const std::optional<Kind> kind = kindOf(occupant.handle.get());
    if (!kind) {
        *error = attributeFailure(shown);
        return false;
    }
    if (*kind == Kind::Folder) {
        *error = QStringLiteral("%1 is a directory").arg(shown);
        return false;
    }
    if (*kind == Kind::File && removable == Removable::LinksOnly) {
        *error = QStringLiteral("%1 is a file, where a directory belongs").arg(shown);
        return false;
    }
    return deleteName(occupant.handle.get(), shown, error);
}

// One level down from `parent`; with `create`, a missing level is made and a link there is
// replaced by a real directory (anything else there fails).
WinHandle enterLevel(HANDLE parent, const std::wstring &name, const QString &shown, bool create, QString *error)
{
    Opened level = openBelow(parent, name, kLevelAccess, kHeldShare, FILE_OPEN, FILE_DIRECTORY_FILE);
    if (level.isValid()) {
        const std::optional<Kind> kind = kindOf(level.handle.get());
        if (!kind) {
            *error = attributeFailure(shown);
            return WinHandle();
        }
        if (*kind == Kind::Folder)
            return std::move(level.handle);
    } else if (level.status != kObjectNameNotFound && level.status != kNotADirectory) {
        // Denied, held by another program: the cause is this open's, not a later one's.
        *error = systemFailure(shown);
        return WinHandle();
    }
    if (!create) {
        *error = level.isValid() ? QStringLiteral("%1 is a link").arg(shown) : systemFailure(shown);
        return WinHandle();
    }
    if (level.isValid() || level.status == kNotADirectory) {
        level.handle.reset();
        if (!removeBelow(parent, name, shown, Removable::LinksOnly, error))
            return WinHandle();
    }
    level = openBelow(parent, name, kLevelAccess, kHeldShare, FILE_CREATE, FILE_DIRECTORY_FILE);
    // Someone else may make the level between the two calls: it is opened as any level is.
    if (!level.isValid() && level.status == kObjectNameCollision)
        level = openBelow(parent, name, kLevelAccess, kHeldShare, FILE_OPEN, FILE_DIRECTORY_FILE);
    if (!level.isValid()) {
        *error = systemFailure(shown);
        return WinHandle();
    }
    const std::optional<Kind> kind = kindOf(level.handle.get());
    if (!kind) {
        *error = attributeFailure(shown);
        return WinHandle();
    }
    if (*kind != Kind::Folder) {
        *error = QStringLiteral("%1 is not a real directory").arg(shown);
        return WinHandle();
    }
    return std::move(level.handle);
}

QString shownPath(const QString &baseDir, const QString &relativePath)
{
    return QDir::toNativeSeparators(relativePath.isEmpty() ? baseDir : baseDir + QLatin1Char('/') + relativePath);
}

// Every level below the base, each entered from the one above and all held until they go.
std::optional<std::vector<WinHandle>> holdLevels(const QString &baseDir, const QStringList &levels, bool create,
                                                 QString *error)
{
    std::vector<WinHandle> held;
    // The caller chose the base and it is taken as it is; only what lies below it is checked.
    held.emplace_back(CreateFileW(shownPath(baseDir, QString()).toStdWString().c_str(), kLevelAccess, kHeldShare,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!held.back().isValid()) {
        *error = systemFailure(shownPath(baseDir, QString()));
        return std::nullopt;
    }
    for (int depth = 0; depth < levels.size(); ++depth) {
        const QString shown = shownPath(baseDir, levels.mid(0, depth + 1).join(QLatin1Char('/')));
        WinHandle entered = enterLevel(held.back().get(), levels.at(depth).toStdWString(), shown, create, error);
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
    QString shown;

    HANDLE parent() const { return levels.back().get(); }
};

std::optional<Location> locate(const QString &baseDir, const QString &relativePath, bool create, QString *error)
{
    std::optional<QStringList> levels = FileSystemNames::levelsOf(relativePath, error);
    if (!levels)
        return std::nullopt;
    Location location;
    location.name = levels->takeLast().toStdWString();
    location.shown = shownPath(baseDir, relativePath);
    std::optional<std::vector<WinHandle>> held = holdLevels(baseDir, *levels, create, error);
    if (!held)
        return std::nullopt;
    location.levels = std::move(*held);
    return location;
}

} // namespace

namespace FileSystem {

bool makeDirectories(const QString &baseDir, const QString &relativeDir, QString *error)
{
    const std::optional<QStringList> levels = FileSystemNames::levelsOf(relativeDir, error);
    return levels && holdLevels(baseDir, *levels, true, error);
}

bool createFreshFile(QFile &file, const QString &baseDir, const QString &relativePath, QString *error)
{
    std::optional<Location> held = locate(baseDir, relativePath, true, error);
    if (!held)
        return false;
    FileSystemHook::levelsHeld(relativePath);
    const auto createNew = [&] {
        return openBelow(held->parent(), held->name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, FILE_CREATE,
                         FILE_NON_DIRECTORY_FILE);
    };
    // Tried first: in a fresh install nothing is there, and the name is looked up once.
    Opened created = createNew();
    if (!created.isValid() && created.status == kObjectNameCollision) {
        if (!removeBelow(held->parent(), held->name, held->shown, Removable::AllButFolders, error))
            return false;
        created = createNew();
    }
    if (!created.isValid()) {
        *error = systemFailure(held->shown);
        return false;
    }
    // Unbuffered, so a failing write is reported by the write itself, and times set on the
    // file are not overtaken by a later flush.
    return WinFile::adopt(file, std::move(created.handle), QIODevice::WriteOnly | QIODevice::Unbuffered, error);
}

bool openRegularFile(QFile &file, const QString &baseDir, const QString &relativePath)
{
    QString unreported;
    std::optional<Location> held = locate(baseDir, relativePath, false, &unreported);
    if (!held)
        return false;
    Opened opened = openBelow(held->parent(), held->name, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
    if (!opened.isValid() || !WinFile::isRegularFile(opened.handle.get()))
        return false;
    return WinFile::adopt(file, std::move(opened.handle), QIODevice::ReadOnly, nullptr);
}

bool openForAppending(QFile &file, const QString &baseDir, const QString &fileName)
{
    QString unreported;
    std::optional<Location> held = locate(baseDir, fileName, false, &unreported);
    if (!held)
        return false;
    constexpr ACCESS_MASK kAppending = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES;
    Opened opened = openBelow(held->parent(), held->name, kAppending, FILE_SHARE_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!opened.isValid() || !WinFile::isRegularFile(opened.handle.get(), &information) || information.nNumberOfLinks != 1) {
        if (opened.isValid() || opened.status != kObjectNameNotFound) {
            opened.handle.reset();
            if (!removeBelow(held->parent(), held->name, held->shown, Removable::AllButFolders, &unreported))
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
    // Zero keeps a time as it is: the times the caller set stay. FILE_ATTRIBUTE_NORMAL stands
    // for none.
    const DWORD wanted = attributes & kWindowsAttributeBits;
    information.FileAttributes = wanted ? wanted : FILE_ATTRIBUTE_NORMAL;
    return WinFile::setInformation(handle, FileBasicInfo, &information, sizeof information);
}

} // namespace FileSystem
