/*
 * Wraps Win32 file calls that work on open handles: checking what kind of object a handle leads
 * to, passing its ownership to a QFile, and reading or setting information classes. Both
 * information calls ask a test seam first, so a test can make a class look unsupported without
 * such a volume.
 */
#include "winfile_win.h"
#include "winfileseams_win.h"

#include <QFile>

#include <fcntl.h>
#include <io.h>

namespace WinFileSeams {

TestSeam<bool(FILE_INFO_BY_HANDLE_CLASS informationClass)> volumeAnswers;

} // namespace WinFileSeams

namespace {

bool answered(FILE_INFO_BY_HANDLE_CLASS informationClass)
{
    // Loaded once into a local, so the null check and the call use the same pointer.
    const auto volumeAnswers = WinFileSeams::volumeAnswers.function();
    if (!volumeAnswers || volumeAnswers(informationClass))
        return true;
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

} // namespace

namespace WinFile {

bool isRegularFile(HANDLE handle, BY_HANDLE_FILE_INFORMATION *information)
{
    BY_HANDLE_FILE_INFORMATION own{};
    if (!information)
        information = &own;
    // The type is checked first, so a pipe or console is turned down before any file information
    // is asked for.
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, information)
           && (information->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool adopt(QFile &file, WinHandle handle, QIODevice::OpenMode mode, QString *error)
{
    const int access = (mode & QIODevice::WriteOnly) ? ((mode & QIODevice::ReadOnly) ? _O_RDWR : _O_WRONLY) : _O_RDONLY;
    const int descriptor = _open_osfhandle(intptr_t(handle.get()), access | ((mode & QIODevice::Append) ? _O_APPEND : 0));
    if (descriptor < 0) {
        if (error)
            *error = QStringLiteral("cannot hand the file over");
        // `handle` still owns the file here and closes it on return.
        return false;
    }
    // The descriptor owns the handle from here on.
    handle.release();
    if (!file.open(descriptor, mode, QFileDevice::AutoCloseHandle)) {
        if (error)
            *error = file.errorString();
        // _close() also closes the handle under the descriptor, which `handle` no longer owns.
        _close(descriptor);
        return false;
    }
    return true;
}

bool queryInformation(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS informationClass, void *buffer, DWORD size)
{
    return answered(informationClass) && GetFileInformationByHandleEx(handle, informationClass, buffer, size);
}

bool setInformation(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS informationClass, void *buffer, DWORD size)
{
    return answered(informationClass) && SetFileInformationByHandle(handle, informationClass, buffer, size);
}

} // namespace WinFile
