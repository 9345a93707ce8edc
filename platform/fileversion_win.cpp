#include "fileversion.h"

#include <QDir>
#include <QVector>

#include <windows.h>

namespace FileVersion {

std::optional<std::array<quint16, 4>> read(const QString &path)
{
    // The wide calls: a path with Chinese characters has no faithful form in the ANSI code page.
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(name.c_str(), &ignored);
    if (size == 0)
        return std::nullopt;
    QVector<char> block(static_cast<int>(size));
    if (!GetFileVersionInfoW(name.c_str(), 0, size, block.data()))
        return std::nullopt;
    VS_FIXEDFILEINFO *info = nullptr;
    UINT infoSize = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&info), &infoSize) || !info
        || infoSize < sizeof *info || info->dwSignature != 0xFEEF04BD)
        return std::nullopt;
    return std::array<quint16, 4>{quint16(HIWORD(info->dwFileVersionMS)), quint16(LOWORD(info->dwFileVersionMS)),
                                  quint16(HIWORD(info->dwFileVersionLS)), quint16(LOWORD(info->dwFileVersionLS))};
}

} // namespace FileVersion
