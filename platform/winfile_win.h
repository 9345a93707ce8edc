#pragma once

#include "winhandle_win.h"

#include <QIODevice>
#include <QString>

class QFile;

namespace WinFile {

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

// Whether an open handle is a plain file on a disk: no directory, no reparse point, no device
// or pipe. Fills `information` when given.
bool isRegularFile(HANDLE handle, BY_HANDLE_FILE_INFORMATION *information = nullptr);

// Hands an open handle to `file`, which then owns it; on failure the handle is closed.
bool adopt(QFile &file, WinHandle handle, QIODevice::OpenMode mode, QString *error);

// GetFileInformationByHandleEx and SetFileInformationByHandle: every information class the file
// code reads or sets goes through these, so that a test can stand in for a volume that lacks
// one (winfileseams_win.h; docs/windows-file-systems.md says which volumes answer which class).
bool queryInformation(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS informationClass, void *buffer, DWORD size);
bool setInformation(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS informationClass, void *buffer, DWORD size);

} // namespace WinFile
