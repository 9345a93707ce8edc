#include "shortcut.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Shortcut {

// A symbolic link with the shortcut's name. Unlike a shell link it cannot be overwritten in
// place, so an earlier link (and only a link) is removed first; missing folders are made, as
// the Windows shell has them from the start.
bool create(const QString &target, const QString &linkPath)
{
    const QFileInfo link(linkPath);
    if (link.isSymLink() && !QFile::remove(linkPath))
        return false;
    return QDir().mkpath(link.absolutePath()) && QFile::link(target, linkPath);
}

} // namespace Shortcut
