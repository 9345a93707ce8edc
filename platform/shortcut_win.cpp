#include "shortcut.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <objbase.h>
#include <windows.h>

namespace {

// Shell links are COM objects; the installer's worker thread has not joined an apartment.
class ComApartment
{
public:
    ComApartment() : m_joined(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComApartment()
    {
        if (m_joined)
            CoUninitialize();
    }
    ComApartment(const ComApartment &) = delete;
    ComApartment &operator=(const ComApartment &) = delete;

private:
    bool m_joined;
};

// Saving a shell link writes through whatever has its name, so anything there but a real
// directory goes first: an earlier shortcut, a file with another name elsewhere, or a link
// (removed itself, never what it leads to).
bool clearName(const QString &linkPath)
{
    const std::wstring name = QDir::toNativeSeparators(linkPath).toStdWString();
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    const bool isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !isLink)
        return false;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(name.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(name.c_str()) != 0
                                                   : DeleteFileW(name.c_str()) != 0;
}

} // namespace

namespace Shortcut {

bool create(const QString &target, const QString &linkPath)
{
    const ComApartment apartment;
    return QDir().mkpath(QFileInfo(linkPath).absolutePath()) && clearName(linkPath) && QFile::link(target, linkPath);
}

} // namespace Shortcut
