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

} // namespace WinFile
