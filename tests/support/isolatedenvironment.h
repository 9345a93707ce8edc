#pragma once

// Points HOME, the XDG folders, the temp dir and the registry stand-in of the test process at
// a temporary directory, so that code under test never touches the real user's files or
// registry. Create it before the installer context is first used.

#include <QDir>
#include <QTemporaryDir>

class IsolatedEnvironment
{
public:
    IsolatedEnvironment()
    {
        const struct {
            const char *variable;
            const char *folder;
        } folders[] = {{"HOME", "home"},           {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"},
                       {"XDG_CACHE_HOME", "cache"}, {"TMPDIR", "tmp"},         {"VARNOK_REGISTRY_ROOT", "registry"}};
        for (const auto &folder : folders) {
            const QString path = m_root.filePath(QLatin1String(folder.folder));
            QDir().mkpath(path);
            qputenv(folder.variable, QFile::encodeName(path));
        }
        QDir().mkpath(m_root.filePath(QStringLiteral("home/Desktop")));
    }

    bool isValid() const { return m_root.isValid(); }
    QString path(const QString &relative) const { return m_root.filePath(relative); }
    QString registryRoot() const { return path(QStringLiteral("registry")); }

private:
    QTemporaryDir m_root;
};
