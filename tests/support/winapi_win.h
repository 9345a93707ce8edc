#pragma once

#include <QDir>
#include <QString>

#include <string>

#include <windows.h>

// A path as the Windows API takes it.
inline std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// The system's words for an error code, as the code under test reports them.
inline QString systemText(DWORD code)
{
    return qt_error_string(int(code));
}
