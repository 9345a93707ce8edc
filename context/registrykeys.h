#pragma once

#include <QString>

// Registry keys shared by the context (which reads the earlier install directory) and the
// registration step (which writes it).
namespace RegistryKeys {

inline QString uninstallKey(const QString &appId)
{
    return QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\%1_is1")
        .arg(appId);
}

} // namespace RegistryKeys
