#include "occupants.h"

#include "filecontents.h"
#include "winapi_win.h"
#include "winfile_win.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <windows.h>
#include <winioctl.h>

#include <vector>

namespace {

QString lastErrorText()
{
    return qt_error_string(int(GetLastError()));
}

DWORD attributesOf(const QString &path)
{
    return GetFileAttributesW(native(path).c_str());
}

bool isReparsePoint(const QString &path)
{
    const DWORD attributes = attributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool symbolicLink(const QString &path, const QString &target, DWORD flags = 0)
{
    return CreateSymbolicLinkW(native(path).c_str(), native(target).c_str(),
                               flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
}

// A junction (mount point) at path leading to the folder target: an empty folder given the
// reparse data, which needs no privilege.
// https://learn.microsoft.com/windows-hardware/drivers/ddi/ntifs/ns-ntifs-_reparse_data_buffer
bool junction(const QString &path, const QString &target)
{
    if (!CreateDirectoryW(native(path).c_str(), nullptr))
        return false;
    const HANDLE folder = CreateFileW(native(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        RemoveDirectoryW(native(path).c_str());
        SetLastError(error);
        return false;
    }
    const auto close = qScopeGuard([folder] { CloseHandle(folder); });
    const std::wstring substitute = L"\\??\\" + native(QDir(target).absolutePath());
    const std::wstring print = native(QDir(target).absolutePath());
    // Tag, data length, reserved; then the two names' offsets and lengths, and the names, each
    // ending in a null.
    const WORD substituteBytes = WORD(substitute.size() * sizeof(wchar_t));
    const WORD printBytes = WORD(print.size() * sizeof(wchar_t));
    const WORD dataLength = WORD(4 * sizeof(WORD) + substituteBytes + printBytes + 2 * sizeof(wchar_t));
    std::vector<WORD> data(4 + dataLength / sizeof(WORD), 0);
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    memcpy(data.data(), &tag, sizeof tag);
    data[2] = dataLength;
    data[4] = 0;
    data[5] = substituteBytes;
    data[6] = WORD(substituteBytes + sizeof(wchar_t));
    data[7] = printBytes;
    memcpy(&data[8], substitute.c_str(), substituteBytes);
    memcpy(&data[8 + substitute.size() + 1], print.c_str(), printBytes);
    DWORD returned = 0;
    if (DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data.data(), DWORD(data.size() * sizeof(WORD)), nullptr, 0,
                        &returned, nullptr))
        return true;
    const DWORD error = GetLastError();
    RemoveDirectoryW(native(path).c_str());
    SetLastError(error);
    return false;
}

// What makes links here, found by making one of each kind in the scratch folder and asking
// whether the system reports it as a reparse point (Wine 8 makes no junctions, and makes
// symbolic links that it does not report as reparse points).
struct LinkMaking {
    bool junctions = false;
    bool symbolicLinks = false;
    QString junctionProblem;
    QString symbolicLinkProblem;
};

QString systemName()
{
    using WineVersionCall = const char *(CDECL *)();
    const auto wineVersion = reinterpret_cast<WineVersionCall>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
    return wineVersion ? QStringLiteral("Wine %1").arg(QString::fromLatin1(wineVersion())) : QStringLiteral("this system");
}

LinkMaking linkMaking(const QString &scratch)
{
    LinkMaking making;
    const QString target = scratch + QStringLiteral("/probe-target");
    QDir().mkpath(target);
    const QString probeJunction = scratch + QStringLiteral("/probe-junction");
    if (junction(probeJunction, target)) {
        making.junctions = isReparsePoint(probeJunction);
        making.junctionProblem = QStringLiteral("a junction it makes is no reparse point");
        RemoveDirectoryW(native(probeJunction).c_str());
    } else {
        making.junctionProblem = QStringLiteral("setting a mount point fails: %1").arg(lastErrorText());
    }
    const QString probeLink = scratch + QStringLiteral("/probe-link");
    if (symbolicLink(probeLink, target, SYMBOLIC_LINK_FLAG_DIRECTORY)) {
        making.symbolicLinks = isReparsePoint(probeLink);
        making.symbolicLinkProblem = QStringLiteral("a symbolic link it makes is no reparse point");
        RemoveDirectoryW(native(probeLink).c_str());
        DeleteFileW(native(probeLink).c_str());
    } else {
        making.symbolicLinkProblem = QStringLiteral("making a symbolic link fails: %1").arg(lastErrorText());
    }
    RemoveDirectoryW(native(target).c_str());
    return making;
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
    case Occupant::DanglingLink: {
        const LinkMaking making = linkMaking(scratch);
        if (making.symbolicLinks)
            return true;
        // A file can be led to by a symbolic link only; a folder, or nothing, by a junction too.
        if (occupant == Occupant::LinkToOutsideFile) {
            *why = QStringLiteral("%1 makes no symbolic link that it reports as a reparse point (%2), and a junction "
                                  "leads to a folder only")
                       .arg(systemName(), making.symbolicLinkProblem);
            return false;
        }
        if (making.junctions)
            return true;
        *why = QStringLiteral("%1 makes no junction (%2) and no symbolic link (%3) that it reports as a reparse point")
                   .arg(systemName(), making.junctionProblem, making.symbolicLinkProblem);
        return false;
    }
    default:
        return true;
    }
}

bool plant(const QString &path, Occupant occupant, const QString &outside)
{
    const QString victim = outside + QStringLiteral("/victim");
    switch (occupant) {
    case Occupant::Nothing:
        return true;
    case Occupant::RegularFile:
        return writeFile(path, "earlier");
    case Occupant::ReadOnlyFile:
        return writeFile(path, "earlier") && SetFileAttributesW(native(path).c_str(), FILE_ATTRIBUTE_READONLY);
    case Occupant::Directory:
        return QDir().mkpath(path + QStringLiteral("/inner"));
    case Occupant::HardLinkToOutsideFile:
        return CreateHardLinkW(native(path).c_str(), native(victim).c_str(), nullptr) != 0;
    case Occupant::HardLinkToReadOnlyOutsideFile:
        return SetFileAttributesW(native(victim).c_str(), FILE_ATTRIBUTE_READONLY)
               && CreateHardLinkW(native(path).c_str(), native(victim).c_str(), nullptr) != 0;
    case Occupant::LinkToOutsideFile:
        return symbolicLink(path, victim);
    case Occupant::LinkToOutsideDirectory:
        return junction(path, outside) || symbolicLink(path, outside, SYMBOLIC_LINK_FLAG_DIRECTORY);
    case Occupant::DanglingLink:
        return junction(path, outside + QStringLiteral("/missing"))
               || symbolicLink(path, outside + QStringLiteral("/missing"));
    case Occupant::LinkToDevice:
    case Occupant::Fifo:
        return false;
    }
    return false;
}

bool disown(const QString &, QString *)
{
    return true;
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

// The access time is left out: reading the file to compare its bytes moves it.
QString metadataOf(const QString &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(native(path).c_str(), GetFileExInfoStandard, &data))
        return QStringLiteral("<missing>");
    const auto ticks = [](const FILETIME &time) { return (quint64(time.dwHighDateTime) << 32) | time.dwLowDateTime; };
    return QStringLiteral("attributes %1, created %2, written %3")
        .arg(data.dwFileAttributes, 0, 16)
        .arg(ticks(data.ftCreationTime))
        .arg(ticks(data.ftLastWriteTime));
}

// Asks for the deletion that leaves READONLY alone (FileDispositionInfoEx with
// FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE, NTFS from Windows 10 1809) on a file of its own.
bool removesReadOnlyNamesAlone(const QString &scratch)
{
    const QString probe = scratch + QStringLiteral("/probe-read-only");
    if (!writeFile(probe, "earlier") || !SetFileAttributesW(native(probe).c_str(), FILE_ATTRIBUTE_READONLY))
        return false;
    const HANDLE handle = CreateFileW(native(probe).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    WinFile::DispositionInfoEx disposition{WinFile::kDispositionDelete | WinFile::kDispositionPosixSemantics
                                           | WinFile::kDispositionIgnoreReadOnly};
    const bool removed = handle != INVALID_HANDLE_VALUE
                         && SetFileInformationByHandle(handle, WinFile::kDispositionInfoEx, &disposition, sizeof disposition);
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    SetFileAttributesW(native(probe).c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(native(probe).c_str());
    return removed;
}

} // namespace Occupants
