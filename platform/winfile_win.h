#pragma once

#include "winhandle_win.h"

#include <QIODevice>
#include <QString>

class QFile;

namespace WinFile {

// Whether an open handle is a plain file on a disk: no directory, no reparse point, no device
// or pipe. Fills `information` when given.
bool isRegularFile(HANDLE handle, BY_HANDLE_FILE_INFORMATION *information = nullptr);

// Hands an open handle to `file`, which then owns it; on failure the handle is closed.
bool adopt(QFile &file, WinHandle handle, QIODevice::OpenMode mode, QString *error);

// GetFileInformationByHandleEx and SetFileInformationByHandle: every information class the file
// code reads or sets goes through these, so that a test can stand in for a volume that lacks
// one (docs/windows-file-systems.md says which volumes answer which class).
bool queryInformation(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS informationClass, void *buffer, DWORD size);
bool setInformation(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS informationClass, void *buffer, DWORD size);

// For tests: asked before each of the calls above whether the volume answers the class; when
// it says no, the call fails with ERROR_INVALID_PARAMETER, as FAT32 and exFAT fail the classes
// they lack.
using VolumeAnswersHook = bool (*)(FILE_INFO_BY_HANDLE_CLASS informationClass);
void setVolumeAnswersHook(VolumeAnswersHook hook);

} // namespace WinFile
