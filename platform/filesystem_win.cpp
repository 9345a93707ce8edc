#include "filesystem.h"
#include "filesystemdetail.h"
#include "filesystemseams.h"
#include "filesystemnames.h"
#include "systemerror_win.h"
#include "winexport_win.h"
#include "winfile_win.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <aclapi.h>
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
// needs only FILE_WRITE_ATTRIBUTES, which no share mode withholds (docs/windows-file-systems.md,
// "Held levels and junctions"); such a junction is never followed, as every name is opened with
// FILE_OPEN_REPARSE_POINT and what is made below a level is made through the handle held on it.
// A link that is a level of a path is followed only where its owner is the installer's
// (Administrators or SYSTEM), and only while the link itself is held; no link is ever removed
// to make room for a level.
// Renames are made by handle too: the name is opened below its held folder and given its new
// name relative to that folder's handle, never replacing what is there.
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
constexpr NTSTATUS kAccessDenied = NTSTATUS(0xC0000022L);
// A counted string's length is a USHORT of bytes.
constexpr size_t kLongestCountedName = 0x7FFF;

using NtCreateFileCall = NTSTATUS(NTAPI *)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                           ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtSetInformationFileCall = NTSTATUS(NTAPI *)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
using StatusToErrorCall = ULONG(NTAPI *)(NTSTATUS);

// ntdll is in every process before the program's own code runs: its calls are looked up, not
// imported.
void setLastErrorFrom(NTSTATUS status)
{
    static const auto statusToError = systemExport<StatusToErrorCall>(L"ntdll.dll", "RtlNtStatusToDosError");
    SetLastError(statusToError(status));
}

struct Opened {
    WinHandle handle;
    NTSTATUS status = 0;

    bool isValid() const { return handle.isValid(); }
};

enum class Reparse { OpenItself, Follow };

// Opens or creates one name directly below `parent`, never following a reparse point there
// unless asked to.
// The system's last error is set from the status on failure. An empty name, which would open
// the parent itself, and one longer than a counted string holds, which would be cut short, are
// refused as invalid names.
Opened openBelow(HANDLE parent, const std::wstring &name, ACCESS_MASK access, ULONG share, ULONG disposition,
                 ULONG options, Reparse reparse = Reparse::OpenItself)
{
    static const auto ntCreateFile = systemExport<NtCreateFileCall>(L"ntdll.dll", "NtCreateFile");
    Opened opened;
    if (name.empty() || name.size() > kLongestCountedName) {
        opened.status = kObjectNameInvalid;
        setLastErrorFrom(opened.status);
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
                                 disposition,
                                 options | FILE_SYNCHRONOUS_IO_NONALERT | (reparse == Reparse::OpenItself ? FILE_OPEN_REPARSE_POINT : 0),
                                 nullptr, 0);
    if (opened.status >= 0)
        opened.handle = WinHandle(handle);
    else
        setLastErrorFrom(opened.status);
    return opened;
}

QString systemFailure(const QString &shown)
{
    return QStringLiteral("%1: %2").arg(shown, SystemError::lastErrorText());
}

QString attributeFailure(const QString &shown)
{
    return QStringLiteral("%1: cannot read its attributes: %2").arg(shown, SystemError::lastErrorText());
}

enum class HandleKind { Folder, Link, File };

// What an open handle is. FileBasicInfo carries FILE_ATTRIBUTE_REPARSE_POINT and every file
// system answers it; FileAttributeTagInfo, which adds the reparse tag (never needed here),
// fails on FAT32 and exFAT with ERROR_INVALID_PARAMETER.
std::optional<HandleKind> handleKind(HANDLE handle)
{
    FILE_BASIC_INFO basic{};
    if (!WinFile::queryInformation(handle, FileBasicInfo, &basic, sizeof basic))
        return std::nullopt;
    if (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return HandleKind::Link;
    return (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? HandleKind::Folder : HandleKind::File;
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
    WinFile::DispositionInfoEx posix{WinFile::kDispositionDelete | WinFile::kDispositionPosixSemantics
                                     | WinFile::kDispositionIgnoreReadOnly};
    if (WinFile::setInformation(occupant, WinFile::kDispositionInfoEx, &posix, sizeof posix))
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
            *error = QStringLiteral("%1: cannot count its names: %2").arg(shown, SystemError::lastErrorText());
            return false;
        }
        if (standard.NumberOfLinks != 1) {
            *error = QStringLiteral("%1: is read-only and has another name, so it is left as it is").arg(shown);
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

// Removes what is at `name` below `parent`: a file, read-only or not, or a link itself (never
// what it leads to). A folder stays, and `error` says so.
bool removeBelow(HANDLE parent, const std::wstring &name, const QString &shown, QString *error)
{
    const Opened occupant = openBelow(parent, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0);
    if (!occupant.isValid()) {
        *error = systemFailure(shown);
        return false;
    }
    const std::optional<HandleKind> kind = handleKind(occupant.handle.get());
    if (!kind) {
        *error = attributeFailure(shown);
        return false;
    }
    if (*kind == HandleKind::Folder) {
        *error = QStringLiteral("%1: is a directory").arg(shown);
        return false;
    }
    return deleteName(occupant.handle.get(), shown, error);
}

// Whether the owner of what `handle` (opened with READ_CONTROL) names is one only the
// installer's identity could be: the Administrators group, which an elevated administrator's
// files get as their owner, or SYSTEM, which deployment tools run as. FAT32 and exFAT keep no
// owner, so nothing there is the installer's alone. GetSecurityInfo and IsWellKnownSid: Windows
// XP and later.
bool ownerIsInstallers(HANDLE handle, const QString &relativePath)
{
    if (const auto seam = FileSystemSeams::ownerIsInstallers.function())
        return seam(relativePath);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &descriptor)
        != ERROR_SUCCESS) {
        return false;
    }
    const bool trusted = owner && (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || IsWellKnownSid(owner, WinLocalSystemSid));
    LocalFree(descriptor);
    return trusted;
}

FileSystem::FileIdentity identityOfInformation(const BY_HANDLE_FILE_INFORMATION &information)
{
    return {information.dwVolumeSerialNumber, (quint64(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

// A link at a level is entered only where its owner is the installer's, and only while it is
// held without sharing deletion, so that it cannot be swapped meanwhile.
WinHandle enterOwnLink(HANDLE parent, const std::wstring &name, const QString &shown, const QString &relative,
                       QString *error)
{
    const Opened link = openBelow(parent, name, READ_CONTROL | FILE_READ_ATTRIBUTES, kHeldShare, FILE_OPEN, 0);
    if (!link.isValid()) {
        *error = systemFailure(shown);
        return WinHandle();
    }
    if (!ownerIsInstallers(link.handle.get(), relative)) {
        *error = QStringLiteral("%1: is a link another user made, which the installer does not follow").arg(shown);
        return WinHandle();
    }
    Opened target = openBelow(parent, name, kLevelAccess, kHeldShare, FILE_OPEN, FILE_DIRECTORY_FILE, Reparse::Follow);
    if (!target.isValid()) {
        *error = systemFailure(shown);
        return WinHandle();
    }
    if (handleKind(target.handle.get()) != HandleKind::Folder) {
        *error = QStringLiteral("%1: does not lead to a directory").arg(shown);
        return WinHandle();
    }
    return std::move(target.handle);
}

// One level down from `parent`, never through a link but the installer's own; with `create`, a
// missing level is made (anything else there fails). `created` tells whether this call made the
// level.
WinHandle enterLevel(HANDLE parent, const std::wstring &name, const QString &shown, const QString &relative, bool create,
                     bool *created, QString *error)
{
    *created = false;
    Opened level = openBelow(parent, name, kLevelAccess, kHeldShare, FILE_OPEN, FILE_DIRECTORY_FILE);
    if (level.isValid()) {
        const std::optional<HandleKind> kind = handleKind(level.handle.get());
        if (!kind) {
            *error = attributeFailure(shown);
            return WinHandle();
        }
        if (*kind == HandleKind::Folder)
            return std::move(level.handle);
        level.handle.reset();
        return enterOwnLink(parent, name, shown, relative, error);
    }
    if (level.status == kNotADirectory) {
        const Opened there = openBelow(parent, name, FILE_READ_ATTRIBUTES, kHeldShare, FILE_OPEN, 0);
        const std::optional<HandleKind> kind = there.isValid() ? handleKind(there.handle.get()) : std::nullopt;
        if (kind == HandleKind::Link)
            return enterOwnLink(parent, name, shown, relative, error);
        if (kind == HandleKind::File) {
            *error = QStringLiteral("%1: is a file, where a directory belongs").arg(shown);
            return WinHandle();
        }
        setLastErrorFrom(level.status);
    }
    // Denied, held by another program, a file there: the cause is this open's, not a later one's.
    if (level.status != kObjectNameNotFound || !create) {
        *error = systemFailure(shown);
        return WinHandle();
    }
    level = openBelow(parent, name, kLevelAccess, kHeldShare, FILE_CREATE, FILE_DIRECTORY_FILE);
    *created = level.isValid();
    // Someone else may make the level between the two calls: it is entered as any level is.
    if (!level.isValid() && level.status == kObjectNameCollision)
        return enterLevel(parent, name, shown, relative, false, created, error);
    if (!level.isValid()) {
        *error = systemFailure(shown);
        return WinHandle();
    }
    const std::optional<HandleKind> kind = handleKind(level.handle.get());
    if (!kind) {
        *error = attributeFailure(shown);
        return WinHandle();
    }
    if (*kind != HandleKind::Folder) {
        *error = QStringLiteral("%1: is not a real directory").arg(shown);
        return WinHandle();
    }
    return std::move(level.handle);
}

QString shownPath(const QString &baseDir, const QString &relativePath)
{
    return QDir::toNativeSeparators(relativePath.isEmpty() ? baseDir : baseDir + QLatin1Char('/') + relativePath);
}

// Every level below the base, each entered from the one above and all held until they go. The
// levels made are appended to `made`, if given.
std::optional<std::vector<WinHandle>> holdLevels(const QString &baseDir, const QStringList &levels, bool create,
                                                 QStringList *made, QString *error)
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
        const QString relative = levels.mid(0, depth + 1).join(QLatin1Char('/'));
        bool created = false;
        WinHandle entered = enterLevel(held.back().get(), levels.at(depth).toStdWString(), shownPath(baseDir, relative),
                                       relative, create, &created, error);
        if (created && made)
            made->append(relative);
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

std::optional<Location> locate(const QString &baseDir, const QString &relativePath, QString *error)
{
    std::optional<QStringList> levels =
        FileSystemNames::levelsOf(relativePath, error, FileSystemNames::Accepting::InstallersOwnNames);
    if (!levels)
        return std::nullopt;
    Location location;
    location.name = levels->takeLast().toStdWString();
    location.shown = shownPath(baseDir, relativePath);
    std::optional<std::vector<WinHandle>> held = holdLevels(baseDir, *levels, false, nullptr, error);
    if (!held)
        return std::nullopt;
    location.levels = std::move(*held);
    return location;
}

// Gives the file open in `source` the name `newName` in the folder held by `folder`, failing
// where that name is taken. SetFileInformationByHandle(FileRenameInfo) documents its
// RootDirectory as "should be set to NULL" for the systems this program runs on, and resolves
// a relative name against the current directory; the native call takes the folder's handle as
// documented for FILE_RENAME_INFORMATION, on every version.
bool renameInFolder(HANDLE source, HANDLE folder, const std::wstring &newName)
{
    static const auto ntSetInformationFile = systemExport<NtSetInformationFileCall>(L"ntdll.dll", "NtSetInformationFile");
    const size_t nameBytes = newName.size() * sizeof(wchar_t);
    // Sized in pointers, so that the handle in it is aligned.
    std::vector<ULONG_PTR> buffer((sizeof(FILE_RENAME_INFORMATION) + nameBytes) / sizeof(ULONG_PTR) + 1, 0);
    auto *rename = reinterpret_cast<FILE_RENAME_INFORMATION *>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = folder;
    rename->FileNameLength = ULONG(nameBytes);
    memcpy(rename->FileName, newName.data(), nameBytes);
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = ntSetInformationFile(source, &io, rename, ULONG(buffer.size() * sizeof(ULONG_PTR)),
                                                 FileRenameInformation);
    if (status < 0)
        setLastErrorFrom(status);
    return status >= 0;
}

bool isRefusedClass(DWORD code)
{
    return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED;
}

// Adds the names in the folder open in `folder` to `listing`, reading them with one of the
// directory classes of GetFileInformationByHandleEx (restartClass first, so the listing starts
// at the top). A buffer of 64 KiB holds hundreds of entries and always the longest one.
template <typename Entry>
bool readFolder(HANDLE folder, FILE_INFO_BY_HANDLE_CLASS restartClass, FILE_INFO_BY_HANDLE_CLASS nextClass,
                FileSystem::Listing *listing)
{
    std::vector<LONGLONG> buffer(64 * 1024 / sizeof(LONGLONG));
    const DWORD bufferBytes = DWORD(buffer.size() * sizeof(LONGLONG));
    for (FILE_INFO_BY_HANDLE_CLASS informationClass = restartClass;; informationClass = nextClass) {
        if (!WinFile::queryInformation(folder, informationClass, buffer.data(), bufferBytes)) {
            const DWORD code = GetLastError();
            // A volume's empty root, which has no "." and "..", answers the first query with
            // ERROR_FILE_NOT_FOUND.
            if (code == ERROR_NO_MORE_FILES || (code == ERROR_FILE_NOT_FOUND && informationClass == restartClass))
                return true;
            SetLastError(code);
            return false;
        }
        const char *at = reinterpret_cast<const char *>(buffer.data());
        for (;;) {
            const auto *entry = reinterpret_cast<const Entry *>(at);
            const QString name = QString::fromWCharArray(entry->FileName, int(entry->FileNameLength / sizeof(wchar_t)));
            if (name != QLatin1String(".") && name != QLatin1String("..")) {
                const bool realDirectory = (entry->FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
                                           == FILE_ATTRIBUTE_DIRECTORY;
                (realDirectory ? listing->directories : listing->others).append(name);
            }
            if (entry->NextEntryOffset == 0)
                break;
            at += entry->NextEntryOffset;
        }
    }
}

} // namespace

namespace FileSystem {

bool makeDirectories(const QString &baseDir, const QString &relativeDir, QString *error, QStringList *made)
{
    const std::optional<QStringList> levels = FileSystemNames::levelsOf(relativeDir, error);
    return levels && holdLevels(baseDir, *levels, true, made, error);
}

bool createNewFile(QFile &file, const QString &baseDir, const QString &relativePath, QString *error)
{
    std::optional<Location> held = locate(baseDir, relativePath, error);
    if (!held)
        return false;
    FileSystemSeams::levelsHeld.notify(relativePath);
    Opened created = openBelow(held->parent(), held->name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, FILE_CREATE,
                               FILE_NON_DIRECTORY_FILE);
    if (!created.isValid()) {
        *error = systemFailure(held->shown);
        return false;
    }
    // Unbuffered, so a failing write is reported by the write itself, and times set on the
    // file are not overtaken by a later flush.
    QString reason;
    if (!WinFile::adopt(file, std::move(created.handle), QIODevice::WriteOnly | QIODevice::Unbuffered, &reason)) {
        *error = QStringLiteral("%1: %2").arg(held->shown, reason);
        return false;
    }
    return true;
}

std::optional<Entry> Detail::entryBelowEnteredLevels(const QString &baseDir, const QString &relativePath, bool *entered,
                                                    QString *error)
{
    const std::optional<Location> held = locate(baseDir, relativePath, error);
    *entered = held.has_value();
    if (!held)
        return std::nullopt;
    constexpr ULONG kAnyShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // The owner is read only where it may be; a name whose owner hides it is nobody's to trust.
    Opened opened = openBelow(held->parent(), held->name, FILE_READ_ATTRIBUTES | READ_CONTROL, kAnyShare, FILE_OPEN, 0);
    const bool ownerReadable = opened.isValid();
    if (opened.status == kAccessDenied)
        opened = openBelow(held->parent(), held->name, FILE_READ_ATTRIBUTES, kAnyShare, FILE_OPEN, 0);
    if (!opened.isValid()) {
        if (opened.status == kObjectNameNotFound)
            return Entry{};
        *error = systemFailure(held->shown);
        return std::nullopt;
    }
    const std::optional<HandleKind> kind = handleKind(opened.handle.get());
    BY_HANDLE_FILE_INFORMATION information{};
    if (!kind || !GetFileInformationByHandle(opened.handle.get(), &information)) {
        *error = attributeFailure(held->shown);
        return std::nullopt;
    }
    Entry entry;
    entry.kind = *kind == HandleKind::Folder ? Kind::Directory : Kind::Other;
    entry.identity = identityOfInformation(information);
    entry.regularFile = *kind == HandleKind::File;
    entry.installersOwn = ownerReadable && ownerIsInstallers(opened.handle.get(), relativePath);
    return entry;
}

std::optional<FileIdentity> identityOf(QFile &file, QString *error)
{
    const HANDLE handle = file.isOpen() ? HANDLE(_get_osfhandle(file.handle())) : INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION information{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &information)) {
        *error = handle == INVALID_HANDLE_VALUE ? QStringLiteral("not open") : SystemError::lastErrorText();
        return std::nullopt;
    }
    return identityOfInformation(information);
}

// FlushFileBuffers writes the file's data and metadata and has the disk flush its cache, on
// NTFS, FAT32 and exFAT alike (docs/windows-file-systems.md, "Flushes").
bool flushFile(QFile &file, QString *error)
{
    const HANDLE handle = file.isOpen() ? HANDLE(_get_osfhandle(file.handle())) : INVALID_HANDLE_VALUE;
    if (handle == INVALID_HANDLE_VALUE || !FlushFileBuffers(handle)) {
        *error = handle == INVALID_HANDLE_VALUE ? QStringLiteral("not open") : SystemError::lastErrorText();
        return false;
    }
    FileSystemSeams::flushed.notify(FileSystemSeams::Flush::File, QString());
    return true;
}

// Windows flushes a whole volume only through a handle to the volume itself, which flushes
// every other program's files too: each staged file is flushed on its own, on the thread that
// wrote it.
bool startFlush(QFile &file, QString *error)
{
    return flushFile(file, error);
}

bool flushVolume(const QString &, QString *)
{
    return true;
}

// A folder's handle takes a flush of the names in it where it is opened for adding names
// (NtFlushBuffersFileEx: write or append access). A volume that has no flush of folders
// refuses the call, which then stands for nothing to do.
bool flushDirectory(const QString &baseDir, const QString &relativeDir, QString *error)
{
    constexpr ACCESS_MASK kAdding = FILE_ADD_FILE | SYNCHRONIZE;
    WinHandle folder;
    QString shown = shownPath(baseDir, relativeDir);
    std::optional<Location> held;
    if (relativeDir.isEmpty()) {
        folder = WinHandle(CreateFileW(shown.toStdWString().c_str(), kAdding, kHeldShare, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    } else {
        held = locate(baseDir, relativeDir, error);
        if (!held)
            return false;
        folder = openBelow(held->parent(), held->name, kAdding, kHeldShare, FILE_OPEN, FILE_DIRECTORY_FILE).handle;
    }
    if (!folder.isValid()) {
        *error = systemFailure(shown);
        return false;
    }
    if (!FlushFileBuffers(folder.get())) {
        const DWORD code = GetLastError();
        if (!isRefusedClass(code) && code != ERROR_INVALID_FUNCTION) {
            *error = systemFailure(shown);
            return false;
        }
    }
    FileSystemSeams::flushed.notify(FileSystemSeams::Flush::Directory, relativeDir);
    return true;
}

bool rename(const QString &baseDir, const QString &relativePath, const QString &newName, QString *error)
{
    const std::optional<QStringList> newLevels =
        FileSystemNames::levelsOf(newName, error, FileSystemNames::Accepting::InstallersOwnNames);
    if (!newLevels)
        return false;
    if (newLevels->size() != 1) {
        *error = QStringLiteral("\"%1\" is not a name in the same folder").arg(newName);
        return false;
    }
    const std::optional<Location> held = locate(baseDir, relativePath, error);
    if (!held)
        return false;
    FileSystemSeams::levelsHeld.notify(relativePath);
    // Only DELETE is asked, which a running program's image and a read-only file grant, and
    // the name itself is opened, never what a link leads to.
    const Opened source = openBelow(held->parent(), held->name, DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0);
    if (!source.isValid() || !renameInFolder(source.handle.get(), held->parent(), newName.toStdWString())) {
        *error = systemFailure(held->shown);
        return false;
    }
    return true;
}

bool removeName(const QString &baseDir, const QString &relativePath, QString *error)
{
    const std::optional<Location> held = locate(baseDir, relativePath, error);
    if (!held)
        return false;
    FileSystemSeams::levelsHeld.notify(relativePath);
    return removeBelow(held->parent(), held->name, held->shown, error);
}

bool removeEmptyDirectory(const QString &baseDir, const QString &relativeDir, QString *error)
{
    const std::optional<Location> held = locate(baseDir, relativeDir, error);
    if (!held)
        return false;
    const Opened folder = openBelow(held->parent(), held->name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, FILE_DIRECTORY_FILE);
    if (!folder.isValid()) {
        *error = systemFailure(held->shown);
        return false;
    }
    const std::optional<HandleKind> kind = handleKind(folder.handle.get());
    if (!kind) {
        *error = attributeFailure(held->shown);
        return false;
    }
    if (*kind != HandleKind::Folder) {
        *error = QStringLiteral("%1: is a link").arg(held->shown);
        return false;
    }
    // A folder with names in it refuses either way of deleting.
    return deleteName(folder.handle.get(), held->shown, error);
}

std::optional<Listing> list(const QString &baseDir, const QString &relativeDir, QString *error)
{
    QStringList levels;
    if (!relativeDir.isEmpty()) {
        const std::optional<QStringList> named =
            FileSystemNames::levelsOf(relativeDir, error, FileSystemNames::Accepting::InstallersOwnNames);
        if (!named)
            return std::nullopt;
        levels = *named;
    }
    const std::optional<std::vector<WinHandle>> held = holdLevels(baseDir, levels, false, nullptr, error);
    if (!held)
        return std::nullopt;
    const HANDLE folder = held->back().get();
    Listing listing;
    if (readFolder<FILE_ID_BOTH_DIR_INFO>(folder, FileIdBothDirectoryRestartInfo, FileIdBothDirectoryInfo, &listing))
        return listing;
    // FileFullDirectoryInfo, which this call answers from Windows 8, where a volume refuses the
    // first class.
    if (isRefusedClass(GetLastError())) {
        listing = Listing();
        if (readFolder<FILE_FULL_DIR_INFO>(folder, FileFullDirectoryRestartInfo, FileFullDirectoryInfo, &listing))
            return listing;
    }
    *error = systemFailure(shownPath(baseDir, relativeDir));
    return std::nullopt;
}

bool openRegularFile(QFile &file, const QString &baseDir, const QString &relativePath, QString *error)
{
    std::optional<Location> held = locate(baseDir, relativePath, error);
    if (!held)
        return false;
    Opened opened = openBelow(held->parent(), held->name, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
    if (!opened.isValid()) {
        *error = systemFailure(held->shown);
        return false;
    }
    if (!WinFile::isRegularFile(opened.handle.get())) {
        *error = QStringLiteral("%1: is not a regular file").arg(held->shown);
        return false;
    }
    QString reason;
    if (!WinFile::adopt(file, std::move(opened.handle), QIODevice::ReadOnly, &reason)) {
        *error = QStringLiteral("%1: %2").arg(held->shown, reason);
        return false;
    }
    return true;
}

bool openForAppending(QFile &file, const QString &baseDir, const QString &fileName, QString *error)
{
    std::optional<Location> held = locate(baseDir, fileName, error);
    if (!held)
        return false;
    constexpr ACCESS_MASK kAppending = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES;
    Opened opened = openBelow(held->parent(), held->name, kAppending, FILE_SHARE_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!opened.isValid() || !WinFile::isRegularFile(opened.handle.get(), &information) || information.nNumberOfLinks != 1) {
        if (opened.isValid() || opened.status != kObjectNameNotFound) {
            opened.handle.reset();
            if (!removeBelow(held->parent(), held->name, held->shown, error))
                return false;
        }
        opened = openBelow(held->parent(), held->name, kAppending, FILE_SHARE_READ, FILE_CREATE, FILE_NON_DIRECTORY_FILE);
        if (!opened.isValid()) {
            *error = systemFailure(held->shown);
            return false;
        }
    }
    QString reason;
    if (!WinFile::adopt(file, std::move(opened.handle), QIODevice::WriteOnly | QIODevice::Append, &reason)) {
        *error = QStringLiteral("%1: %2").arg(held->shown, reason);
        return false;
    }
    return true;
}

bool setAttributes(QFile &file, quint32 attributes, QString *error)
{
    const HANDLE handle = file.isOpen() ? HANDLE(_get_osfhandle(file.handle())) : INVALID_HANDLE_VALUE;
    if (handle == INVALID_HANDLE_VALUE) {
        *error = QStringLiteral("not open");
        return false;
    }
    if (!file.flush()) {
        *error = file.errorString();
        return false;
    }
    FILE_BASIC_INFO information{};
    // Zero keeps a time as it is: the times the caller set stay. FILE_ATTRIBUTE_NORMAL stands
    // for none.
    const DWORD wanted = attributes & kWindowsAttributeBits;
    information.FileAttributes = wanted ? wanted : FILE_ATTRIBUTE_NORMAL;
    if (!WinFile::setInformation(handle, FileBasicInfo, &information, sizeof information)) {
        *error = SystemError::lastErrorText();
        return false;
    }
    return true;
}

} // namespace FileSystem
