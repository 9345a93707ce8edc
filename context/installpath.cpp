#include "installpath.h"

#include <QDir>
#include <QFileInfo>

namespace InstallPath {

bool isRoot(const QString &dir)
{
    return QDir(QDir::cleanPath(QDir(dir).absolutePath())).isRoot();
}

bool isUsable(const QString &dir)
{
    return !dir.isEmpty() && !QDir::isRelativePath(dir) && !isRoot(dir);
}

QString fromArgument(const QString &argument)
{
    if (argument.isEmpty())
        return argument;
    return QDir::toNativeSeparators(QDir::current().absoluteFilePath(argument));
}

std::optional<QStringList> make(const QString &dir)
{
    QStringList missing;
    for (QString level = QDir::cleanPath(QDir(dir).absolutePath()); !QFileInfo::exists(level);) {
        missing.prepend(level);
        const QString above = QFileInfo(level).path();
        if (above == level)
            break;
        level = above;
    }
    QStringList made;
    for (const QString &level : missing) {
        if (!QDir().mkdir(level) && !QDir(level).exists()) {
            removeMade(made);
            return std::nullopt;
        }
        made.prepend(level);
    }
    if (!QFileInfo(dir).isDir()) {
        removeMade(made);
        return std::nullopt;
    }
    return made;
}

void removeMade(const QStringList &made)
{
    for (const QString &level : made) {
        if (!QDir().rmdir(level))
            return;
    }
}

} // namespace InstallPath
