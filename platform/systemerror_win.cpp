/*
 * Turns the calling thread's last Win32 error code into readable text, with the bare number as a
 * fallback.
 */
#include "systemerror_win.h"

#include <windows.h>

namespace SystemError {

QString lastErrorText()
{
    // Read first, since later calls may overwrite it.
    const DWORD code = GetLastError();
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    const QString message = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(code);
    LocalFree(text);
    return message;
}

} // namespace SystemError
