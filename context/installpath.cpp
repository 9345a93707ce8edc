#include "installpath.h"

#include <QDir>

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

} // namespace InstallPath
